#include "settings/SpeakerVoices.h"

#include <cstdint>

#include "common/ListFile.h"
#include "platform/Folders.h"

namespace settings {

namespace {

const QString kHeader = QStringLiteral("# KOEMORI Speaker Voices V 1.0");

QString AsciiLower(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        if (c.unicode() >= u'A' && c.unicode() <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return result;
}

// A hash that is the same in every run and on every machine (Qt's is seeded per process).
uint64_t StableHash(const QString& speaker, const QString& voice) {
    uint64_t h = 0xcbf29ce484222325ull;
    const auto add = [&h](char16_t unit) {
        h ^= unit & 0xFF;
        h *= 0x100000001b3ull;
        h ^= unit >> 8;
        h *= 0x100000001b3ull;
    };
    for (QChar c : speaker) add(c.unicode());
    add(0xFFFF);  // no text holds it, so "ab"+"c" and "a"+"bc" differ
    for (QChar c : voice) add(c.unicode());
    // FNV alone leaves the high bits weak for short texts; mix them through.
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    return h;
}

}  // namespace

QString SpeakerPinsFileName() {
    return platform::ProgramFolder() + QStringLiteral("/SpeakerVoices.txt");
}

SpeakerPins SpeakerPinsLoad() {
    SpeakerPins pins;
    const common::ListFileContent content = common::ReadListFile(SpeakerPinsFileName(), kHeader);
    if (content.status != common::ListFileStatus::Ok) return pins;
    for (const QString& line : content.lines) {
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0) continue;
        SpeakerPin pin{line.left(tab).trimmed(), line.mid(tab + 1).trimmed()};
        if (pin.Speaker.isEmpty() || pin.Voice.isEmpty()) continue;
        pins.push_back(std::move(pin));
    }
    return pins;
}

void SpeakerPinsSave(const SpeakerPins& pins) {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(pins.size()));
    for (const SpeakerPin& pin : pins) {
        // A TAB or a line break in a name would split the pin when read back.
        QString speaker = pin.Speaker;
        QString voice = pin.Voice;
        for (QString* text : {&speaker, &voice}) {
            for (QChar& c : *text) {
                if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
            }
        }
        lines.append(speaker + u'\t' + voice);
    }
    common::WriteListFile(SpeakerPinsFileName(), kHeader, lines);
}

QString SpeakerVoiceOf(const QString& speaker, const QStringList& pool, const SpeakerPins& pins,
                       const QStringList& voices) {
    if (speaker.isEmpty()) return {};
    const QString id = AsciiLower(speaker.trimmed());
    // The last pin of a speaker wins, as a later line of a list overrides an earlier one.
    for (auto it = pins.rbegin(); it != pins.rend(); ++it) {
        if (AsciiLower(it->Speaker) == id && voices.contains(it->Voice)) return it->Voice;
    }
    QString best;
    uint64_t bestScore = 0;
    for (const QString& voice : pool) {
        if (!voices.contains(voice)) continue;
        const uint64_t score = StableHash(id, voice);
        if (best.isEmpty() || score > bestScore) {
            best = voice;
            bestScore = score;
        }
    }
    return best;
}

}  // namespace settings
