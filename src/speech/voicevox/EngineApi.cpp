/*
 * Builds the requests sent to a VOICEVOX-style engine and reads its answers. Each URL is the
 * engine's base with a path appended, and the query and synthesis URLs carry the style id, and the
 * text, as query items. Speaker and manifest replies are size-checked, parsed as JSON and reduced
 * to names that are readable, short and free of control characters. An audio query returned by the
 * engine is rewritten with this program's speed and volume before it goes back for synthesis.
 */
#include "speech/voicevox/EngineApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

namespace speech::voicevox {

namespace {

// Enough for every engine known; a list beyond it is not a real engine's.
constexpr size_t kMaxStyles = 5000;
// Names and speaker UUIDs are cut to this many UTF-16 units.
constexpr qsizetype kMaxNameLength = 100;

// Stands in for each byte sequence of an answer that is not UTF-8: a noncharacter, which no
// engine's name holds, so that the name it lands in is known as unreadable.
constexpr char16_t kUnreadable = u'\uFDD0';

// The length of the UTF-8 sequence at p, 0 when it is not one (overlong, a surrogate, beyond
// U+10FFFF, cut short).
qsizetype Utf8Length(const unsigned char* p, qsizetype left) {
    const unsigned char lead = p[0];
    // ASCII bytes are one-byte sequences; a lone continuation byte (0x80 to 0xBF) or a lead of
    // 0xF8 and above matches no branch below and gets 0.
    if (lead < 0x80) return 1;
    qsizetype length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        // code starts with the lead's payload bits, and least is the smallest value a sequence of
        // this length may encode.
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the answer counts as unreadable.
    if (length > left) return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // e.g. E3 81 82: payload 0x3, then 0x01, then 0x02 builds 0x3042, which is at least 0x800,
        // so the length is 3.
        code = (code << 6) | (p[i] & 0x3F);
    }
    // e.g. C0 80 builds 0, below 0x80 and so overlong; ED A0 80 builds 0xD800, a surrogate; both
    // get 0.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// The answer with every byte that is not part of a UTF-8 sequence replaced by kUnreadable.
QByteArray Readable(const QByteArray& json) {
    // The marker's UTF-8 form is three bytes, so each bad byte grows the output by two and the
    // reserve is only a first guess.
    const QByteArray marker = QString(QChar(kUnreadable)).toUtf8();
    QByteArray out;
    out.reserve(json.size());
    const auto* p = reinterpret_cast<const unsigned char*>(json.constData());
    for (qsizetype at = 0; at < json.size();) {
        const qsizetype length = Utf8Length(p + at, json.size() - at);
        if (length == 0) {
            out += marker;
            // Only one byte is replaced per step, so valid text right after a bad byte is kept:
            // "A", 0xFF, "B" becomes "A", marker, "B".
            ++at;
        } else {
            out.append(json.constData() + at, length);
            at += length;
        }
    }
    return out;
}

std::optional<QString> Name(const QJsonValue& value) {
    // The marker is looked for in the whole string before truncation, so a name with an unreadable
    // part anywhere is refused rather than cut short.
    if (!value.isString() || value.toString().contains(QChar(kUnreadable))) return std::nullopt;
    QString name = value.toString().left(kMaxNameLength);
    for (QChar& c : name) {
        // e.g. "\tA\n" becomes " A " and then "A" after trimming; a name of control characters
        // only ends empty and is refused.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u' ';
    }
    name = name.trimmed();
    if (name.isEmpty()) return std::nullopt;
    return name;
}

QUrl WithPath(const QUrl& base, const QString& path) {
    QUrl url = base;
    url.setPath(base.path() + path);
    return url;
}

QString Encoded(const QString& value) {
    // Every byte outside the unreserved set is percent-encoded, "+" as "%2B".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

std::optional<std::vector<EngineStyle>> ParseSpeakers(const QByteArray& json) {
    // Too large an answer is refused before parsing.
    if (json.size() > kMaxJsonBytes) return std::nullopt;
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // One name that is not UTF-8 costs its speaker (or style), not the engine's whole list.
    if (error.error == QJsonParseError::IllegalUTF8String) {
        document = QJsonDocument::fromJson(Readable(json), &error);
    }
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    std::vector<EngineStyle> styles;
    for (const QJsonValue speakerValue : document.array()) {
        const QJsonObject speaker = speakerValue.toObject();
        const std::optional<QString> speakerName = Name(speaker.value(u"name"));
        // A speaker without a usable name is skipped with all its styles.
        if (!speakerName) continue;
        const QJsonValue uuid = speaker.value(u"speaker_uuid");
        // A missing or unreadable UUID becomes empty rather than costing the speaker.
        const QString speakerUuid = uuid.isString() && !uuid.toString().contains(QChar(kUnreadable))
                                        ? uuid.toString().left(kMaxNameLength)
                                        : QString();
        for (const QJsonValue styleValue : speaker.value(u"styles").toArray()) {
            const QJsonObject style = styleValue.toObject();
            // Engines older than singing styles send no type, and some send null: both talk.
            const QJsonValue type = style.value(u"type");
            if (!type.isUndefined() && !type.isNull() && type.toString() != u"talk") continue;
            const std::optional<QString> styleName = Name(style.value(u"name"));
            const QJsonValue id = style.value(u"id");
            if (!styleName || !id.isDouble()) continue;
            const double number = id.toDouble();
            // Only whole numbers of magnitude up to 9e15 are taken, which a double holds exactly
            // and qint64 can store; 3.5 or 1e300 skips the style.
            if (number != std::floor(number) || std::fabs(number) > 9.0e15) continue;
            // On reaching the cap, the list so far is returned instead of failing the whole
            // engine.
            if (styles.size() == kMaxStyles) return styles;
            styles.push_back({*speakerName, *styleName, static_cast<qint64>(number), speakerUuid});
        }
    }
    return styles;
}

std::optional<EngineManifest> ParseManifest(const QByteArray& json) {
    if (json.size() > kMaxJsonBytes) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    EngineManifest manifest;
    manifest.Name =
        Name(object.value(u"brand_name")).value_or(Name(object.value(u"name")).value_or(QString()));
    const QJsonObject features = object.value(u"supported_features").toObject();
    // A missing or non-boolean feature counts as supported.
    manifest.Speed = features.value(u"adjust_speed_scale").toBool(true);
    manifest.Volume = features.value(u"adjust_volume_scale").toBool(true);
    return manifest;
}

double SpeedScaleFor(int rate) {
    // The rate is clamped to -10..10 and mapped on powers of two: -10 gives 0.5, 0 gives 1, 5
    // about 1.414, 10 gives 2.
    return std::pow(2.0, std::clamp(rate, -10, 10) / 10.0);
}

double VolumeScaleFor(int volume) {
    // e.g. 50 gives 0.5; values outside 0..100 are clamped first.
    return std::clamp(volume, 0, 100) / 100.0;
}

std::optional<QByteArray> AdjustQuery(const QByteArray& query, int volume, int rate,
                                      const EngineManifest& engine, double speed) {
    if (query.size() > kMaxJsonBytes) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(query, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    QJsonObject object = document.object();
    if (engine.Speed) {
        const double own = SpeedScaleFor(rate);
        // A speed below 1 counts as 1, so it only ever speeds up; e.g. rate 5 and speed 1.5 give
        // about 2.12 unless kFastestSpeedScale is lower.
        const double faster = std::min(own * std::max(speed, 1.0), kFastestSpeedScale);
        // The cap never slows the user's own rate: when kFastestSpeedScale is below own, own is
        // used.
        object.insert(QStringLiteral("speedScale"), std::max(own, faster));
    }
    // Left out when the engine does not support it, so the engine's own value in the query stays.
    if (engine.Volume) object.insert(QStringLiteral("volumeScale"), VolumeScaleFor(volume));
    // Set on every query, whatever the manifest says.
    object.insert(QStringLiteral("outputStereo"), false);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QUrl VersionUrl(const QUrl& base) {
    return WithPath(base, QStringLiteral("/version"));
}

QUrl ManifestUrl(const QUrl& base) {
    return WithPath(base, QStringLiteral("/engine_manifest"));
}

QUrl SpeakersUrl(const QUrl& base) {
    return WithPath(base, QStringLiteral("/speakers"));
}

QUrl AudioQueryUrl(const QUrl& base, qint64 style, const QString& text) {
    QUrl url = WithPath(base, QStringLiteral("/audio_query"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("speaker"), QString::number(style));
    // Fully encoded: QUrlQuery alone would leave "+" as it is, which the engines read as a
    // blank.
    query.addQueryItem(QStringLiteral("text"), Encoded(text));
    url.setQuery(query);
    return url;
}

QUrl SynthesisUrl(const QUrl& base, qint64 style) {
    QUrl url = WithPath(base, QStringLiteral("/synthesis"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("speaker"), QString::number(style));
    url.setQuery(query);
    return url;
}

}  // namespace speech::voicevox
