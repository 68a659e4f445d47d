/*
 * Tests the speaker lists: which user names are valid, how the white and black user lists load
 * from the program folder, how speakers are muted, which log files are ignored, the warnings given
 * for the avatar's own name, and the errors raised for lists that cannot be read. Each fixture
 * test points the environment's program folder at a fresh temporary folder, writes list files
 * there with Write, builds a SpeakerLists and calls a load method before querying it. A query
 * therefore sees only the files that test wrote. Loops remove the files before each case, because
 * the cases of one test share the folder.
 */
#include "platform/Environment.h"
#include "sources/textchat/SpeakerLists.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>
#include <vector>

#include "platform/Folders.h"
#include "platform/Locale.h"

namespace {

using sources::textchat::IsValidUserName;
using sources::textchat::SpeakerLists;

// First line a user list must carry. A blacklist under any other header, even one that differs
// only in its version number, yields no names. A whitelist under a wrong header still switches
// whitelist mode on.
const QByteArray kUserHeader = "# MIRUKA WORKS KOEMORI User List Format V 1.0";
// Header for the ignored-file list, BlackFiles.txt, used by the file-list and unreadable-file
// cases.
const QByteArray kFileHeader = "# MIRUKA WORKS KOEMORI File List Format V 1.0";

// Builds a QString from UTF-8 source text, so that non-ASCII literals compare as the characters
// written and not as single bytes.
QString S(const char* utf8) {
    return QString::fromUtf8(utf8);
}

class SpeakerListsTest : public ::testing::Test {
protected:
    // ASSERT stops the test if the temporary folder could not be made. After that, ProgramFolder
    // sends every list file name into that folder.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        system_->ProgramFolder = dir_.path();
    }

    // Writes the bytes exactly as given, with no header or line end added, so each case controls
    // byte-order marks and CR/LF itself. A short write fails the test.
    void Write(const char* name, const QByteArray& bytes) {
        QFile file(dir_.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Environment overrides for this test, reached through operator-> and set in SetUp. It is
    // declared before dir_, so it is destroyed after the folder.
    platform::EnvironmentGuard system_;
    QTemporaryDir dir_;
};

// The cases pin down the rule. A valid name is not empty and uses only lowercase ASCII letters,
// digits and at most one dot. It has at most 31 characters before the dot and 63 in all. The dot
// may stand alone or at either end. For example, 31 a's, a dot and 32 b's make 64 characters and
// fail.
TEST(UserNameTest, Validity) {
    const QString a31(31, u'a');
    struct Case {
        const char* name;
        QString userName;
        bool valid;
    } cases[] = {
        {"plain", QStringLiteral("anna"), true},
        {"with dot", QStringLiteral("anna.example"), true},
        {"digits", QStringLiteral("0123.456"), true},
        {"empty", QString(), false},
        {"31 without dot", a31, true},
        {"32 without dot", QString(32, u'a'), false},
        {"31 before dot, 63 in all", a31 + u'.' + QString(31, u'b'), true},
        {"31 before dot, 64 in all", a31 + u'.' + QString(32, u'b'), false},
        {"32 before dot", QString(32, u'a') + u'.' + u'b', false},
        {"dot only", QStringLiteral("."), true},
        {"dot at start", QStringLiteral(".anna"), true},
        {"dot at end", QStringLiteral("anna."), true},
        {"two dots", QStringLiteral("a.b.c"), false},
        {"capital", QStringLiteral("Anna.example"), false},
        {"underscore", QStringLiteral("anna_example"), false},
        {"space", QStringLiteral("anna example"), false},
        {"hyphen", QStringLiteral("anna-example"), false},
        {"full-width letter", S("ａnna"), false},
        {"accented", S("änna"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidUserName(c.userName), c.valid) << c.name;
    }
}

// Loads each combination of files first with the lists enabled, then disabled. A null QByteArray
// means the file is not written at all. An empty one writes a zero-byte file, which still turns
// whitelist mode on.
TEST_F(SpeakerListsTest, UserListsLoad) {
    struct Case {
        const char* name;
        QByteArray white;  // null: no file
        QByteArray black;
        bool whitelistMode;
        // Expected list in load order. Names are trimmed, lowered and have blanks turned into dots
        // ("Anna Example" becomes anna.example), and each appears once. Lines that fail
        // IsValidUserName, such as "# note" or a.b.c, are dropped.
        std::vector<QString> names;
    } cases[] = {
        {"no files", {}, {}, false, {}},
        {"whitelist",
         kUserHeader + "\r\nAnna Example\r\n",
         {},
         true,
         {QStringLiteral("anna.example")}},
        {"blacklist",
         {},
         kUserHeader + "\r\nanna.example\r\n",
         false,
         {QStringLiteral("anna.example")}},
        {"whitelist wins over blacklist",
         kUserHeader + "\r\nbob\r\n",
         kUserHeader + "\r\nanna\r\n",
         true,
         {QStringLiteral("bob")}},
        {"whitelist with wrong header still switches mode",
         "# my friends\r\nbob\r\n",
         kUserHeader + "\r\nanna\r\n",
         true,
         {}},
        {"empty whitelist file", "", {}, true, {}},
        {"blacklist with wrong header",
         {},
         "# MIRUKA WORKS KOEMORI User List Format V 1.1\r\nbob",
         false,
         {}},
        {"byte-order mark, LF and CR line ends",
         "\xEF\xBB\xBF" + kUserHeader + "\nann\rbob\n",
         {},
         true,
         {QStringLiteral("ann"), QStringLiteral("bob")}},
        {"names trimmed, capitals lowered, duplicates once, invalid skipped",
         kUserHeader +
             "\r\n  ANNA EXAMPLE \t\r\nanna.example\r\nanna_example\r\n# note\r\na.b.c\r\n\r\n"
             "Zoe\xE3\x80\x80\r\n",
         {},
         true,
         {QStringLiteral("anna.example")}},
    };
    for (const Case& c : cases) {
        // Both files are removed first, so a file written by an earlier case never reaches the
        // next one.
        QFile::remove(sources::textchat::WhiteListFileName());
        QFile::remove(sources::textchat::BlackListFileName());
        // The loader must look for these exact names in the program folder, the same paths
        // WhiteListFileName and BlackListFileName give for removal.
        if (!c.white.isNull()) Write("WhiteList.txt", c.white);
        if (!c.black.isNull()) Write("BlackList.txt", c.black);
        SpeakerLists lists;
        lists.UserListLoad(true);
        EXPECT_EQ(lists.WhitelistMode(), c.whitelistMode) << c.name;
        // Copying SpeakerList into a vector compares the whole list, order included, in one check.
        EXPECT_EQ(std::vector<QString>(lists.SpeakerList().begin(), lists.SpeakerList().end()),
                  c.names)
            << c.name;

        // A disabled load forgets everything, whatever the files say.
        lists.UserListLoad(false);
        EXPECT_FALSE(lists.WhitelistMode()) << c.name;
        EXPECT_TRUE(lists.SpeakerList().empty()) << c.name;
    }
}

// In whitelist mode every unlisted speaker is muted, the empty one included. In blacklist mode
// only listed names are muted. The second half reuses the same object, so the second UserListLoad
// replaces the whitelist state rather than adding to it.
TEST_F(SpeakerListsTest, UserMuted) {
    SpeakerLists lists;
    Write("WhiteList.txt", kUserHeader + "\r\nAnna Example\r\n");
    lists.UserListLoad(true);
    EXPECT_FALSE(lists.UserMuted(QStringLiteral("anna.example")));
    EXPECT_TRUE(lists.UserMuted(QStringLiteral("bob.resident")));
    EXPECT_TRUE(lists.UserMuted(QString()));  // an entry without a recognised speaker

    QFile::remove(sources::textchat::WhiteListFileName());
    Write("BlackList.txt", kUserHeader + "\r\nAnna Example\r\n");
    lists.UserListLoad(true);
    EXPECT_TRUE(lists.UserMuted(QStringLiteral("anna.example")));
    EXPECT_FALSE(lists.UserMuted(QStringLiteral("bob.resident")));
    EXPECT_FALSE(lists.UserMuted(QString()));
    // A name taken from before a colon keeps its space and so matches no entry.
    EXPECT_FALSE(lists.UserMuted(QStringLiteral("anna example")));
}

// Entries are trimmed and compared with a log name ignoring case. An entry holding a path
// separator, wildcard, quote, angle bracket, pipe or control character never matches. An entry
// with an extension matches only that same text, never the bare name.
TEST_F(SpeakerListsTest, FileList) {
    Write("BlackFiles.txt", kFileHeader +
                                "\r\n  Anna_Example \r\nbob.txt\r\nc:\\logs\\chat\r\n*.txt\r\n"
                                "a/b\r\nwho?\r\npipe|d\r\n<x>\r\nq\"uote\r\nctl\x01x\r\n"
                                "\xE3\x83\x81\xE3\x83\xA3\xE3\x83\x83\xE3\x83\x88\r\n");
    SpeakerLists lists;
    lists.FileListLoad();
    struct Case {
        QString name;
        bool ignored;
    } cases[] = {
        {QStringLiteral("anna_example"), true},
        {QStringLiteral("ANNA_EXAMPLE"), true},  // compared ignoring case
        {QStringLiteral("anna_example.txt"), false},
        {QStringLiteral("bob"), false},  // the entry holds an extension, so it names nothing
        {QStringLiteral("bob.txt"), true},
        {QStringLiteral("c:\\logs\\chat"), false},
        {QStringLiteral("*.txt"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("who?"), false},
        {QStringLiteral("pipe|d"), false},
        {QStringLiteral("<x>"), false},
        {QStringLiteral("q\"uote"), false},
        {QStringLiteral("ctl\x01x"), false},
        {S("チャット"), true},
        {QString(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lists.FileIgnored(c.name), c.ignored) << qPrintable(c.name);

    // Reloading with the file gone leaves nothing ignored, so FileListLoad replaces the earlier
    // list rather than merging with it.
    QFile::remove(sources::textchat::BlackFilesFileName());
    lists.FileListLoad();
    EXPECT_FALSE(lists.FileIgnored(QStringLiteral("anna_example")));
}

// A whitelist that is empty, has a wrong header or holds only the example name user.name warns
// that nothing will be spoken. A whitelist with any other name gives no warning. A blacklist
// naming the avatar warns that their chat is skipped. The avatar is given in log form,
// "Anna_Example", and still matches anna.example.
TEST_F(SpeakerListsTest, Warnings) {
    const QString whiteJa = S("ホワイトリストがカラなので，コエモリは何も話しません。");
    const QString whiteEn =
        QStringLiteral("KOEMORI speaks nothing becasue the Whitelist is empty.");
    const QString blackJa =
        S("あなたの名前がブラックリストにありますので，コエモリはあなたのチャットを話しません。");
    const QString blackEn =
        QStringLiteral("KOEMORI doesn't speak your message becasue your name is in the Blacklist.");
    struct Case {
        const char* name;
        QByteArray white;
        QByteArray black;
        const char* avatar;
        int warning;  // 0 none, 1 whitelist, 2 blacklist
    } cases[] = {
        {"no lists", {}, {}, "anna_example", 0},
        {"empty whitelist", kUserHeader + "\r\n", {}, "anna_example", 1},
        {"whitelist with the example name only", kUserHeader + "\r\nuser.name\r\n", {}, "x", 1},
        {"whitelist with a wrong header", "# friends\r\nanna.example\r\n", {}, "anna_example", 1},
        {"whitelist with the example and a real name",
         kUserHeader + "\r\nuser.name\r\nbob\r\n",
         {},
         "x",
         0},
        {"whitelist not naming the avatar", kUserHeader + "\r\nbob\r\n", {}, "anna_example", 0},
        {"avatar blacklisted", {}, kUserHeader + "\r\nanna.example\r\n", "Anna_Example", 2},
        {"someone else blacklisted", {}, kUserHeader + "\r\nbob\r\n", "anna_example", 0},
        {"empty blacklist", {}, kUserHeader + "\r\n", "", 0},
    };
    // Only the locale changes between the two passes, and it alone picks the language of the
    // expected message.
    for (const char* locale : {"ja_JP.UTF-8", "en_US.UTF-8"}) {
        system_->Locale = QString::fromLatin1(locale);
        // The two locales differ in their first letter, which is enough to tell them apart.
        const bool ja = locale[0] == 'j';
        for (const Case& c : cases) {
            QFile::remove(sources::textchat::WhiteListFileName());
            QFile::remove(sources::textchat::BlackListFileName());
            if (!c.white.isNull()) Write("WhiteList.txt", c.white);
            if (!c.black.isNull()) Write("BlackList.txt", c.black);
            SpeakerLists lists;
            lists.UserListLoad(true);
            // Maps the case's warning code to the text for the current locale. Code 0 expects an
            // empty QString.
            const QString expected = c.warning == 0   ? QString()
                                     : c.warning == 1 ? (ja ? whiteJa : whiteEn)
                                                      : (ja ? blackJa : blackEn);
            EXPECT_EQ(lists.UserListWarning(QString::fromLatin1(c.avatar)), expected)
                << c.name << " " << locale;
        }
    }
}

// A list that exists but cannot be read makes its load throw std::runtime_error. This happens both
// for a folder under the list's name and for a file whose body holds a byte sequence that is not
// valid UTF-8.
TEST_F(SpeakerListsTest, UnreadableFilesAreReported) {
    struct Case {
        const char* file;
        bool asFolder;  // a folder of that name: there, but not readable as a file
        bool userList;
    } cases[] = {
        {"WhiteList.txt", false, true},  {"WhiteList.txt", true, true},
        {"BlackList.txt", false, true},  {"BlackFiles.txt", false, false},
        {"BlackFiles.txt", true, false},
    };
    for (const Case& c : cases) {
        const QString path = dir_.filePath(QString::fromLatin1(c.file));
        if (c.asFolder) {
            ASSERT_TRUE(QDir().mkdir(path));
        } else {
            Write(c.file, (c.userList ? kUserHeader : kFileHeader) + "\r\nbad\xC3(\r\n");
        }
        SpeakerLists lists;
        if (c.userList) {
            EXPECT_THROW(lists.UserListLoad(true), std::runtime_error) << c.file;
        } else {
            EXPECT_THROW(lists.FileListLoad(), std::runtime_error) << c.file;
        }
        // Each case removes what it made, because the next case may use the same name as a file
        // instead of a folder.
        if (c.asFolder) {
            QDir().rmdir(path);
        } else {
            QFile::remove(path);
        }
    }
}

}  // namespace
