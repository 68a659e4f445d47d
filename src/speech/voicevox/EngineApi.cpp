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
constexpr qsizetype kMaxNameLength = 100;

std::optional<QString> Name(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    QString name = value.toString().left(kMaxNameLength);
    for (QChar& c : name) {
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
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

std::optional<std::vector<EngineStyle>> ParseSpeakers(const QByteArray& json) {
    if (json.size() > kMaxJsonBytes) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    std::vector<EngineStyle> styles;
    for (const QJsonValue speakerValue : document.array()) {
        const QJsonObject speaker = speakerValue.toObject();
        const std::optional<QString> speakerName = Name(speaker.value(u"name"));
        if (!speakerName) continue;
        for (const QJsonValue styleValue : speaker.value(u"styles").toArray()) {
            const QJsonObject style = styleValue.toObject();
            // Engines older than singing styles send no type, and some send null: both talk.
            const QJsonValue type = style.value(u"type");
            if (!type.isUndefined() && !type.isNull() && type.toString() != u"talk") continue;
            const std::optional<QString> styleName = Name(style.value(u"name"));
            const QJsonValue id = style.value(u"id");
            if (!styleName || !id.isDouble()) continue;
            const double number = id.toDouble();
            if (number != std::floor(number) || std::fabs(number) > 9.0e15) continue;
            if (styles.size() == kMaxStyles) return styles;
            styles.push_back({*speakerName, *styleName, static_cast<qint64>(number)});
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
    manifest.Speed = features.value(u"adjust_speed_scale").toBool(true);
    manifest.Volume = features.value(u"adjust_volume_scale").toBool(true);
    return manifest;
}

double SpeedScaleFor(int rate) {
    return std::pow(2.0, std::clamp(rate, -10, 10) / 10.0);
}

double VolumeScaleFor(int volume) {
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
        const double faster = std::min(own * std::max(speed, 1.0), kFastestSpeedScale);
        object.insert(QStringLiteral("speedScale"), std::max(own, faster));
    }
    if (engine.Volume) object.insert(QStringLiteral("volumeScale"), VolumeScaleFor(volume));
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
