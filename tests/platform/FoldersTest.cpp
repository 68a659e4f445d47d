#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <stdexcept>

#include "../support/ChildProcess.h"
#include "common/ListFile.h"
#include "platform/Folders.h"

namespace {

using namespace Qt::StringLiterals;

bool SetMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Folders as the program meets them: a portable copy the user may write, one the user may
// not, and an installation (bin beside share/applications/koemori.desktop) the user happens
// to be able to write. Each choice is made by a user for whom permissions count.
class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(SetMode(dir.path(), 0755));  // the unprivileged child passes through
        for (const QString& folder : {portable, readOnly, installedBin, installedApps}) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        QFile entry(installedApps + u"/koemori.desktop"_s);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.close();
        ASSERT_TRUE(SetMode(portable, 0777));
        ASSERT_TRUE(SetMode(installedBin, 0777));
        // Root's folder is read-only to the unprivileged child; any other user gives up writing.
        ASSERT_TRUE(SetMode(readOnly, ::geteuid() == 0 ? 0755 : 0555));
    }
    void TearDown() override { SetMode(readOnly, 0755); }

    QTemporaryDir dir;
    const QString portable = dir.filePath(u"portable"_s);
    const QString readOnly = dir.filePath(u"read-only"_s);
    const QString installedBin = dir.filePath(u"usr/bin"_s);
    const QString installedApps = dir.filePath(u"usr/share/applications"_s);
};

TEST_F(ProgramFolderTest, ChoosesTheExecutablesFolderOnlyWhenItIsAWritablePortableCopy) {
    const QString config = dir.filePath(u"config"_s);
    const QString home = dir.filePath(u"home"_s);
    struct Case {
        const char* name;
        QString executableFolder;
        QString configHome;
        QString expected;
    };
    const Case cases[] = {
        {"writable program folder", portable, config, portable},
        {"read-only program folder, XDG_CONFIG_HOME set", readOnly, config, config + u"/koemori"_s},
        {"read-only program folder, XDG_CONFIG_HOME unset", readOnly, QString(),
         home + u"/.config/koemori"_s},
        {"relative XDG_CONFIG_HOME is ignored", readOnly, u"config"_s,
         home + u"/.config/koemori"_s},
        {"XDG_CONFIG_HOME with a trailing slash", readOnly, config + u"/"_s,
         config + u"/koemori"_s},
        {"installed copy in a folder the user may write", installedBin, config,
         config + u"/koemori"_s},
        {"program folder unknown", QString(), QString(), home + u"/.config/koemori"_s},
        {"program folder gone", dir.filePath(u"gone"_s), config, config + u"/koemori"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::ProgramFolderPlaces places{c.executableFolder, c.configHome, home};
        const int code = testsupport::RunInChild(
            [&] {
                const QString chosen = platform::ChooseProgramFolder(places);
                if (chosen == c.expected) return 0;
                std::fprintf(stderr, "chosen: %s\n", qPrintable(chosen));
                return 1;
            },
            {.unprivileged = true, .fileSizeLimit = {}, .timeoutSeconds = 10, .processLimit = {}});
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(QFileInfo::exists(c.expected) && c.expected != c.executableFolder)
            << "choosing must not create the folder";
    }
}

// The first save into the chosen folder creates it (only the user may enter it); a folder that
// cannot be created fails the save with an error naming that folder, and leaves no file
// anywhere on the way.
TEST_F(ProgramFolderTest, TheFirstSaveCreatesTheFolderOrSaysWhyItCannot) {
    QFile blocker(dir.filePath(u"blocker"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString home = dir.filePath(u"home"_s);
    struct Case {
        const char* name;
        QString configHome;
        bool saved;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME missing", dir.filePath(u"xdg/config"_s), true},
        {"XDG_CONFIG_HOME unset, no ~/.config yet", QString(), true},
        {"XDG_CONFIG_HOME is a regular file", blocker.fileName(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As an installed copy: the configuration folder, whoever runs the test.
        const QString folder = platform::ChooseProgramFolder({installedBin, c.configHome, home});
        const QString file = folder + u"/Dictionary.txt"_s;
        QString error;
        try {
            common::WriteListFile(file, u"# LIST"_s, {u"a\tb"_s});
        } catch (const std::runtime_error& e) {
            error = QString::fromUtf8(e.what());
        }
        if (c.saved) {
            EXPECT_EQ(error, QString());
            EXPECT_EQ(common::ReadListFile(file, u"# LIST"_s).lines, QStringList{u"a\tb"_s});
            EXPECT_EQ(ModeOf(folder), 0700u);
        } else {
            EXPECT_NE(error.indexOf(u"cannot create the folder "_s + folder), -1)
                << error.toStdString();
            EXPECT_FALSE(QFileInfo::exists(folder));
            EXPECT_EQ(QFileInfo(blocker.fileName()).size(), 0);
        }
    }
}

// The program itself, run by a user who may not write the folder of its executable (here the
// test's own folder, which belongs to root): its files go to $XDG_CONFIG_HOME/koemori.
TEST(ProgramFolder, AnExecutableFolderTheUserMayNotWriteSendsTheFilesToTheConfigFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user without the build tree";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(SetMode(dir.path(), 0777));
    const QString config = dir.filePath(u"config"_s);
    const int code = testsupport::RunInChild(
        [&] {
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
            const QString folder = platform::ProgramFolder();
            if (folder != config + u"/koemori"_s) return 1;
            common::WriteListFile(folder + u"/Dictionary.txt"_s, u"# LIST"_s, {});
            return QFileInfo::exists(config + u"/koemori/Dictionary.txt"_s) ? 0 : 2;
        },
        {.unprivileged = true, .fileSizeLimit = {}, .timeoutSeconds = 10, .processLimit = {}});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(QCoreApplication::applicationDirPath(), platform::ProgramFolder())
        << "root may write the build tree";
}

}  // namespace
