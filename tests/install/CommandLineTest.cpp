/*
 * Runs the built executable as a child process with every display variable removed, and checks how
 * it answers its arguments. Version and help flags must print to standard output, leave standard
 * error empty and exit with 0. Any other arguments must reach startup, exit with 1 and say on
 * standard error that a desktop is needed. RunProgram collects the exit code and both streams into
 * an Outcome, which each case compares with the text it expects.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "platform/Resources.h"

namespace {

using namespace Qt::StringLiterals;

// exitCode stays -1 when the child times out or does not exit normally, so a case expecting 0 or 1
// fails rather than reading a meaningless code.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program as a terminal without a desktop would: no display of any kind, so
// anything that tries to open a window fails.
Outcome RunProgram(const QStringList& arguments) {
    // Starts from the caller's environment so that everything else the child needs is kept, and
    // removes only the variables that name a display or a Qt platform plugin.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s}) {
        environment.remove(name);
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KOEMORI_EXECUTABLE), arguments);
    Outcome outcome;
    // After 10 seconds the child is killed and briefly waited for, and the Outcome goes back
    // untouched: -1 with empty streams.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return outcome;
    }
    // On a crash the exit code means nothing, so exitCode is only set for a normal exit.
    if (process.exitStatus() == QProcess::NormalExit) outcome.exitCode = process.exitCode();
    outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

TEST(CommandLine, VersionAndHelpAnswerWithoutADisplay) {
    const QString version = u"koemori "_s + platform::AppVersion() + u"\n"_s;
    // ASSERT, not EXPECT, stops the test here: every version case below compares against this
    // string.
    ASSERT_EQ(version, u"koemori 1.0.0.0\n"_s) << "the version comes from the build";
    struct Case {
        const char* name;
        QStringList arguments;
        bool help;
    };
    const Case cases[] = {
        {"--version", {u"--version"_s}, false},
        {"-v", {u"-v"_s}, false},
        {"among the toolkit's options", {u"-platform"_s, u"xcb"_s, u"-reverse"_s, u"-v"_s}, false},
        {"--help", {u"--help"_s}, true},
        {"-h", {u"-h"_s}, true},
        {"help wins over version", {u"--version"_s, u"--help"_s}, true},
    };
    for (const Case& c : cases) {
        // Labels each failure with the case's name, since all cases share one loop.
        SCOPED_TRACE(c.name);
        const Outcome outcome = RunProgram(c.arguments);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        EXPECT_EQ(outcome.err, QString());
        if (c.help) {
            EXPECT_TRUE(outcome.out.startsWith(u"Usage: "_s)) << outcome.out.toStdString();
            for (const QString& option : {u"-h, --help"_s, u"-v, --version"_s, u"koemori"_s}) {
                EXPECT_TRUE(outcome.out.contains(option)) << option.toStdString();
            }
        } else {
            EXPECT_EQ(outcome.out, version);
        }
    }
}

// Anything else still starts the program, which then needs a desktop: here it says so.
TEST(CommandLine, OtherArgumentsStartTheProgram) {
    // Both an empty argument list and a toolkit-only option must get past the flag check into
    // startup.
    for (const QStringList& arguments : {QStringList(), QStringList{u"-reverse"_s}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const Outcome outcome = RunProgram(arguments);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.out, QString());
        EXPECT_TRUE(outcome.err.contains(u"needs a desktop"_s)) << outcome.err.toStdString();
    }
}

}  // namespace
