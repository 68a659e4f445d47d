// koemori_soak MODE [--messages N]: many messages through a chat source into the real watch
// control and out through Bouyomi-chan, every one counted. Exits 0 when every mode run found
// nothing lost, nothing spoken twice and nothing out of order.
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <map>

#include "SoakSupport.h"

namespace soak {

int SkypeSoak(const SoakOptions& options);
int ChatLogSoak(const SoakOptions& options);

}  // namespace soak

namespace {

using Mode = std::function<int(const soak::SoakOptions&)>;

std::map<QString, Mode> Modes() {
    return {
        {QStringLiteral("skype"), soak::SkypeSoak},
        {QStringLiteral("chatlog"), soak::ChatLogSoak},
    };
}

int Usage() {
    std::fprintf(stderr, "usage: koemori_soak MODE [--messages N]; modes:");
    for (const auto& [name, mode] : Modes()) std::fprintf(stderr, " %s", qPrintable(name));
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) return Usage();
    const auto modes = Modes();
    const auto mode = modes.find(args[1]);
    if (mode == modes.end()) return Usage();
    soak::SoakOptions options;
    for (int i = 2; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == QStringLiteral("--messages") && i + 1 < args.size()) {
            options.Messages = args[++i].toInt(&ok);
        }
        if (!ok || options.Messages <= 0) return Usage();
    }
    return mode->second(options);
}
