// What an engine with the VOICEVOX API answers (a WAV, a speaker list, a query) and what a chat
// makes KOEMORI send it (the sentences of a text). The first byte chooses the reader; the rest
// is its input.

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "speech/voicevox/EngineApi.h"
#include "speech/voicevox/Sentences.h"
#include "speech/voicevox/WavAudio.h"

namespace {

// The final check allows ten times this, so 2 s of this thread's processor time, whichever reader
// ran and however long its input.
constexpr auto kTimeBound = std::chrono::milliseconds(200);

// Checks nothing when ParseWav rejects the file. An accepted file may hold at most two bytes per
// sample after a 44-byte header: a 1000-byte file allows at most (1000 - 44) / 2 = 478 samples.
void Wav(const QByteArray& file) {
    const std::optional<speech::voicevox::WavAudio> audio = speech::voicevox::ParseWav(file);
    if (!audio) return;
    fuzz::Require(audio->SampleRate >= 8000 && audio->SampleRate <= 192000,
                  "a WAV played has a sample rate of 8 to 192 kHz");
    fuzz::Require(qsizetype(audio->Samples.size()) * 2 + 44 <= file.size(),
                  "a WAV played has no more samples than its file holds");
}

// Every style's speaker name and style name is checked, unit by unit; a rejected list checks
// nothing.
void Speakers(const QByteArray& json) {
    const auto styles = speech::voicevox::ParseSpeakers(json);
    if (!styles) return;
    for (const speech::voicevox::EngineStyle& style : *styles) {
        for (const QString& name : {style.Speaker, style.Style}) {
            fuzz::Require(!name.isEmpty() && name.size() <= 100, "a name is 1 to 100 units");
            for (const QChar c : name) {
                fuzz::Require(c.unicode() != 0xFDD0, "a name holds nothing that was not UTF-8",
                              [&] { return fuzz::Escaped(name); });
                fuzz::Require(c.unicode() >= 0x20 && c.unicode() != 0x7f,
                              "a name has no control characters",
                              [&] { return fuzz::Escaped(name); });
            }
        }
    }
}

void Query(const QByteArray& input) {
    if (input.size() < 2) return;
    const int volume = static_cast<signed char>(input[0]);
    const int rate = static_cast<signed char>(input[1]);
    const auto adjusted = speech::voicevox::AdjustQuery(input.mid(2), volume, rate);
    if (!adjusted) return;
    const QJsonObject query = QJsonDocument::fromJson(*adjusted).object();
    const double speed = query.value(u"speedScale").toDouble(-1);
    const double loudness = query.value(u"volumeScale").toDouble(-1);
    fuzz::Require(speed >= 0.5 && speed <= 2.0, "speedScale stays within 0.5 to 2");
    fuzz::Require(loudness >= 0.0 && loudness <= 1.0, "volumeScale stays within 0 to 1");
    const QJsonObject given = QJsonDocument::fromJson(input.mid(2)).object();
    fuzz::Require(query.value(u"outputSamplingRate") == given.value(u"outputSamplingRate"),
                  "the sample rate is the engine's own");
}

// Each piece is searched from the end of the one before, so a piece found only earlier in the
// text, or overlapping its predecessor, fails.
void Sentences(const QString& text) {
    const QStringList pieces = speech::voicevox::SplitSentences(text);
    qsizetype from = 0;
    for (const QString& piece : pieces) {
        fuzz::Require(!piece.isEmpty() && piece.size() <= speech::voicevox::kMaxSentenceLength,
                      "a piece is 1 to 200 units", [&] { return fuzz::Escaped(piece); });
        const qsizetype at = text.indexOf(piece, from);
        fuzz::Require(at >= 0, "the pieces come from the text, in its order",
                      [&] { return fuzz::Escaped(piece); });
        // A lone surrogate of the text may stay one; a pair is never split.
        const auto splitsPair = [&](qsizetype cut) {
            // A cut at either end of the text cannot split a pair, so only cuts strictly inside
            // are tested.
            return cut > 0 && cut < text.size() && text[cut - 1].isHighSurrogate() &&
                   text[cut].isLowSurrogate();
        };
        fuzz::Require(!splitsPair(at) && !splitsPair(at + piece.size()),
                      "no piece cuts a surrogate pair", [&] { return fuzz::Escaped(piece); });
        from = at + piece.size();
    }
}

}  // namespace

// The first byte only picks the reader, modulo 4 (0x06 gives Query), and is not part of its input;
// an empty input checks nothing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);
    const auto start = fuzz::ThreadTime();
    switch (data[0] % 4) {
        case 0:
            Wav(input);
            break;
        case 1:
            Speakers(input);
            break;
        case 2:
            Query(input);
            break;
        default:
            Sentences(fuzz::TextOf(input));
            break;
    }
    const auto spent = fuzz::ThreadTime() - start;
    fuzz::Require(spent < kTimeBound * 10, "an answer is read within a bound of its size");
    return 0;
}
