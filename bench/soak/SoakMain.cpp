// koemori_soak MODE [--messages N] [--seed N] [--voice bouyomi|voiceroid] [--trace]: many
// messages through a chat source into the real watch control and out through Bouyomi-chan (or
// VOICEROID+ on a simulated desktop), every one counted. Exits 0 when every mode run found
// nothing lost, nothing spoken twice and nothing out of order.
#include <QGuiApplication>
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
    std::fprintf(stderr,
                 "usage: koemori_soak MODE [--messages N] [--seed N] [--voice bouyomi|voiceroid] "
                 "[--trace];"
                 " modes:");
    for (const auto& [name, mode] : Modes()) std::fprintf(stderr, " %s", qPrintable(name));
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The clipboard VOICEROID+ pastes from needs a GUI application, but no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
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
            ok = ok && options.Messages > 0;
        } else if (args[i] == QStringLiteral("--seed") && i + 1 < args.size()) {
            options.Seed = args[++i].toUInt(&ok);
        } else if (args[i] == QStringLiteral("--trace")) {
            options.Trace = ok = true;
        } else if (args[i] == QStringLiteral("--voice") && i + 1 < args.size()) {
            const QString voice = args[++i];
            ok = voice == QStringLiteral("bouyomi") || voice == QStringLiteral("voiceroid");
            options.Through = voice == QStringLiteral("voiceroid") ? soak::Voice::Voiceroid
                                                                   : soak::Voice::Bouyomi;
        }
        if (!ok) return Usage();
    }
    return mode->second(options);
}
