#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "app/Application.h"
#include "platform/Resources.h"

namespace {

// --help and --version answer on standard output and end the program before anything needs a
// display, so they work in a terminal without a desktop. Every other argument is left to the
// toolkit (-platform, -style and the like) as before.
std::optional<int> AnswerCommandLine(int& argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    // The toolkit's own options have one dash and long names (-reverse): they must not read
    // as a row of one-letter options such as -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("KOEMORI reads chat aloud. Its settings and lists live beside the program "
                       "when that folder is writable, else in $XDG_CONFIG_HOME/koemori "
                       "(~/.config/koemori)."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    parser.parse(arguments);  // unknown options are the toolkit's
    if (!parser.isSet(help) && !parser.isSet(version)) return std::nullopt;
    // A core application object only, for the program's name in the usage line.
    const QCoreApplication core(argc, argv);
    const QString text = parser.isSet(help)
                             ? parser.helpText()
                             : QStringLiteral("koemori %1\n").arg(platform::AppVersion());
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> answered = AnswerCommandLine(argc, argv)) return *answered;
    // The desktop matches the window to its menu entry (name and icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("koemori"));
    return app::KoemoriMain(argc, argv);
}
