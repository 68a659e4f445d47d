#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "platform/Shell.h"

namespace {

void WriteFile(const QString& path, const QByteArray& content, bool executable = false) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner);
}

QByteArray WaitForFile(const QString& path) {
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray content = f.readAll();
            if (content.endsWith('\n')) return content;
        }
        QThread::msleep(20);
    }
    return QByteArray();
}

TEST(ShellTest, DesktopEntryParts) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray content;
        QString program;
        QStringList arguments;
        QString folder;
    };
    const Case cases[] = {
        {"plain",
         "[Desktop Entry]\nName=x\nExec=/bin/prog -a b\nPath=/tmp\n",
         QStringLiteral("/bin/prog"),
         {QStringLiteral("-a"), QStringLiteral("b")},
         QStringLiteral("/tmp")},
        {"quoted words and field codes",
         "[Desktop Entry]\nExec=\"/opt/my prog\" \"C:\\\\\\\\x y\" %U 100%%\n",
         QStringLiteral("/opt/my prog"),
         {QStringLiteral("C:\\x y"), QStringLiteral("100%")},
         QString()},
        {"other groups ignored",
         "[Desktop Action x]\nExec=/bin/no\n[Desktop Entry]\nExec=/bin/yes\n",
         QStringLiteral("/bin/yes"),
         {},
         QString()},
        {"wine shortcut",
         "[Desktop Entry]\nExec=env WINEPREFIX=\"/root/.wine\" wine start /unix /x.lnk\n",
         QStringLiteral("env"),
         {QStringLiteral("WINEPREFIX=/root/.wine"), QStringLiteral("wine"), QStringLiteral("start"),
          QStringLiteral("/unix"), QStringLiteral("/x.lnk")},
         QString()},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("e.desktop"));
        WriteFile(path, c.content);
        const platform::DesktopEntry e = platform::ReadDesktopEntry(path);
        EXPECT_EQ(e.program, c.program) << c.name;
        EXPECT_EQ(e.arguments, c.arguments) << c.name;
        EXPECT_EQ(e.workingFolder, c.folder) << c.name;
    }
}

TEST(ShellTest, LinkRunStartsTheCommandWithItsArgumentsInItsFolder) {
    QTemporaryDir dir;
    const QString work = dir.filePath(QStringLiteral("work dir"));
    ASSERT_TRUE(QDir().mkpath(work));
    const QString script = dir.filePath(QStringLiteral("record.sh"));
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    WriteFile(script, "#!/bin/sh\necho \"$(pwd)|$1|$2\" > \"$3\"\n", true);
    const QString entry = dir.filePath(QStringLiteral("VOICEROID.desktop"));
    WriteFile(entry, QStringLiteral("[Desktop Entry]\nType=Application\nExec=\"%1\" one \"t w o\" "
                                    "\"%2\"\nPath=%3\n")
                         .arg(script, out, work)
                         .toUtf8());
    platform::ShellLinkRun(entry);
    EXPECT_EQ(WaitForFile(out), (work + QStringLiteral("|one|t w o\n")).toUtf8());
}

TEST(ShellTest, LinkRunThrowsForAnEntryItCannotUse) {
    QTemporaryDir dir;
    const QString noExec = dir.filePath(QStringLiteral("noexec.desktop"));
    WriteFile(noExec, "[Desktop Entry]\nName=x\n");
    EXPECT_THROW(platform::ShellLinkRun(dir.filePath(QStringLiteral("missing.desktop"))),
                 std::runtime_error);
    EXPECT_THROW(platform::ShellLinkRun(noExec), std::runtime_error);
}

TEST(ShellTest, RunStartsAnExecutableFile) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("ran.txt"));
    const QString script = dir.filePath(QStringLiteral("prog.sh"));
    WriteFile(script, QStringLiteral("#!/bin/sh\necho ran > \"%1\"\n").arg(out).toUtf8(), true);
    platform::ShellRun(script);
    EXPECT_EQ(WaitForFile(out), QByteArray("ran\n"));
}

}  // namespace
