#include "settings/SpeakerVoices.h"

#include <cstdint>

#include "common/ListFile.h"
#include "platform/Folders.h"

namespace settings {

namespace {

const QString kHeader = QStringLiteral("# KOEMORI Speaker Voices V 1.0");
// Written under the header; a line without a TAB is no pin.
const QString kFormat = QStringLiteral(
    "# A speaker, a TAB and a voice on a line: the speaker of that name in every source. Skype "
    "or ChatLog, a TAB, a speaker, a TAB and a voice: that source's speaker only.");

QString AsciiLower(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        if (c.unicode() >= u'A' && c.unicode() <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return result;
}

// The name of a source in the pin file.
QString SourceName(sources::SourceKind source) {
    switch (source) {
        case sources::SourceKind::Skype:
            return QStringLiteral("Skype");
        case sources::SourceKind::ChatLog:
            return QStringLiteral("ChatLog");
    }
    return {};
}

std::optional<sources::SourceKind> SourceNamed(const QString& name) {
    for (const sources::SourceKind source :
         {sources::SourceKind::Skype, sources::SourceKind::ChatLog}) {
        if (name.compare(SourceName(source), Qt::CaseInsensitive) == 0) return source;
    }
    return std::nullopt;
}

// What a source's speakers are told apart by in the pool rule. The chat logs' speakers keep
// the voices they had before speakers were known by their source as well; the speakers of any
// other source are drawn anew, so that a name in two sources is two draws.
QString PoolSalt(sources::SourceKind source) {
    return source == sources::SourceKind::ChatLog ? QString() : SourceName(source);
}

// A hash that is the same in every run and on every machine (Qt's is seeded per process).
uint64_t StableHash(const QString& salt, const QString& speaker, const QString& voice) {
    uint64_t h = 0xcbf29ce484222325ull;
    const auto add = [&h](char16_t unit) {
        h ^= unit & 0xFF;
        h *= 0x100000001b3ull;
        h ^= unit >> 8;
        h *= 0x100000001b3ull;
    };
    if (!salt.isEmpty()) {
        for (QChar c : salt) add(c.unicode());
        add(0xFFFF);
    }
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
        // Blanks around a name are not part of it, and TABs side by side (a hand-aligned
        // file) part two names as one does.
        QStringList fields;
        for (const QString& field : line.split(u'\t')) {
            if (!field.trimmed().isEmpty()) fields.append(field.trimmed());
        }
        if (fields.size() == 2) {
            pins.push_back({fields[0], fields[1]});
        } else if (fields.size() == 3) {
            const std::optional<sources::SourceKind> source = SourceNamed(fields[0]);
            if (source) pins.push_back({fields[1], fields[2], source});
        }
    }
    return pins;
}

void SpeakerPinsSave(const SpeakerPins& pins) {
    QStringList lines{kFormat};
    lines.reserve(static_cast<qsizetype>(pins.size()) + 1);
    for (const SpeakerPin& pin : pins) {
        // A TAB or a line break in a name would split the pin when read back.
        QString speaker = pin.Speaker;
        QString voice = pin.Voice;
        for (QString* text : {&speaker, &voice}) {
            for (QChar& c : *text) {
                if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
            }
        }
        lines.append((pin.Source ? SourceName(*pin.Source) + u'\t' : QString()) + speaker + u'\t' +
                     voice);
    }
    common::WriteListFile(SpeakerPinsFileName(), kHeader, lines);
}

QString SpeakerVoiceOf(sources::SourceKind source, const QString& speaker, const QStringList& pool,
                       const SpeakerPins& pins, const QStringList& voices) {
    if (speaker.isEmpty()) return {};
    const QString id = AsciiLower(speaker.trimmed());
    // A pin for the speaker's source comes before one for every source; of the same kind, the
    // last pin wins, as a later line of a list overrides an earlier one.
    const SpeakerPin* pinned = nullptr;
    for (const SpeakerPin& pin : pins) {
        if (AsciiLower(pin.Speaker) != id || !voices.contains(pin.Voice)) continue;
        if (pin.Source && *pin.Source != source) continue;
        if (!pinned || pin.Source || !pinned->Source) pinned = &pin;
    }
    if (pinned) return pinned->Voice;
    const QString salt = PoolSalt(source);
    QString best;
    uint64_t bestScore = 0;
    for (const QString& voice : pool) {
        if (!voices.contains(voice)) continue;
        const uint64_t score = StableHash(salt, id, voice);
        if (best.isEmpty() || score > bestScore) {
            best = voice;
            bestScore = score;
        }
    }
    return best;
}

}  // namespace settings
