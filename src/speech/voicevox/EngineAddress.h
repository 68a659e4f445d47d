#pragma once

#include <QString>
#include <QUrl>
#include <vector>

namespace speech::voicevox {

// Where a VOICEVOX-compatible engine listens and the name its devices are listed under.
struct EngineAddress {
    QString Name;
    QUrl Base;  // scheme, host, port and any path prefix; requests add "/speakers" and so on
    bool Named = false;  // the user named it: the engine's own name does not replace this one
};

// The setting that lists the engines: Setup.ini, section [VOICEVOX], key Engines. Entries are
// separated by commas, each "[name=]address", the address "http://host:port[/prefix]" or just
// "host:port". A missing key stands for the known engines on their usual loopback ports,
// unnamed, so that each goes by its own name; an empty value for none.
QString EngineSettingSection();
QString EngineSettingKey();
QString DefaultEngineSetting();

// The engines a setting names, in its order. An entry without a usable http(s) address is
// skipped; one without a name takes the name of the engine known to use that port, else
// "host:port"; a name already taken gets " host:port" added, so every device name stays unique.
std::vector<EngineAddress> ParseEngineSetting(const QString& setting);

// The name an engine's devices are listed under once it told its own (empty: it did not): the
// user's name stays, else the engine's own replaces the one from its address; " host:port" is
// added while it equals a name taken (case aside).
QString EngineName(const EngineAddress& engine, const QString& own,
                   const std::vector<QString>& taken);

// The engines Setup.ini names now.
std::vector<EngineAddress> ConfiguredEngines();

// The name an engine last gave in its manifest, kept by its port in Setup.ini, section
// [VOICEVOX], key Name<port> ("Name50021=VOICEVOX"): used while its manifest does not answer,
// so that a slow engine's voices keep their names. Empty when none was learnt. Learning
// writes only a name that changed; a file that cannot be written keeps the old one.
QString LearntEngineName(const EngineAddress& engine);
void LearnEngineName(const EngineAddress& engine, const QString& name);

}  // namespace speech::voicevox
