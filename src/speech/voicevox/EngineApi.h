#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

namespace speech::voicevox {

// What KOEMORI says to an engine with the VOICEVOX API and reads from its answers:
//   GET  /version                              the engine's version; a cheap "are you there"
//   GET  /engine_manifest                      {"name", "brand_name", "supported_features", ...}
//   GET  /speakers                             [{"name", "styles": [{"name", "id", "type"?}]}]
//   POST /audio_query?speaker=ID&text=TEXT     a JSON query for the text
//   POST /synthesis?speaker=ID  (the query)    a WAV file
// The answers are outside input: every one is checked and bounded before it is used.

// The largest JSON answer taken (a speaker list, a query).
constexpr qsizetype kMaxJsonBytes = 4 * 1024 * 1024;

// One style of one speaker: a voice of the engine.
struct EngineStyle {
    QString Speaker;
    QString Style;
    qint64 Id = 0;
    QString SpeakerUuid;  // the speaker's "speaker_uuid"; empty when it gives none
};

// The talking styles of a /speakers answer, in its order; nothing when the answer is not a
// speaker list. Singing styles (a "type" other than "talk") cannot read text and are left out;
// a style without a type, or with a null one, talks.
// Control characters in names become blanks, since a name also names a settings section.
// A speaker whose name is not UTF-8 is left out (a style whose name is not, that style), and
// the rest of the list is taken.
std::optional<std::vector<EngineStyle>> ParseSpeakers(const QByteArray& json);

// What an engine's manifest says about it. Older engines have none; they are taken to
// change both speed and volume, as they always did.
struct EngineManifest {
    QString Name;  // the name the engine goes by; empty when it gives none
    bool Speed = true;
    bool Volume = true;
};

// The manifest of a /engine_manifest answer; nothing when the answer is not a JSON object.
// The name is its "brand_name" (what the engines' own editors show: "VOICEVOX", "AivisSpeech"),
// else its "name" ("VOICEVOX Engine"). supported_features.adjust_speed_scale and
// adjust_volume_scale false mean the engine cannot change that; missing, it can.
std::optional<EngineManifest> ParseManifest(const QByteArray& json);

// The device's levels as the engine's scales. Rate: speedScale = 2^(rate/10), so the 0..10 of
// the settings dialog goes from the normal speed to twice it (a stored -10 gives half). Volume:
// volumeScale = volume/100, so 100 is the engine's normal loudness and 0 is silent.
double SpeedScaleFor(int rate);
double VolumeScaleFor(int volume);

// The rate the player's first sound stream opens at, before any clip came: the most common
// engine's. A clip at another rate gets a stream of its own rate.
constexpr int kFirstSampleRate = 24000;

// The engine's query with the device's speed and volume (each only where the engine can change
// it: an engine that cannot rejects or ignores a scale), mono output, and everything else as
// the engine made it (its own sample rate included: resampling it would cost quality and
// gain nothing, since the player plays any rate); nothing when the answer is not a JSON
// object.
// speed reads a line of a backlog faster: a multiple of the rate's speed, up to
// kFastestSpeedScale (never slower than the rate itself).
std::optional<QByteArray> AdjustQuery(const QByteArray& query, int volume, int rate,
                                      const EngineManifest& engine = {}, double speed = 1.0);

// The fastest a backlog's speed-up takes an engine: faster still, the voices slur.
constexpr double kFastestSpeedScale = 3.0;

// The request addresses. The text goes in URL-encoded (UTF-8), every reserved character
// included, so no text can add a parameter or change the path.
QUrl VersionUrl(const QUrl& base);
QUrl ManifestUrl(const QUrl& base);
QUrl SpeakersUrl(const QUrl& base);
QUrl AudioQueryUrl(const QUrl& base, qint64 style, const QString& text);
QUrl SynthesisUrl(const QUrl& base, qint64 style);

}  // namespace speech::voicevox
