/*
 * Turns the engine-list setting into named engine addresses and keeps the names engines report.
 * Each comma-separated entry is split into an optional name and an address, which is normalised to
 * an http(s) URL without trailing slashes. A later entry with a URL already listed is dropped. A
 * missing name comes from the port's known engine or "host:port", and a clash with an earlier name
 * gets " host:port" appended. Names learnt from manifests are read from and written to Setup.ini
 * under a key made from the port alone.
 */
#include "speech/voicevox/EngineAddress.h"

#include <QStringList>
#include <array>
#include <utility>

#include "common/IniFile.h"
#include "common/TextUtil.h"
#include "platform/Folders.h"

namespace speech::voicevox {

namespace {

struct KnownEngine {
    // Matched only when the address states a port.
    int Port;
    const char* Name;
};

// The ports the engines listen on out of the box; a port alone is enough to tell them apart.
// New engines go at the end: the default setting lists them in this order, and a device's
// stored position counts the voices of the engines before it.
constexpr std::array<KnownEngine, 4> kKnownEngines{{
    {50021, "VOICEVOX"},
    {50025, "SHAREVOX"},
    {10101, "AivisSpeech"},
    {50121, "VOICEVOX Nemo"},
}};

QString HostPort(const QUrl& url) {
    const int defaultPort = url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80;
    return url.host() + u':' + QString::number(url.port(defaultPort));
}

QString KnownName(const QUrl& url) {
    for (const KnownEngine& engine : kKnownEngines) {
        if (url.port() == engine.Port) return QString::fromLatin1(engine.Name);
    }
    return HostPort(url);
}

// The name part ends at the first "=", unless that "=" belongs to the address (a query).
std::pair<QString, QString> SplitEntry(const QString& entry) {
    const qsizetype equals = entry.indexOf(u'=');
    if (equals < 0) return {QString(), entry};
    const QString name = entry.left(equals);
    if (name.contains(u':') || name.contains(u'/')) return {QString(), entry};
    return {common::Trim(name), common::Trim(entry.mid(equals + 1))};
}

QUrl AddressUrl(QString address) {
    if (!address.contains(QStringLiteral("://"))) address.prepend(QStringLiteral("http://"));
    QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https") ||
        url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) {
        return QUrl();
    }
    // Requests append their own path to the prefix.
    QString path = url.path();
    while (path.endsWith(u'/')) path.chop(1);
    url.setPath(path);
    return url;
}

QString SetupFile() {
    return platform::ProgramFolder() + QStringLiteral("/Setup.ini");
}

QString LearntNameKey(const EngineAddress& engine) {
    const int defaultPort =
        engine.Base.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80;
    return QStringLiteral("Name") + QString::number(engine.Base.port(defaultPort));
}

}  // namespace

QString EngineSettingSection() {
    return QStringLiteral("VOICEVOX");
}

QString EngineSettingKey() {
    return QStringLiteral("Engines");
}

QString DefaultEngineSetting() {
    QStringList entries;
    for (const KnownEngine& engine : kKnownEngines) {
        // Every known engine is listed on loopback without a name, so each takes its known name
        // through KnownName.
        entries << QStringLiteral("http://127.0.0.1:") + QString::number(engine.Port);
    }
    return entries.join(QStringLiteral(", "));
}

QString EngineName(const EngineAddress& engine, const QString& own,
                   const std::vector<QString>& taken) {
    // A user's name is kept; otherwise the engine's own name wins when it gave one, else the name
    // from its address stays.
    QString name = engine.Named || own.isEmpty() ? engine.Name : own;
    for (const QString& other : taken) {
        // Each taken name equal to the current one, case aside, appends " host:port" once more in
        // this single pass.
        if (other.compare(name, Qt::CaseInsensitive) == 0) name += u' ' + HostPort(engine.Base);
    }
    return name;
}

std::vector<EngineAddress> ParseEngineSetting(const QString& setting) {
    std::vector<EngineAddress> engines;
    for (const QString& part : setting.split(u',')) {
        const QString entry = common::Trim(part);
        if (entry.isEmpty()) continue;
        auto [name, address] = SplitEntry(entry);
        const QUrl base = AddressUrl(address);
        // An unusable address yields an empty QUrl and the entry is dropped.
        if (base.isEmpty()) continue;
        const bool named = !name.isEmpty();
        if (!named) name = KnownName(base);
        bool duplicate = false;
        for (const EngineAddress& engine : engines) {
            // A repeated URL is dropped after the loop; the first entry for it keeps its place and
            // name.
            if (engine.Base == base) duplicate = true;
            if (engine.Name.compare(name, Qt::CaseInsensitive) == 0) {
                // e.g. "a=h:1, A=h:2" gives "a" and "A h:2".
                name += u' ' + HostPort(base);
            }
        }
        if (!duplicate) engines.push_back({name, base, named});
    }
    return engines;
}

std::vector<EngineAddress> ConfiguredEngines() {
    const common::IniFile ini(SetupFile());
    // Without the key, the default lists every known engine; an empty value parses to no engines.
    return ParseEngineSetting(
        ini.ReadString(EngineSettingSection(), EngineSettingKey(), DefaultEngineSetting()));
}

QString LearntEngineName(const EngineAddress& engine) {
    const common::IniFile ini(SetupFile());
    return ini.ReadString(EngineSettingSection(), LearntNameKey(engine), QString());
}

void LearnEngineName(const EngineAddress& engine, const QString& name) {
    common::IniFile ini(SetupFile());
    const QString key = LearntNameKey(engine);
    // Nothing is written for an empty name or for one already stored, so an unchanged manifest
    // costs no file write.
    if (name.isEmpty() || ini.ReadString(EngineSettingSection(), key, QString()) == name) return;
    try {
        ini.WriteString(EngineSettingSection(), key, name);
    } catch (const common::IniWriteError&) {
        // Only a name for the next slow start is lost.
    }
}

}  // namespace speech::voicevox
