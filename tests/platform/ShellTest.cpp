/*
 * Tests the shell helpers by having them start small shell scripts that write what they saw to a
 * file, which the test then polls for: their working folder, their arguments or their open
 * descriptors. Each script writes to a ".part" file and renames it, and WaitForFile accepts only
 * text ending in a newline, so a half-written record is never read. Programs named wine and
 * xdg-open are found through PATH. The tests put a temporary folder of scripts at its front and
 * restore it afterwards.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include "FdMarker.h"
#include "platform/Shell.h"

namespace {

// A failed open ends only this helper, not the calling test. ExeOwner is added to the file's
// present permissions so the file can be started as a program.
void WriteFile(const QString& path, const QByteArray& content, bool executable = false) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner);
}

QByteArray WaitForFile(const QString& path) {
    // Polls every 20 ms for up to 10 s. A missing or incomplete file yields an empty array, which
    // the callers' comparisons then reject.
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

// A program named wine, found through PATH, that records its working folder, WINEPREFIX and
// each of its arguments on a line of its own.
class LinkRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(bin));
        ASSERT_TRUE(QDir().mkpath(work));
        WriteFile(bin + QStringLiteral("/wine"),
                  QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$(pwd)\" \"$WINEPREFIX\" \"$@\" > "
                                 "\"%1.part\"\nmv \"%1.part\" \"%1\"\n")
                      .arg(out)
                      .toUtf8(),
                  true);
        oldPath = qgetenv("PATH");
        // Put first, so that a bare wine in an Exec line finds this script before any installed
        // Wine.
        qputenv("PATH", bin.toUtf8() + ':' + oldPath);
    }
    void TearDown() override { qputenv("PATH", oldPath); }

    // What the program was started with: folder, WINEPREFIX, arguments.
    QStringList Run(const QByteArray& entry) {
        // Removed first, so a record left by an earlier case is not taken for this one's.
        QFile::remove(out);
        const QString path = dir.filePath(QStringLiteral("entry.desktop"));
        WriteFile(path, entry);
        platform::ShellLinkRun(path);
        // SkipEmptyParts drops the blank line that an empty WINEPREFIX leaves, along with the line
        // of any empty argument.
        return QString::fromUtf8(WaitForFile(out)).split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
    // Both folder names contain spaces, and the working folder also has parentheses, so the
    // script's path and Path= both need correct quoting.
    const QString bin = dir.filePath(QStringLiteral("bin dir"));
    const QString work = dir.filePath(QStringLiteral("Program Files (x86)/AHS"));
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    QByteArray oldPath;
};

TEST_F(LinkRunTest, CommandLineIsReadAsTheDesktopReadsIt) {
    const QByteArray script = (bin + QStringLiteral("/wine")).toUtf8();
    const QByteArray path = "Path=" + work.toUtf8() + "\n";
    struct Case {
        const char* name;
        QByteArray entry;
        QStringList started;  // folder, WINEPREFIX, arguments
    };
    const Case cases[] = {
        {"as Wine writes a Start-menu shortcut",
         "[Desktop Entry]\nName=VOICEROID+ Yukari\nExec=env WINEPREFIX=\"/root/.wine\" wine "
         "C:\\\\\\\\windows\\\\\\\\command\\\\\\\\start.exe /Unix "
         "/root/.wine/dosdevices/c:/users/Public/Start\\\\ Menu/Programs/AHS/"
         "VOICEROID\xEF\xBC\x8B\\\\ \xE7\xB5\x90\xE6\x9C\x88\\\\(x86\\\\).lnk\nType=Application\n"
         "StartupNotify=true\n" +
             path + "Icon=1234_voiceroid.0\n",
         {work, QStringLiteral("/root/.wine"), QStringLiteral("C:\\windows\\command\\start.exe"),
          QStringLiteral("/Unix"),
          QStringLiteral("/root/.wine/dosdevices/c:/users/Public/Start Menu/Programs/AHS/"
                         "VOICEROID＋ 結月(x86).lnk")}},
        {"plain words",
         "[Desktop Entry]\nType=Application\nExec=wine -a b\n" + path,
         {work, QString(), QStringLiteral("-a"), QStringLiteral("b")}},
        {"quoted words and field codes",
         "[Desktop Entry]\nType=Application\nExec=\"" + script + "\" \"C:\\\\\\\\x y\" %U 100%%\n" +
             path,
         {work, QString(), QStringLiteral("C:\\x y"), QStringLiteral("100%")}},
        {"other groups ignored",
         "[Desktop Entry]\nType=Application\nExec=wine yes\n" + path +
             "[Desktop Action x]\nExec=wine no\n",
         {work, QString(), QStringLiteral("yes")}},
    };
    for (const Case& c : cases) {
        QStringList expected = c.started;
        if (expected.at(1).isEmpty()) expected.removeAt(1);  // an unset WINEPREFIX prints nothing
        EXPECT_EQ(Run(c.entry), expected) << c.name;
    }
}

// The script prints its folder and its first two arguments to the file named by its third. "t w o"
// arriving whole shows the quoted word kept its spaces, and the folder shows Path= was applied.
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
    struct Case {
        const char* name;
        QByteArray content;  // empty: no file at all
    };
    // Each case must end in std::runtime_error rather than a silent return: an entry without Type,
    // without Exec, with a program that is not there, or with an open quote.
    const Case cases[] = {
        {"missing file", QByteArray()},
        {"no command", "[Desktop Entry]\nType=Application\nName=x\n"},
        {"no entry at all", "[Desktop Entry]\nName=x\n"},
        {"program not installed", "[Desktop Entry]\nType=Application\nExec=/nonexistent/prog\n"},
        {"unbalanced quote", "[Desktop Entry]\nType=Application\nExec=\"/bin/true\n"},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("e.desktop"));
        // Removed each round, so the missing-file case really finds no file.
        QFile::remove(path);
        if (!c.content.isEmpty()) WriteFile(path, c.content);
        EXPECT_THROW(platform::ShellLinkRun(path), std::runtime_error) << c.name;
    }
}

TEST(ShellTest, RunStartsAnExecutableFile) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("ran.txt"));
    const QString script = dir.filePath(QStringLiteral("prog.sh"));
    WriteFile(script, QStringLiteral("#!/bin/sh\necho ran > \"%1\"\n").arg(out).toUtf8(), true);
    // A file with the executable bit is started as a program rather than handed to a document
    // handler.
    platform::ShellRun(script);
    EXPECT_EQ(WaitForFile(out), QByteArray("ran\n"));
}

TEST(ShellTest, StartedProgramsGetNoDescriptorOfOurs) {
    // The marker holds a descriptor open in this process, and no started program may inherit it.
    testsupport::FdMarker marker;
    ASSERT_TRUE(marker.Open());
    QTemporaryDir dir;
    const QString bin = dir.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString out = dir.filePath(QStringLiteral("fds.txt"));
    // Each stand-in program writes where its descriptors lead, one a line.
    const QByteArray record = QStringLiteral(
                                  "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > "
                                  "\"%1.part\"\nmv \"%1.part\" \"%1\"\n")
                                  .arg(out)
                                  .toUtf8();
    const QString program = dir.filePath(QStringLiteral("prog.sh"));
    WriteFile(program, record, true);
    // The desktop's handler for documents and addresses.
    WriteFile(bin + QStringLiteral("/xdg-open"), record, true);
    const QString entry = dir.filePath(QStringLiteral("e.desktop"));
    WriteFile(
        entry,
        QStringLiteral("[Desktop Entry]\nType=Application\nExec=\"%1\"\n").arg(program).toUtf8());
    const QString document = dir.filePath(QStringLiteral("notes.txt"));
    WriteFile(document, "text");
    const QByteArray oldPath = qgetenv("PATH");
    // The xdg-open script comes first in PATH, so documents and addresses reach it too and are
    // checked the same way.
    qputenv("PATH", bin.toUtf8() + ':' + oldPath);
    struct Case {
        const char* name;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"an executable file", [&] { platform::ShellRun(program); }},
        {"a document", [&] { platform::ShellRun(document); }},
        {"an address", [&] { platform::ShellOpen(QStringLiteral("https://example.org/")); }},
        {"a desktop entry (GIO)", [&] { platform::ShellLinkRun(entry); }},
    };
    for (const Case& c : cases) {
        QFile::remove(out);
        c.start();
        const QByteArray fds = WaitForFile(out);
        // An empty record means the script never ran, which would let the check below pass without
        // testing anything.
        EXPECT_FALSE(fds.isEmpty()) << c.name << ": the program did not run";
        // readlink prints resolved paths, so the marker's path is compared in canonical form and
        // in the file-name encoding.
        EXPECT_FALSE(fds.contains(QFile::encodeName(QFileInfo(marker.Path()).canonicalFilePath())))
            << c.name << ":\n"
            << fds.toStdString();
    }
    // Restored by hand, as this test has no fixture to do it.
    qputenv("PATH", oldPath);
}

}  // namespace
