/*
 * Checks how viewer folders under the application-data path are found and read. It covers the
 * viewer table, the account folders, the display form of an account name, and the chat-log path
 * and display-name flag taken from the viewers' settings files. It also covers the file that a
 * chat watch should follow. The fixture points AppDataPath at a fresh temporary folder, writes
 * files into it with Write and orders them with Touch, so each test builds exactly the tree it
 * reads. Most tests are tables of cases run in one loop, each case naming itself in the failure
 * message.
 */
#include "platform/Environment.h"
#include "sources/textchat/ViewerDiscovery.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "platform/Folders.h"

namespace {

using namespace sources::textchat;

// A settings file as the viewers write it: <llsd><map> and key / value pairs.
QByteArray Setting(const QByteArray& key, const QByteArray& valueElement) {
    // Each setting is a key followed by a map that also holds Comment and Type entries, so a
    // reader must pick the Value element out of the map rather than take the first element after
    // the key.
    return "    <key>" + key +
           "</key>\n    <map>\n      <key>Comment</key>\n"
           "      <string>About it</string>\n      <key>Type</key>\n      <string>x</string>\n"
           "      <key>Value</key>\n      " +
           valueElement + "\n    </map>\n";
}

// With an empty argument this gives a well-formed file that holds no settings, used where a file
// must exist but say nothing.
QByteArray Llsd(const QByteArray& settings) {
    return "<llsd>\n  <map>\n" + settings + "  </map>\n</llsd>\n";
}

// Ten levels of ten references: fully expanded it would be 10^10 characters.
QByteArray EntityBomb() {
    // e0 holds 18 characters, and each of e1 to e10 holds ten references to the level below. The
    // document stays under a kilobyte, while &e10; would stand for 10^10 copies of e0. Only the
    // DOCTYPE is built here; callers append the llsd root after it.
    QByteArray doc = "<!DOCTYPE llsd [\n<!ENTITY e0 \"lollollollollollol\">\n";
    for (int i = 1; i <= 10; ++i) {
        doc += "<!ENTITY e" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j) doc += "&e" + QByteArray::number(i - 1) + ";";
        doc += "\">\n";
    }
    doc += "]>\n";
    return doc;
}

class ViewerDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        // Every viewer folder the code looks up is resolved under this temporary home, so the
        // tests see only the files they wrote.
        system_->AppDataPath = home_.path();
    }

    QString Path(const QString& relative) const { return home_.filePath(relative); }

    void Write(const QString& relative, const QByteArray& bytes) {
        const QString path = Path(relative);
        // Parent folders are made first, so one call can place a file several levels deep, as the
        // account and user_settings paths need.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    void Touch(const QString& relative, const QDateTime& time) {
        QFile file(Path(relative));
        // ReadWrite creates the file if it is missing. The tests call Touch after Write, so the
        // modification time alone decides which settings file is newest.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }

    platform::EnvironmentGuard system_;
    QTemporaryDir home_;
};

TEST_F(ViewerDiscoveryTest, ViewerTable) {
    // The order matters: WatchedFilePath takes its viewer argument as an index into this table.
    ASSERT_EQ(ViewerFolders.size(), 3u);
    EXPECT_EQ(ViewerFolders[0].Name, u"Secondlife");
    EXPECT_EQ(ViewerFolders[0].Folder, u".secondlife");
    EXPECT_EQ(ViewerFolders[1].Name, u"Firestorm");
    EXPECT_EQ(ViewerFolders[1].Folder, u".firestorm");
    EXPECT_EQ(ViewerFolders[2].Name, u"Firestorm x64");
    EXPECT_EQ(ViewerFolders[2].Folder, u".firestorm_x64");
}

TEST_F(ViewerDiscoveryTest, Accounts) {
    const QByteArray xml = Llsd("");
    Write(QStringLiteral(".firestorm_x64/anna_example/settings_per_account.xml"), xml);
    Write(QStringLiteral(".firestorm_x64/bob_resident/settings_per_account.xml"), xml);
    Write(QStringLiteral(".firestorm_x64/.hidden_one/settings_per_account.xml"), xml);
    Write(QStringLiteral(".firestorm_x64/no_settings/chat.txt"), "x");
    Write(QStringLiteral(".firestorm_x64/user_settings/settings.xml"), xml);
    Write(QStringLiteral(".firestorm_x64/plain_file"), xml);
    // Here settings_per_account.xml is a folder, not a file, and the account is expected to be
    // left out.
    Write(QStringLiteral(".firestorm_x64/folder_file/settings_per_account.xml/inner"), xml);

    // The list starts with a stale entry to show that ViewerAccountsGet clears it before filling
    // it. The result's order is not relied on, hence the sort.
    QStringList list{QStringLiteral("stale")};
    ViewerAccountsGet(QStringLiteral(".firestorm_x64"), list);
    list.sort();
    // Only folders holding a settings_per_account.xml file count, hidden ones included. The folder
    // without it, user_settings with only settings.xml, and the plain file are all left out.
    EXPECT_EQ(list, (QStringList{QStringLiteral(".hidden_one"), QStringLiteral("anna_example"),
                                 QStringLiteral("bob_resident")}));

    list = QStringList{QStringLiteral("stale")};
    // A viewer folder that does not exist gives an empty list, and the stale entry is still
    // cleared.
    ViewerAccountsGet(QStringLiteral(".secondlife"), list);  // no such folder
    EXPECT_TRUE(list.isEmpty());
}

TEST(AccountDisplayNameTest, Names) {
    struct Case {
        const char* account;
        const char* shown;
    } cases[] = {
        {"anna_example", "anna example"},
        {"name.resident", "name"},
        {"a_b_c", "a b c"},
        {"a.b.c", "a.b"},
        {"", ""},
    };
    // Underscores become spaces and the part from the last dot on is dropped, so a.b.c keeps a.b;
    // an empty name stays empty.
    for (const Case& c : cases) {
        EXPECT_EQ(AccountDisplayName(QString::fromLatin1(c.account)), QString::fromLatin1(c.shown))
            << c.account;
    }
}

TEST_F(ViewerDiscoveryTest, LogPathFromAccountSettings) {
    const QByteArray path = Setting("InstantMessageLogPath", "<string>/home/anna/logs</string>");
    // The reader is strict: a declaration or comment before the root, or a comment between key and
    // value, yields no path. Compact XML without whitespace and ordinary entities such as &amp;
    // are read. A later duplicate key replaces an earlier one, and only a string value counts.
    struct Case {
        const char* name;
        QByteArray xml;  // null: no file
        const char* expected;
    } cases[] = {
        {"set", Llsd(Setting("Other", "<string>x</string>") + path), "/home/anna/logs"},
        {"no file", {}, ""},
        {"no such key", Llsd(Setting("Other", "<string>x</string>")), ""},
        {"empty value", Llsd(Setting("InstantMessageLogPath", "<string></string>")), ""},
        {"last one wins", Llsd(path + Setting("InstantMessageLogPath", "<string>/second</string>")),
         "/second"},
        {"value of another type", Llsd(Setting("InstantMessageLogPath", "<integer>1</integer>")),
         ""},
        {"key compared exactly", Llsd(Setting("instantmessagelogpath", "<string>/x</string>")), ""},
        {"XML declaration before the root", "<?xml version=\"1.0\" ?>\n" + Llsd(path), ""},
        {"comment before the root", "<!-- saved -->" + Llsd(path), ""},
        {"comment between key and value",
         Llsd("<key>InstantMessageLogPath</key><!-- c --><map><key>Value</key>"
              "<string>/x</string></map>"),
         ""},
        {"compact, no whitespace",
         "<llsd><map><key>InstantMessageLogPath</key><map><key>Value</key><string>/c</string>"
         "</map></map></llsd>",
         "/c"},
        {"text with entities", Llsd(Setting("InstantMessageLogPath", "<string>/a&amp;b</string>")),
         "/a&b"},
        {"malformed", Llsd(path).left(60), ""},
        {"not XML", "\x00\x01\x02 binary", ""},
        {"empty file", "", ""},
        {"small internal entity",
         EntityBomb() + Llsd(Setting("InstantMessageLogPath", "<string>/&e0;</string>")),
         "/lollollollollollol"},
        {"entity bomb",
         EntityBomb() + Llsd(Setting("InstantMessageLogPath", "<string>&e10;</string>")), ""},
    };
    for (const Case& c : cases) {
        const QString file = QStringLiteral(".secondlife/anna_example/settings_per_account.xml");
        // The file is removed before each case, so a case with no xml finds nothing left over from
        // the case before it.
        QFile::remove(Path(file));
        if (!c.xml.isNull()) Write(file, c.xml);
        EXPECT_EQ(IMLogPathGet(QStringLiteral(".secondlife"), QStringLiteral("anna_example")),
                  QString::fromLatin1(c.expected))
            << c.name;
    }
}

// Shapes no settings file has are refused at once rather than built into a document.
TEST_F(ViewerDiscoveryTest, OversizedDocumentsAreRefusedQuickly) {
    // Every case puts the setting first. An empty result therefore shows that the whole document
    // was refused for its shape or size, not that the reader stopped before reaching the key.
    const QByteArray path = Setting("InstantMessageLogPath", "<string>/logs</string>");
    QByteArray deep;
    for (int i = 0; i < 100000; ++i) deep += "<m>";
    for (int i = 0; i < 100000; ++i) deep += "</m>";
    QByteArray wide;
    // Each pair is 22 bytes and two elements: 200,000 pairs give 400,000 elements in 4,400,000
    // bytes. The realistic case keeps one twentieth, 220,000 bytes or 10,000 pairs, and that must
    // still be read.
    for (int i = 0; i < 200000; ++i) wide += "<key>Other</key><map/>";
    struct Case {
        const char* name;
        QByteArray xml;
        const char* expected;
    } cases[] = {
        {"nested 100,000 deep after the setting", Llsd(path + deep), ""},
        {"400,000 elements after the setting", Llsd(path + wide), ""},
        {"over 8 MB", Llsd(path + QByteArray(9 * 1024 * 1024, ' ')), ""},
        {"a realistic size", Llsd(path + wide.left(wide.size() / 20)), "/logs"},
    };
    for (const Case& c : cases) {
        Write(QStringLiteral(".secondlife/anna_example/settings_per_account.xml"), c.xml);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(IMLogPathGet(QStringLiteral(".secondlife"), QStringLiteral("anna_example")),
                  QString::fromLatin1(c.expected))
            << c.name;
        // Only a hang fails here: the deep document took minutes before it was refused.
        EXPECT_LT(timer.elapsed(), 5000) << c.name;
    }
}

TEST_F(ViewerDiscoveryTest, NewestSettingsFile) {
    // All times are set relative to one point a day back, so their order is decided here and not
    // by when Write ran.
    const QDateTime t0 = QDateTime::currentDateTime().addDays(-1);
    const QString folder = QStringLiteral(".firestorm/user_settings/");
    Write(folder + QStringLiteral("settings.xml"), "a");
    Write(folder + QStringLiteral("settings_firestorm.xml"), "b");
    Write(folder + QStringLiteral("settings_crash_behavior.xml"), "c");
    Write(folder + QStringLiteral("other.xml"), "d");
    // settings_folder.xml matches the mask but is a folder, and it must never be returned.
    Write(folder + QStringLiteral("settings_folder.xml/inner"), "e");
    Touch(folder + QStringLiteral("settings.xml"), t0);
    Touch(folder + QStringLiteral("settings_firestorm.xml"), t0.addSecs(60));
    Touch(folder + QStringLiteral("settings_crash_behavior.xml"), t0.addSecs(3600));
    Touch(folder + QStringLiteral("other.xml"), t0.addSecs(7200));
    const QString mask = Path(folder + QStringLiteral("settings*.xml"));
    // settings_crash_behavior.xml is the newest match at t0 plus an hour, and other.xml is newer
    // still but outside the mask. The crash file is skipped by its name, so the newest remaining
    // is the second file written, at t0 plus 60 s.
    EXPECT_EQ(NewestSettingsFile(mask), Path(folder + QStringLiteral("settings_firestorm.xml")));

    Touch(folder + QStringLiteral("settings.xml"), t0.addSecs(120));
    // Moving settings.xml to t0 plus 120 s makes it the newest, which shows the choice follows the
    // times and not the names.
    EXPECT_EQ(NewestSettingsFile(mask), Path(folder + QStringLiteral("settings.xml")));

    // A missing folder and a mask that matches nothing both give an empty string.
    EXPECT_EQ(NewestSettingsFile(Path(QStringLiteral("nowhere/settings*.xml"))), QString());
    EXPECT_EQ(NewestSettingsFile(Path(folder + QStringLiteral("none*.xml"))), QString());
}

TEST_F(ViewerDiscoveryTest, UseDisplayNames) {
    const QDateTime t0 = QDateTime::currentDateTime().addDays(-1);
    // With no file the flag is on, and only the newest settings file is read, even when it lacks
    // the key. Any integer other than 0 is on, and a value of another type is ignored. An integer
    // that does not parse stops the walk but keeps what came before, so off, then yes, then on
    // stays off.
    const QByteArray off = Setting("UseDisplayNames", "<integer>0</integer>");
    const QByteArray on = Setting("UseDisplayNames", "<integer>1</integer>");
    struct Case {
        const char* name;
        QByteArray older;  // settings.xml; null: no file
        QByteArray newer;  // settings_firestorm.xml; null: no file
        bool expected;
    } cases[] = {
        {"no files", {}, {}, true},
        {"off", {}, Llsd(off), false},
        {"on", {}, Llsd(on), true},
        {"newest file decides", Llsd(on), Llsd(off), false},
        {"newest file decides even when it says nothing", Llsd(off), Llsd(""), true},
        {"a large number is on",
         {},
         Llsd(Setting("UseDisplayNames", "<integer>7</integer>")),
         true},
        {"not a number ends the walk, keeping what came before",
         {},
         Llsd(off + Setting("UseDisplayNames", "<integer>yes</integer>") + on),
         false},
        {"not a number first",
         {},
         Llsd(Setting("UseDisplayNames", "<integer>x</integer>") + off),
         true},
        {"value of another type",
         {},
         Llsd(Setting("UseDisplayNames", "<boolean>0</boolean>")),
         true},
        {"malformed", {}, Llsd(off).left(50), true},
        {"declaration first", {}, "<?xml version=\"1.0\" ?>" + Llsd(off), true},
        {"entity bomb",
         {},
         EntityBomb() + Llsd(off + Setting("X", "<string>&e10;</string>")),
         true},
    };
    const QString folder = QStringLiteral(".secondlife/user_settings/");
    for (const Case& c : cases) {
        // Both files are removed each time, so a case without one does not inherit it from the
        // previous case.
        QFile::remove(Path(folder + QStringLiteral("settings.xml")));
        QFile::remove(Path(folder + QStringLiteral("settings_firestorm.xml")));
        if (!c.older.isNull()) {
            Write(folder + QStringLiteral("settings.xml"), c.older);
            Touch(folder + QStringLiteral("settings.xml"), t0);
        }
        if (!c.newer.isNull()) {
            Write(folder + QStringLiteral("settings_firestorm.xml"), c.newer);
            Touch(folder + QStringLiteral("settings_firestorm.xml"), t0.addSecs(60));
        }
        // The crash-behaviour file is never the one that decides, however new.
        Write(folder + QStringLiteral("settings_crash_behavior.xml"), Llsd(c.expected ? off : on));
        // The crash-behaviour file carries the opposite of the expected answer and, never touched,
        // has the newest time of all, so reading it would flip every case.
        EXPECT_EQ(UseDisplayNamesGet(QStringLiteral(".secondlife")), c.expected) << c.name;
    }
}

TEST_F(ViewerDiscoveryTest, WatchedFilePath) {
    // Only the second and third table entries' account settings set a log folder. The first
    // entry's file exists but is empty, and the second avatar has no folder at all.
    Write(QStringLiteral(".firestorm_x64/anna_example/settings_per_account.xml"),
          Llsd(Setting("InstantMessageLogPath", "<string>/logs/fs</string>")));
    Write(QStringLiteral(".firestorm/anna_example/settings_per_account.xml"),
          Llsd(Setting("InstantMessageLogPath", "<string>/logs/slash/</string>")));
    Write(QStringLiteral(".secondlife/anna_example/settings_per_account.xml"), Llsd(""));
    // Paths that fall back to the viewer folder start from the temporary home, so their expected
    // values are built from it.
    const QString home = home_.path();
    struct Case {
        const char* name;
        int chatType;
        int viewer;
        bool allChats;
        const char* chatFile;
        const char* avatar;
        QString expected;
    } cases[] = {
        {"a path", 0, 2, true, "/tmp/my log.txt", "anna_example",
         QStringLiteral("/tmp/my log.txt")},
        {"an empty path", 0, 0, false, "", "anna_example", QString()},
        {"logs where the settings say", 1, 2, false, "", "anna_example",
         QStringLiteral("/logs/fs/anna_example/chat.txt")},
        {"all chats", 1, 2, true, "", "anna_example",
         QStringLiteral("/logs/fs/anna_example/*.txt")},
        {"log folder ending in a slash", 1, 1, false, "", "anna_example",
         QStringLiteral("/logs/slash/anna_example/chat.txt")},
        {"no log folder set: the account folder", 1, 0, false, "", "anna_example",
         home + QStringLiteral("/.secondlife/anna_example/chat.txt")},
        {"no account settings at all", 1, 0, true, "", "bob_resident",
         home + QStringLiteral("/.secondlife/bob_resident/*.txt")},
        {"any other chat type is a viewer account", 5, 2, false, "/x.txt", "anna_example",
         QStringLiteral("/logs/fs/anna_example/chat.txt")},
        {"viewer out of range", 1, 3, false, "", "anna_example", QString()},
    };
    // Chat type 0 returns the given file unchanged. Any other type ignores that file and builds
    // log folder plus avatar plus chat.txt, or *.txt when all chats are wanted. With no log folder
    // set it falls back to the account folder under home, and a trailing slash is not doubled. A
    // viewer index past the table gives an empty path.
    for (const Case& c : cases) {
        EXPECT_EQ(WatchedFilePath(c.chatType, c.viewer, c.allChats, QString::fromUtf8(c.chatFile),
                                  QString::fromLatin1(c.avatar)),
                  c.expected)
            << c.name;
    }
}

}  // namespace
