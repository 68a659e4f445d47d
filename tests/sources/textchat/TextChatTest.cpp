/*
 * Tests the chat-log reader: splitting a watched path, decoding appended byte blocks, the three
 * line filters (timestamps, the viewer log with speakers, a custom pattern) and
 * TextChat::TextChatRead end to end on real files. Fixture tests point the program folder,
 * app-data path and locale at a temporary folder, turn Japanese speech off and clear the
 * dictionary's learned list, so teaching commands in one test never reach another. TextChatRead
 * takes a start offset, an encoding, a filter kind and a BatchSpeaker. The Next offset it returns
 * is fed into the following call, which is how held and cut lines are tested.
 */
#include "platform/Environment.h"
#include "sources/textchat/TextChat.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>
#include <vector>

#include "app/ChatRules.h"
#include "common/SafeFile.h"
#include "dictionary/Dictionary.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "speech/SpBase.h"

// Lets GoogleTest print QString values in failure messages. It sits in Qt's namespace so that
// argument-dependent lookup finds it for QString.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using namespace sources::textchat;

// Unlike the list tests, these headers end with CR LF, so a list body can follow them directly.
const QByteArray kUserHeader = "# MIRUKA WORKS KOEMORI User List Format V 1.0\r\n";
const QByteArray kFileHeader = "# MIRUKA WORKS KOEMORI File List Format V 1.0\r\n";

QString S(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Converts each UTF-8 literal, so a case can write its log lines as a brace list.
QStringList Lines(std::initializer_list<const char*> lines) {
    QStringList list;
    for (const char* line : lines) list.append(S(line));
    return list;
}

// A program folder of its own (the dictionary and the lists live there), an empty
// dictionary, English speech and an English system.
class TextChatTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        system_->ProgramFolder = dir_.path();
        system_->AppDataPath = dir_.path();
        system_->Locale = QStringLiteral("en_US.UTF-8");
        // English speech is chosen here, and the teaching confirmations expected below are
        // English.
        speech::JapaneseSpeech = false;
        // TransLists is the dictionary's shared learned list. Study commands inside the filters
        // add to it, so it is emptied both before and after each test.
        dictionary::TransLists.clear();
    }
    void TearDown() override { dictionary::TransLists.clear(); }

    QString Path(const QString& name) const { return dir_.filePath(name); }

    // Creates any missing parent folders, so names with subfolders, such as the viewer settings
    // path, work. With append set, it adds to an existing file, which the cut-character tests use
    // to finish a line the reader has already seen.
    void Write(const QString& name, const QByteArray& bytes, bool append = false) {
        const QString path = Path(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(append ? QIODevice::Append : QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Rewrites both user lists with the header in front of the given body; a null body leaves that
    // list out. Loading with true makes lists_ follow the new files.
    void LoadLists(const QByteArray& white, const QByteArray& black) {
        QFile::remove(Path(QStringLiteral("WhiteList.txt")));
        QFile::remove(Path(QStringLiteral("BlackList.txt")));
        if (!white.isNull()) Write(QStringLiteral("WhiteList.txt"), kUserHeader + white);
        if (!black.isNull()) Write(QStringLiteral("BlackList.txt"), kUserHeader + black);
        lists_.UserListLoad(true);
    }

    // Speaks by recording; shows what was spoken.
    sources::BatchSpeaker Recorder() {
        // Records each batch in spoken_. It returns the batch text unchanged, because TextChatRead
        // reports back whatever the speaker returns.
        return [this](const sources::MessageBatch& batch) {
            spoken_.append(batch.Text);
            return batch.Text;
        };
    }

    platform::EnvironmentGuard system_;
    QTemporaryDir dir_;
    SpeakerLists lists_;
    QStringList spoken_;
};

// Splits at the last slash. The folder keeps no trailing slash unless it is the root, and a path
// with no slash is all mask.
TEST(SplitWatchedPathTest, Parts) {
    struct Case {
        const char* path;
        const char* folder;
        const char* mask;
    } cases[] = {
        {"/home/anna/.firestorm_x64/anna_example/chat.txt",
         "/home/anna/.firestorm_x64/anna_example", "chat.txt"},
        {"/logs/anna_example/*.txt", "/logs/anna_example", "*.txt"},
        {"/chat.txt", "/", "chat.txt"},
        {"chat.txt", "", "chat.txt"},
        {"", "", ""},
        {"/logs/", "/logs", ""},
    };
    for (const Case& c : cases) {
        const WatchedPathParts parts = SplitWatchedPath(QString::fromLatin1(c.path));
        EXPECT_EQ(parts.Folder, QString::fromLatin1(c.folder)) << c.path;
        EXPECT_EQ(parts.Mask, QString::fromLatin1(c.mask)) << c.path;
    }
}

// Consumed counts the bytes used up. Bytes of a cut character or a cut mark are left for the next
// block: "x" plus two of the three bytes of あ consumes only 1. A UTF-8 line that fails to decode
// is read whole as CP1252, and its neighbouring lines keep their own decoding.
TEST(DecodeBlockTest, Encodings) {
    // A plain TEST has no fixture, so it makes its own environment. The English locale decides
    // what code 1 decodes to here.
    platform::EnvironmentGuard system;
    system->Locale = QStringLiteral("en_US.UTF-8");
    const QByteArray a = "\xE3\x81\x82";          // あ
    const QByteArray smile = "\xF0\x9F\x98\x80";  // U+1F600
    struct Case {
        const char* name;
        // Encoding setting. 0 is UTF-8. 1 is the system code page unless a mark names UTF-8 or
        // UTF-16. 2 is UTF-16, little-endian when there is no mark. 3 is CP1252. Any other code
        // gives Ok false.
        int enc;
        QByteArray bytes;
        bool ok;
        QString text;
        // Bytes taken from the front of the block. Skipped marks count, and held bytes do not.
        qsizetype consumed;
    } cases[] = {
        {"ascii", 0, "hello\r\n", true, QStringLiteral("hello\r\n"), 7},
        {"byte-order mark skipped", 0, "\xEF\xBB\xBFhi", true, QStringLiteral("hi"), 5},
        {"only a mark", 0, "\xEF\xBB\xBF", true, QString(), 3},
        {"mark cut short waits", 0, "\xEF\xBB", true, QString(), 0},
        {"whole character", 0, "x" + a, true, S("xあ"), 4},
        {"cut after one byte of three", 0, "x" + a.left(1), true, QStringLiteral("x"), 1},
        {"cut after two bytes of three", 0, "x" + a.left(2), true, QStringLiteral("x"), 1},
        {"cut after three bytes of four", 0, "ok" + smile.left(3), true, QStringLiteral("ok"), 2},
        {"cut after one byte of four", 0, "ok" + smile.left(1), true, QStringLiteral("ok"), 2},
        {"mark then cut character", 0, "\xEF\xBB\xBF" + a.left(2), true, QString(), 3},
        // A line that is not valid UTF-8 is read as CP1252 (undefined bytes as U+FFFD), and
        // takes nothing of its neighbours with it.
        {"invalid byte in the middle: the line as CP1252", 0,
         "ab\xFF"
         "cd",
         true, S("abÿcd"), 5},
        {"a Latin-1 line between UTF-8 lines", 0,
         "Ann: h\xC3\xA9\r\nEve: caf\xE9\r\nBob: \xE3\x81\x82\n", true,
         S("Ann: hé\r\nEve: café\r\nBob: あ\n"), 30},
        {"a Latin-1 line between lines ended by CR alone", 0, "x\xC3\xA9\rcaf\xE9\ry", true,
         S("xé\rcafé\ry"), 10},
        {"lone continuation byte at the end", 0, "ab\x80", true, S("ab€"), 3},
        {"block starting inside a character", 0, a.mid(1) + "ab", true, S("\xEF\xBF\xBD‚ab"), 4},
        {"cut overlong start is no character", 0, "ab\xE0\x80", true, S("abà€"), 4},
        {"cut surrogate start is no character", 0, "ab\xED\xA0", true, S("abí\xC2\xA0"), 4},
        {"cut start above U+10FFFF", 0, "ab\xF4\x90", true, S("abô\xEF\xBF\xBD"), 4},
        {"encoded surrogate in the middle", 0, "a\xED\xA0\x80z", true, S("aí\xC2\xA0€z"), 5},
        {"overlong in the middle", 0, "a\xC0\x80z", true, S("aÀ€z"), 4},
        {"cut character after an invalid byte waits", 0,
         "\xFF"
         "ab" +
             a.left(1),
         true, S("ÿab"), 3},
        {"ANSI code page", 1, "caf\xE9", true, S("café"), 4},
        {"ANSI never fails", 1, "a\x81z", true, S("a\xEF\xBF\xBDz"), 3},
        {"UTF-8 by its mark", 1,
         "\xEF\xBB\xBF"
         "caf\xC3\xA9",
         true, S("café"), 8},
        {"UTF-8 by its mark, a Latin-1 line as CP1252", 1,
         "\xEF\xBB\xBF"
         "caf\xE9!",
         true, S("café!"), 8},
        {"UTF-16 LE by its mark", 1,
         QByteArray("\xFF\xFE"
                    "h\0i\0",
                    6),
         true, QStringLiteral("hi"), 6},
        {"UTF-16 BE by its mark", 1, QByteArray("\xFE\xFF\0h\0i", 6), true, QStringLiteral("hi"),
         6},
        {"UTF-16 without a mark: little-endian", 2, QByteArray("h\0i\0", 4), true,
         QStringLiteral("hi"), 4},
        {"UTF-16, little-endian by its mark", 2,
         QByteArray("\xFF\xFE"
                    "h\0i\0",
                    6),
         true, QStringLiteral("hi"), 6},
        {"UTF-16, big-endian by its mark", 2, QByteArray("\xFE\xFF\0h\0i", 6), true,
         QStringLiteral("hi"), 6},
        {"UTF-16 setting, UTF-8 by its mark", 2, "\xEF\xBB\xBFh\xC3\xA9", true, S("hé"), 6},
        {"CP1252", 3, "caf\xE9 \x80", true, S("café €"), 6},
        {"unknown encoding reads nothing", 4, "hello", false, QString(), 0},
    };
    for (const Case& c : cases) {
        const DecodedBlock block = DecodeBlock(c.bytes, c.enc);
        EXPECT_EQ(block.Ok, c.ok) << c.name;
        // Text is checked only on success. Consumed is checked always, and is 0 when the encoding
        // is unknown.
        if (c.ok) {
            EXPECT_EQ(block.Text, c.text) << c.name;
        }
        EXPECT_EQ(block.Consumed, c.consumed) << c.name;
    }
    // Shift_JIS on a Japanese system.
    system->Locale = QStringLiteral("ja_JP.UTF-8");
    const DecodedBlock sjis = DecodeBlock("\x82\xA0\x82\xA2", 1);
    EXPECT_TRUE(sjis.Ok);
    EXPECT_EQ(sjis.Text, S("あい"));
    // CP1252 is chosen by name, whatever the system's code page; so is the fallback of a
    // UTF-8 line.
    EXPECT_EQ(DecodeBlock("caf\xE9", 3).Text, S("café"));
    EXPECT_EQ(DecodeBlock("caf\xE9\n", 0).Text, S("café\n"));
}

// A stamp is a bracket at the line start holding a date with a four-digit year and an hour:minute
// time, the hour having one or two ASCII digits, followed by a blank. Lines left empty by the
// filter are dropped. The rest are joined by CR LF, and only the ends of the whole block are
// trimmed.
TEST_F(TextChatTest, TimestampFilter) {
    struct Case {
        const char* name;
        QStringList lines;
        QString expected;
    } cases[] = {
        {"stamp goes", Lines({"[2015/06/01 12:34] text"}), QStringLiteral("text")},
        {"one-digit hour", Lines({"[2015/06/01 9:05] text"}), QStringLiteral("text")},
        {"two-digit year is no stamp", Lines({"[15/06/01 12:34] text"}),
         QStringLiteral("[15/06/01 12:34] text")},
        {"stamp without the date stays", Lines({"[12:34] text"}), QStringLiteral("[12:34] text")},
        {"full-width digits are no stamp", Lines({"[２０１５/06/01 12:34] text"}),
         S("[２０１５/06/01 12:34] text")},
        {"stamp not at the start stays", Lines({"x [2015/06/01 12:34] text"}),
         QStringLiteral("x [2015/06/01 12:34] text")},
        {"stamp-only lines go", Lines({"[2015/06/01 12:34] ", "[2015/06/01 12:35] b", ""}),
         QStringLiteral("b")},
        {"lines joined by CR LF, the block trimmed, inner blanks kept",
         Lines({"[2015/06/01 12:34]  Anna Example: Hi", "  more", "[2015/06/01 12:35] end  "}),
         QStringLiteral("Anna Example: Hi\r\n  more\r\nend")},
        {"nothing", QStringList(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimestampFilter(c.lines, app::ChatRules()).Text, c.expected) << c.name;

    // A one-line block whose text is a teaching command teaches; the dictionary then reads
    // the confirmation too.
    const QString said =
        TimestampFilter(Lines({"[2015/06/01 12:34] Study(lol=laugh)"}), app::ChatRules()).Text;
    EXPECT_EQ(said, QStringLiteral("I studyed laugh as laugh."));
    // The entry taught above stays in TransLists, so a later block holding only lol comes out as
    // laugh.
    EXPECT_EQ(TimestampFilter(Lines({"[2015/06/01 12:34] lol"}), app::ChatRules()).Text,
              QStringLiteral("laugh"));
}

// Each stamped line starts an entry, written as "speaker : text". Unstamped lines are glued to the
// entry with nothing between them, and entries are joined by CR LF. Short stamps such as [12:34]
// or [12:35:07] start entries too, but only when followed by a blank. Lines before the first stamp
// form an entry with an empty speaker, and commands in them run. An entry with nothing after the
// name is dropped.
TEST_F(TextChatTest, SLLogFilter) {
    // Both lists are absent, so no speaker is muted.
    LoadLists({}, {});
    struct Case {
        const char* name;
        QStringList lines;
        // With 1 or 2, text whose last character is an ASCII ')' and whose opening parentheses,
        // ASCII or full-width, are odd in number is split at the middle opening one. 1 keeps what
        // is inside and 2 what comes before. An even count, or a full-width closing parenthesis,
        // leaves the text whole.
        int translate;
        // 1 speaks the user name with its dot read as a blank, so anna.example becomes "anna
        // example". It has no effect when no user name was recognised.
        int readName;
        // When on, a lowercase user name in parentheses after the display name is taken out. The
        // parenthesis only counts as a name if it opens at or before the 30th character after the
        // stamp. A colon at or before the 64th character marks the speaker. Later colons leave the
        // whole line as text with an empty speaker.
        bool displayNames;
        QString expected;
    } cases[] = {
        {"display name", Lines({"[2015/06/01 12:34]  Anna Example (anna.example): Hello"}), 0, 0,
         true, QStringLiteral("Anna Example : Hello")},
        {"user name spoken", Lines({"[2015/06/01 12:34]  Anna Example (anna.example): Hello"}), 0,
         1, true, QStringLiteral("anna example : Hello")},
        {"display names off", Lines({"[2015/06/01 12:34]  Anna Example: Hello"}), 0, 0, false,
         QStringLiteral("Anna Example : Hello")},
        {"display names off, user name spoken keeps the name",
         Lines({"[2015/06/01 12:34]  Anna Example: Hello"}), 0, 1, false,
         QStringLiteral("Anna Example : Hello")},
        {"no display name: the user name is the speaker's",
         Lines({"[2015/06/01 12:34]  (anna.example): Hello: you"}), 0, 0, true,
         QStringLiteral("anna.example : Hello: you")},
        {"no display name, user name spoken",
         Lines({"[2015/06/01 12:34]  (anna.example): Hello: you"}), 0, 1, true,
         QStringLiteral("anna example : Hello: you")},
        {"capitals in parentheses: the name before the colon",
         Lines({"[2015/06/01 12:34]  Anna (Anna.Example): Hello"}), 0, 0, true,
         QStringLiteral("Anna (Anna.Example) : Hello")},
        {"parenthesis at 31 is text",
         Lines({"[2015/06/01 12:34] 123456789012345678901234567890(anna.b): Hi"}), 0, 0, true,
         QStringLiteral("123456789012345678901234567890(anna.b) : Hi")},
        {"parenthesis at 30 is a name",
         Lines({"[2015/06/01 12:34] 12345678901234567890123456789(anna.b): Hi"}), 0, 0, true,
         QStringLiteral("12345678901234567890123456789 : Hi")},
        {"first colon at 64 is a speaker",
         QStringList{QStringLiteral("[2015/06/01 12:34] ") + QString(63, u'n') +
                     QStringLiteral(": Hi")},
         0, 0, false, QString(63, u'n') + QStringLiteral(" : Hi")},
        {"first colon at 65 is no speaker",
         QStringList{QStringLiteral("[2015/06/01 12:34] ") + QStringLiteral("nmo").repeated(21) +
                     QStringLiteral("n: Hi")},
         0, 0, false,
         QStringLiteral(" : ") + QStringLiteral("nmo").repeated(21) + QStringLiteral("n: Hi")},
        {"translated", Lines({"[2015/06/01 12:34] Anna: Hello (Bonjour)"}), 1, 0, false,
         QStringLiteral("Anna : Bonjour")},
        {"original", Lines({"[2015/06/01 12:34] Anna: Hello (Bonjour)"}), 2, 0, false,
         QStringLiteral("Anna : Hello")},
        {"the middle parenthesis splits, translated",
         Lines({"[2015/06/01 12:34] Anna: a (b) (c (d))"}), 1, 0, false,
         QStringLiteral("Anna : c (d)")},
        {"the middle parenthesis splits, original",
         Lines({"[2015/06/01 12:34] Anna: a (b) (c (d))"}), 2, 0, false,
         QStringLiteral("Anna : a (b)")},
        {"even count stays whole", Lines({"[2015/06/01 12:34] Anna: a (b)(c)"}), 1, 0, false,
         QStringLiteral("Anna : a (b)(c)")},
        {"full-width parenthesis counts", Lines({"[2015/06/01 12:34] Anna: こんにちは（Hello)"}), 1,
         0, false, QStringLiteral("Anna : Hello")},
        {"full-width closing parenthesis does not",
         Lines({"[2015/06/01 12:34] Anna: こんにちは（Hello）"}), 1, 0, false,
         S("Anna : こんにちは（Hello）")},
        {"translation with display names",
         Lines({"[2015/06/01 12:34]  Anna Example (anna.example): Hello (Bonjour)"}), 1, 0, true,
         QStringLiteral("Anna Example : Bonjour")},
        {"continuation glued without a blank",
         Lines({"[2015/06/01 12:34] Anna: first", "second", "[2015/06/01 12:35] Bob: x"}), 0, 0,
         false, QStringLiteral("Anna : firstsecond\r\nBob : x")},
        {"continuation line starting with a blank",
         Lines({"[2015/06/01 12:34] Anna: first", " second"}), 0, 0, false,
         QStringLiteral("Anna : first second")},
        {"stamps without the date start entries too",
         Lines({"[12:34] Anna: hi", "[12:35:07]  Bob Example (bob.example): yo", "more"}), 0, 0,
         true, QStringLiteral("Anna : hi\r\nBob Example : yomore")},
        {"a time alone is no stamp without its blank", Lines({"[12:34] Anna: hi", "[12:35]x"}), 0,
         0, false, QStringLiteral("Anna : hi[12:35]x")},
        {"a Forget before the first stamp is run and confirmed",
         Lines({"Forget(nothing taught)", "[2015/06/01 12:34] Anna: hi"}), 0, 0, false,
         QStringLiteral(" : I forget nothing taught.\r\nAnna : hi")},
        {"lines before the first stamp are an entry of their own",
         Lines({"tail of a message", "[2015/06/01 12:34] Anna: hi"}), 0, 0, false,
         QStringLiteral(" : tail of a message\r\nAnna : hi")},
        {"no speaker", Lines({"[2015/06/01 12:34] just text"}), 0, 0, false,
         QStringLiteral(" : just text")},
        {"nothing after the name", Lines({"[2015/06/01 12:34] Anna:   "}), 0, 0, false, QString()},
        {"empty", QStringList(), 0, 0, false, QString()},
    };
    // One options object is reused. Each case sets all three fields it varies, so nothing carries
    // over from the case before.
    SecondLifeLogOptions options;
    for (const Case& c : cases) {
        options.Translate = c.translate;
        options.ReadName = c.readName;
        options.UseDisplayNames = c.displayNames;
        EXPECT_EQ(SLLogFilter(c.lines, options, lists_, app::ChatRules()).Text, c.expected)
            << c.name;
    }
}

TEST_F(TextChatTest, SLLogFilterWithSpeakerLists) {
    // Bob's Study comes before Carl's lol in the same block, so Carl's line is already read with
    // what Bob taught.
    const QStringList block = Lines({
        "[2015/06/01 12:34]  Anna Example (anna.example): Hello",
        "[2015/06/01 12:35]  Bob (bob.resident): Study(lol=laugh)",
        "[2015/06/01 12:36]  John Doe: hi",
        "[2015/06/01 12:37] no speaker here",
        "[2015/06/01 12:38]  Carl (carl.x): lol",
        "[2015/06/01 12:39]  (dave.x): quiet: please",
    });
    SecondLifeLogOptions options;
    options.UseDisplayNames = true;
    struct Case {
        const char* name;
        QByteArray white;
        QByteArray black;
        QString expected;
    } cases[] = {
        {"no lists",
         {},
         {},
         QStringLiteral("Anna Example : Hello\r\nBob : I studyed laugh as laugh.\r\nJohn Doe : "
                        "hi\r\n : no speaker here\r\nCarl : laugh\r\ndave.x : quiet: please")},
        {"whitelist", "Anna Example\r\n", {}, QStringLiteral("Anna Example : Hello")},
        // A name from before a colon has a blank where the lists have a dot.
        {"whitelist, name before a colon", "John Doe\r\n", {}, QStringLiteral("John Doe : hi")},
        // A muted speaker still teaches; only the confirmation goes unspoken. One without a
        // display name stays muted, whatever colons their text holds.
        {"blacklist",
         {},
         "bob.resident\r\nJohn Doe\r\ndave.x\r\n",
         QStringLiteral("Anna Example : Hello\r\n : no speaker here\r\nCarl : laugh")},
    };
    for (const Case& c : cases) {
        // The learned list is emptied for each case, so finding lol at index 0 afterwards proves
        // this case's Study ran, even when Bob was muted.
        dictionary::TransLists.clear();
        LoadLists(c.white, c.black);
        EXPECT_EQ(SLLogFilter(block, options, lists_, app::ChatRules()).Text, c.expected) << c.name;
        EXPECT_EQ(dictionary::TransListIndexOf(QStringLiteral("lol")), 0) << c.name;
    }
}

// The steps on each entry, and who said it: rules that mark where they ran show the order
// (teaching commands, also for a muted speaker, then the dictionary with the speaker's name),
// and each message keeps the speaker's user name and the name it is read under.
TEST_F(TextChatTest, FiltersHandOnMessagesWithTheirSpeakers) {
    // Bob is blacklisted: his entry disappears from the text, but his Study command still reaches
    // Command.
    LoadLists({}, "bob.resident\r\n");
    QStringList commanded;
    sources::TextRules rules;
    // Command and Apply wrap their input in markers, so the expected text shows which step ran and
    // in what order. Command runs first, on the entry's text alone. Apply runs on the whole
    // "speaker : text" line.
    rules.Command = [&](const QString& text) {
        commanded.append(text);
        return QStringLiteral("[C:%1]").arg(text);
    };
    rules.Apply = [](const QString& text) { return QStringLiteral("{A:%1}").arg(text); };
    SecondLifeLogOptions options;
    options.UseDisplayNames = true;
    // ReadName 1 reads anna.example as "anna example", and that is also the SpeakerName the
    // message keeps.
    options.ReadName = 1;
    const sources::MessageBatch sl =
        SLLogFilter(Lines({"[2015/06/01 12:34]  Anna Example (anna.example): Hello", " again",
                           "[2015/06/01 12:35]  Bob (bob.resident): Study(a=b)",
                           "[2015/06/01 12:36] no speaker here"}),
                    options, lists_, rules);
    // The continuation " again" is glued to Hello before Command sees it. Bob's muted entry leaves
    // no line.
    EXPECT_EQ(sl.Text, QStringLiteral("{A:anna example : [C:Hello again]}\r\n"
                                      "{A: : [C:no speaker here]}"));
    EXPECT_EQ(commanded, QStringList({QStringLiteral("Hello again"), QStringLiteral("Study(a=b)"),
                                      QStringLiteral("no speaker here")}));

    // The timestamp filter passes the whole block, its lines joined, through Command and then
    // Apply once. Its Lines keep each line's text without markers and with no speaker.
    const sources::MessageBatch stamped =
        TimestampFilter(Lines({"[2015/06/01 12:34] one", "two"}), rules);
    // RegExFilter returns an optional, and this pattern compiles, so the result is dereferenced.
    // Only Apply runs on its text.
    const sources::MessageBatch custom = *RegExFilter(Lines({"x: one", "two"}), S("^x: "), rules);
    struct Expected {
        const char* id;
        const char* name;
        const char* text;
    };
    struct Case {
        const char* name;
        // Held by reference, because the batches above outlive the cases array.
        const sources::MessageBatch& batch;
        QString text;
        std::vector<Expected> lines;
    };
    const Case cases[] = {
        {"Second Life",
         sl,
         sl.Text,
         {{"anna.example", "anna example", "[C:Hello again]"}, {"", "", "[C:no speaker here]"}}},
        {"stamps: the block runs through both steps as one text",
         stamped,
         QStringLiteral("{A:[C:one\r\ntwo]}"),
         {{"", "", "one"}, {"", "", "two"}}},
        {"custom pattern: the dictionary only",
         custom,
         QStringLiteral("{A:one\r\ntwo}"),
         {{"", "", "one"}, {"", "", "two"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.batch.Text, c.text);
        ASSERT_EQ(c.batch.Lines.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const sources::Message& m = c.batch.Lines[i];
            // Every message from these filters is marked as coming from the chat log.
            EXPECT_EQ(m.Source, sources::SourceKind::ChatLog) << i;
            EXPECT_EQ(m.SpeakerId, QString::fromUtf8(c.lines[i].id)) << i;
            EXPECT_EQ(m.SpeakerName, QString::fromUtf8(c.lines[i].name)) << i;
            EXPECT_EQ(m.Text, QString::fromUtf8(c.lines[i].text)) << i;
        }
    }
}

// Every match of the pattern is removed from each line, all of them, as x+ shows. Lines left empty
// are dropped, nothing is trimmed, and the rest are joined by CR LF. An empty pattern or one that
// does not compile returns nullopt.
TEST_F(TextChatTest, RegExFilter) {
    struct Case {
        const char* name;
        QStringList lines;
        const char* pattern;
        std::optional<QString> expected;
    } cases[] = {
        {"up to the first colon", Lines({"Anna: a: b", "Bob: c", "no colon"}),
         "^.*?: ", QStringLiteral("a: b\r\nc\r\nno colon")},
        {"teaching commands are spoken, not executed", Lines({"Study(a=b)"}), "^x",
         QStringLiteral("Study(a=b)")},
        {"lines left empty go, blanks are kept", Lines({"  xx  ", "xx", ""}), "x+",
         QStringLiteral("    ")},
        {"case-sensitive", Lines({"ABC abc"}), "abc", QStringLiteral("ABC ")},
        {"empty pattern skips the block", Lines({"text"}), "", std::nullopt},
        {"pattern that does not compile skips the block", Lines({"text"}), "(", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<sources::MessageBatch> r =
            RegExFilter(c.lines, S(c.pattern), app::ChatRules());
        EXPECT_EQ(r ? std::optional<QString>(r->Text) : std::nullopt, c.expected) << c.name;
    }
    // Study(a=b) was only spoken as text, so nothing was learned under a and the index is -1.
    EXPECT_EQ(dictionary::TransListIndexOf(QStringLiteral("a")), -1);
}

// Reads from real files as the folder watch reports them.
TEST_F(TextChatTest, TextChatRead) {
    // Each case writes the whole file, then reads from old. Next is where the following read
    // should start, and nullopt when nothing could be read. For example, "appended line" has two
    // lines of 24 bytes (22 characters plus CR LF), so reading from 24 takes the second and
    // returns 48.
    const QString file = Path(QStringLiteral("chat.txt"));
    const QByteArray a = "\xE3\x81\x82";
    struct Case {
        const char* name;
        QByteArray content;  // the whole file
        // Byte offset to start from. -1 reads from the file's start, mark included. An offset at
        // or past the end reads nothing and comes back unchanged, even past the end of a shrunk
        // file.
        qint64 old;
        int enc;
        // Filter kind: 0 removes timestamps, 1 is the speaker-aware log filter and 2 the custom
        // pattern.
        int kind;
        // "(?!)" never matches, so kind 2 leaves lines as they are. The encoding cases use it to
        // see the decoded text alone.
        const char* regEx;
        QString shown;
        std::optional<qint64> next;
    } cases[] = {
        {"appended line", "[2015/06/01 12:34] old\r\n[2015/06/01 12:35] new\r\n", 24, 0, 0, "",
         QStringLiteral("new"), 48},
        {"from -1 reads the whole file", "\xEF\xBB\xBF[2015/06/01 12:34] a\r\nb\r\n", -1, 0, 0, "",
         QStringLiteral("a\r\nb"), 28},
        {"old at the end reads nothing", "abc", 3, 0, 0, "", QString(), 3},
        {"old beyond a shrunk file reads nothing", "abc", 10, 0, 0, "", QString(), 10},
        {"only line breaks", "x\r\n\r\n\n", 1, 0, 0, "", QString(), 6},
        {"a line that is not UTF-8: read as CP1252",
         "ab\xFF"
         "cd\r\n",
         0, 0, 0, "", S("abÿcd"), 7},
        {"a Latin-1 line takes no neighbour with it",
         "[2015/06/01 12:34] Ann: one\n[2015/06/01 12:35] Eve: caf\xE9\n"
         "[2015/06/01 12:36] Bob: three\n",
         0, 0, 1, "", S("Ann : one\r\nEve : café\r\nBob : three"), 87},
        {"UTF-16 setting", QByteArray("\xFF\xFEh\0i\0\n\0", 8), 0, 2, 2, "(?!)",
         QStringLiteral("hi"), 8},
        {"CP1252 setting", "caf\xE9\n", 0, 3, 2, "(?!)", S("café"), 5},
        {"unknown encoding reads nothing", "abc", 0, 5, 0, "", QString(), std::nullopt},
        {"Second Life kind", "[2015/06/01 12:34]  Anna Example: Hi\n", 0, 0, 1, "",
         QStringLiteral("Anna Example : Hi"), 37},
        {"custom kind", "Anna: Hi\n", 0, 0, 2, "^.*?: ", QStringLiteral("Hi"), 9},
        {"custom kind, pattern that does not compile", "Anna: Hi\n", 0, 0, 2, "([", QString(), 9},
        {"custom kind, empty pattern", "Anna: Hi\n", 0, 0, 2, "", QString(), 9},
    };
    for (const Case& c : cases) {
        Write(QStringLiteral("chat.txt"), c.content);
        TextChat chat;
        spoken_.clear();
        const TextChatReadResult result =
            chat.TextChatRead(file, c.old, c.enc, c.kind, S(c.regEx), app::ChatRules(), Recorder());
        EXPECT_EQ(result.Text, c.shown) << c.name;
        EXPECT_EQ(result.Next, c.next) << c.name;
        // What is spoken is exactly what is returned, in one batch. Nothing is spoken when the
        // result is empty.
        EXPECT_EQ(spoken_, c.shown.isEmpty() ? QStringList() : QStringList{c.shown}) << c.name;
    }
}

// A missing file gives nullopt and speaks nothing. A file whose name without its extension is in
// BlackFiles.txt, ignoring case, is never read. A block larger than kMaxChatBlockBytes is refused
// with one line that is returned but not spoken, and Next jumps past it.
TEST_F(TextChatTest, TextChatReadSkipsAndRefuses) {
    TextChat chat;
    // A file that cannot be opened: skipped, nothing spoken, no error.
    const TextChatReadResult missing = chat.TextChatRead(Path(QStringLiteral("gone.txt")), 0, 0, 0,
                                                         QString(), app::ChatRules(), Recorder());
    EXPECT_EQ(missing.Text, QString());
    EXPECT_EQ(missing.Next, std::nullopt);

    // A file named in BlackFiles.txt is never read.
    Write(QStringLiteral("BlackFiles.txt"), kFileHeader + "Anna_Example\r\n");
    // chat.Lists keeps the file list loaded here for all the reads below.
    chat.Lists.FileListLoad();
    Write(QStringLiteral("anna_example.txt"), "secret\r\n");
    Write(QStringLiteral("ANNA_EXAMPLE.log"), "secret\r\n");
    Write(QStringLiteral("other.txt"), "open\r\n");
    for (const char* name : {"anna_example.txt", "ANNA_EXAMPLE.log"}) {
        const TextChatReadResult ignored = chat.TextChatRead(
            Path(QString::fromLatin1(name)), 0, 0, 0, QString(), app::ChatRules(), Recorder());
        EXPECT_EQ(ignored.Text, QString()) << name;
        EXPECT_EQ(ignored.Next, std::nullopt) << name;
    }
    EXPECT_EQ(chat.TextChatRead(Path(QStringLiteral("other.txt")), 0, 0, 0, QString(),
                                app::ChatRules(), Recorder())
                  .Text,
              QStringLiteral("open"));

    // A block beyond the limit is refused with one line and not read again.
    QFile big(Path(QStringLiteral("big.txt")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // resize fills the file with zero bytes. Reading from 50 still leaves 50 bytes more than
    // kMaxChatBlockBytes.
    ASSERT_TRUE(big.resize(kMaxChatBlockBytes + 100));
    big.close();
    spoken_.clear();
    const TextChatReadResult refused =
        chat.TextChatRead(big.fileName(), 50, 0, 0, QString(), app::ChatRules(), Recorder());
    EXPECT_EQ(refused.Text,
              QStringLiteral("big.txt: 1.0 MB appended at once, too much to read aloud; skipped."));
    EXPECT_EQ(refused.Next, kMaxChatBlockBytes + 100);
    // The refusal comes back in Text but is never handed to the speaker.
    EXPECT_TRUE(spoken_.isEmpty());
}

// Given the watch's descriptor and end, the read takes its bytes from that file (renamed away
// and replaced under its name here) and stops at the end (a line written after the watch
// measured the file is left for the next read); the name still chooses the lists.
TEST_F(TextChatTest, TextChatReadFromTheWatchedFile) {
    const QString file = Path(QStringLiteral("chat.txt"));
    Write(QStringLiteral("chat.txt"), "[2015/06/01 12:34] old\n[2015/06/01 12:35] late\n");
    // Keeps a descriptor open on the original file across the rename, the way the watch holds it.
    // The new chat.txt has different bytes, so any text read from it would show.
    const common::Fd rotated(common::OpenForReading(file));
    ASSERT_TRUE(rotated.valid());
    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".1")));
    Write(QStringLiteral("chat.txt"), "[2015/06/01 12:36] new log\n");
    {
        // Appended to the renamed file after the end was measured, standing for a line the writer
        // adds later.
        QFile more(file + QStringLiteral(".1"));
        ASSERT_TRUE(more.open(QIODevice::Append));
        more.write("[2015/06/01 12:37] after the measure\n");
    }
    struct Case {
        const char* name;
        // The descriptor and the end the watch measured; -1 reads to the file's current end.
        ReadSource source;
        QString shown;
        std::optional<qint64> next;
    } cases[] = {
        {"up to the end measured", {rotated.get(), 47}, QStringLiteral("late"), 47},
        {"the end beyond the file",
         {rotated.get(), 1000},
         QStringLiteral("late\r\nafter the measure"),
         84},
        {"no end: to the file's end",
         {rotated.get(), -1},
         QStringLiteral("late\r\nafter the measure"),
         84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextChat chat;
        spoken_.clear();
        // Starts at 23, just past the 22-byte "old" line and its LF. The name passed is still
        // chat.txt, but the bytes come from the descriptor.
        const TextChatReadResult result = chat.TextChatRead(
            file, 23, 0, 0, QString(), app::ChatRules(), Recorder(), false, c.source);
        EXPECT_EQ(result.Text, c.shown);
        EXPECT_EQ(result.Next, c.next);
    }
    // The lists go by the log's name, not by where its bytes come from.
    Write(QStringLiteral("BlackFiles.txt"), kFileHeader + "chat\r\n");
    TextChat chat;
    chat.Lists.FileListLoad();
    EXPECT_EQ(chat.TextChatRead(file, 23, 0, 0, QString(), app::ChatRules(), Recorder(), false,
                                {rotated.get(), -1})
                  .Text,
              QString());
}

// A line the writer has not finished waits for its line end (for the Second Life filter with
// the rest of its entry, so the speaker stays with it); read whole, it is taken as it stands.
// The encoding a file starts with holds for everything appended to it.
TEST_F(TextChatTest, TextChatReadHoldsUnfinishedLines) {
    const QString file = Path(QStringLiteral("chat.txt"));
    const QByteArray a = "\xE3\x81\x82";
    // Spreads ASCII text into two-byte units in either byte order.
    const auto utf16 = [](const char* text, bool bigEndian) {
        QByteArray bytes;
        for (const char* c = text; *c; ++c) {
            bytes += bigEndian ? QByteArray(1, '\0') + *c : QByteArray(1, *c) + '\0';
        }
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray content;
        qint64 old;
        int enc;
        int kind;
        // true reads the block as it stands, so a last line without its line end is taken too. A
        // cut character still waits: in "read whole: a cut character waits", Next is 25, one short
        // of the file's 26 bytes.
        bool whole;
        QString shown;
        // The end of the last finished line. For example, 22 after "[2015/06/01 12:34] a\r\n", so
        // the unfinished b line is read again next time.
        qint64 next;
    } cases[] = {
        {"finished lines now, the unfinished one later",
         "[2015/06/01 12:34] a\r\n[2015/06/01 12:35] b", 0, 0, 0, false, QStringLiteral("a"), 22},
        {"only an unfinished line", "[2015/06/01 12:34] half", 0, 0, 0, false, QString(), 0},
        {"read whole", "[2015/06/01 12:34] a\r\n[2015/06/01 12:35] b", 0, 0, 0, true,
         QStringLiteral("a\r\nb"), 42},
        {"a CR at the end ends the line", "x\r", 0, 0, 2, false, QStringLiteral("x"), 2},
        {"Second Life: the entry waits with its unfinished line",
         "[2015/06/01 12:34] Anna: a\n[2015/06/01 12:35] Bob: b\ncont", 0, 0, 1, false,
         QStringLiteral("Anna : a"), 27},
        {"Second Life: an entry begun in an earlier block", "cont\nmore", 0, 0, 1, false,
         QStringLiteral(" : cont"), 5},
        {"Second Life: an unfinished stamped line", "[2015/06/01 12:34] Anna: a\n[12:35] Bo", 0, 0,
         1, false, QStringLiteral("Anna : a"), 27},
        {"read whole: a cut character waits", "x\r\n[2015/06/01 12:34] " + a + a.left(1), 3, 0, 0,
         true, S("あ"), 25},
        {"UTF-16 LE: appended text", "\xFF\xFE" + utf16("a\r\nb\r\n", false), 8, 1, 2, false,
         QStringLiteral("b"), 14},
        {"UTF-16 BE: appended text", "\xFE\xFF" + utf16("a\r\nb\r\n", true), 8, 1, 2, false,
         QStringLiteral("b"), 14},
        {"UTF-16: an unfinished line and an odd byte wait",
         "\xFF\xFE" + utf16("a\r\nbc", false) + "d", 2, 1, 2, false, QStringLiteral("a"), 8},
        {"UTF-8 by its mark: appended text",
         "\xEF\xBB\xBF"
         "a\r\n"
         "caf\xC3\xA9\r\n",
         6, 1, 2, false, S("café"), 13},
    };
    for (const Case& c : cases) {
        Write(QStringLiteral("chat.txt"), c.content);
        TextChat chat;
        const TextChatReadResult result =
            chat.TextChatRead(file, c.old, c.enc, c.kind, QStringLiteral("(?!)"), app::ChatRules(),
                              Recorder(), c.whole);
        EXPECT_EQ(result.Text, c.shown) << c.name;
        EXPECT_EQ(result.Next, c.next) << c.name;
    }
}

// A writer caught between the bytes of a character: the line waits and is spoken whole when
// the writer has finished it. Bytes that turn out to be no UTF-8 character (a character the
// writer never finished, a Latin-1 letter at the end of a line that is ended only when the
// next one begins) make their line read as CP1252, and nothing of it is dropped.
TEST_F(TextChatTest, CutCharacterIsReadWithTheNextChange) {
    const QString file = Path(QStringLiteral("chat.txt"));
    const QByteArray line =
        "[2015/06/01 12:34]  Anna Example (anna.example): "
        "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\n";
    // The cut falls one byte into a three-byte character, so the first write ends mid-character.
    const qsizetype cut = line.indexOf("\xE3\x82") + 1;
    TextChat chat;
    chat.SLLogOptions.UseDisplayNames = true;
    Write(QStringLiteral("chat.txt"), line.left(cut));
    const TextChatReadResult first =
        chat.TextChatRead(file, 0, 0, 1, QString(), app::ChatRules(), Recorder());
    EXPECT_EQ(first.Text, QString());
    // Nothing was finished, so Next stays 0 and the second read starts again at the line's
    // beginning.
    ASSERT_EQ(first.Next, 0);
    // append is true, so the rest of the line lands after the cut bytes.
    Write(QStringLiteral("chat.txt"), line.mid(cut), true);
    const TextChatReadResult second =
        chat.TextChatRead(file, *first.Next, 0, 1, QString(), app::ChatRules(), Recorder());
    EXPECT_EQ(second.Text, S("Anna Example : こんにちは"));
    // The whole line is now consumed, so Next equals its size.
    EXPECT_EQ(second.Next, line.size());

    struct Case {
        const char* name;
        QByteArray written;
        bool wholeFirst;  // the first read took the line as it stood (quiet time)
        QByteArray appended;
        QString shown;
    } cases[] = {
        {"never finished, within a held line", "[2015/06/01 12:34] Anna: ab\xE3\x82", false, "xy\n",
         S("Anna : abã‚xy")},
        {"never finished, after a line read whole", "[2015/06/01 12:34] Anna: ab\xE3\x82", true,
         "xy\n", S(" : ã‚xy")},
        {"a Latin-1 line ended when the next begins", "[2015/06/01 12:34] Eve: caf\xE9", false,
         "\n[2015/06/01 12:35] Bob: hi\n", S("Eve : café\r\nBob : hi")},
    };
    for (const Case& c : cases) {
        TextChat fresh;
        Write(QStringLiteral("chat.txt"), c.written);
        const TextChatReadResult held = fresh.TextChatRead(
            file, 0, 0, 1, QString(), app::ChatRules(), Recorder(), c.wholeFirst);
        // Whatever the first read took, it must return an offset for the next read to continue
        // from.
        ASSERT_TRUE(held.Next) << c.name;
        Write(QStringLiteral("chat.txt"), c.appended, true);
        const TextChatReadResult rest =
            fresh.TextChatRead(file, *held.Next, 0, 1, QString(), app::ChatRules(), Recorder());
        EXPECT_EQ(rest.Text, c.shown) << c.name;
        // The second read ends at the file's end, so nothing is lost between the two reads.
        EXPECT_EQ(rest.Next, c.written.size() + c.appended.size()) << c.name;
    }
    // A line with an invalid byte of its own is read as CP1252 too.
    TextChat strict;
    // A stray byte pair inside one write is read as CP1252 at once, with no waiting.
    Write(QStringLiteral("chat.txt"), "[2015/06/01 12:34] Anna: ab\xE3\x82xy\n");
    EXPECT_EQ(strict.TextChatRead(file, 0, 0, 1, QString(), app::ChatRules(), Recorder()).Text,
              S("Anna : abã‚xy"));
}

// Speaking can run a nested event loop in which another change arrives: that read leaves
// the bytes for later instead of interleaving with the running one.
TEST_F(TextChatTest, ReadStartedWhileSpeakingWaits) {
    Write(QStringLiteral("a.txt"), "first\n");
    Write(QStringLiteral("b.txt"), "second\n");
    TextChat chat;
    std::optional<TextChatReadResult> inner;
    const TextChatReadResult outer =
        chat.TextChatRead(Path(QStringLiteral("a.txt")), 0, 0, 0, QString(), app::ChatRules(),
                          [&](const sources::MessageBatch& batch) {
                              // Runs inside the speaker while the outer read is still under way.
                              // It must return at once, speak nothing and leave Next at 2.
                              inner = chat.TextChatRead(Path(QStringLiteral("b.txt")), 2, 0, 0,
                                                        QString(), app::ChatRules(), Recorder());
                              return batch.Text;
                          });
    EXPECT_EQ(outer.Text, QStringLiteral("first"));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->Text, QString());
    // Next unchanged means the bytes from 2 on are still there for a later read, which returns
    // "cond".
    EXPECT_EQ(inner->Next, 2);
    EXPECT_TRUE(spoken_.isEmpty());
    // Afterwards the same bytes are read as usual.
    EXPECT_EQ(chat.TextChatRead(Path(QStringLiteral("b.txt")), 2, 0, 0, QString(), app::ChatRules(),
                                Recorder())
                  .Text,
              QStringLiteral("cond"));
}

// A block the rules or the voice fail on is told to OnError with the log's name and the
// reason, and the failure goes on to the watch, which skips that change.
TEST_F(TextChatTest, AFailedBlockIsToldAndThrownOn) {
    Write(QStringLiteral("chat.txt"), "hello\n");
    TextChat chat;
    QStringList told;
    // OnError gets one line naming the file and giving the exception's message.
    chat.OnError = [&](const QString& text) { told.append(text); };
    // Throws from inside the speaker, standing for a voice that fails mid-block.
    const sources::BatchSpeaker failing = [](const sources::MessageBatch&) -> QString {
        throw std::runtime_error("device gone");
    };
    EXPECT_THROW(chat.TextChatRead(Path(QStringLiteral("chat.txt")), 0, 0, 0, QString(),
                                   app::ChatRules(), failing),
                 std::runtime_error);
    EXPECT_EQ(told, QStringList({QStringLiteral(
                        "chat.txt: what was appended could not be read aloud (device gone); "
                        "skipped.")}));
    // The reader is not left busy: the next read goes through.
    EXPECT_EQ(chat.TextChatRead(Path(QStringLiteral("chat.txt")), 0, 0, 0, QString(),
                                app::ChatRules(), Recorder())
                  .Text,
              QStringLiteral("hello"));
}

TEST_F(TextChatTest, TextChatStart) {
    // A settings file with UseDisplayNames 0 in a viewer's user_settings folder under the app-data
    // path. Viewer 2 reads it; viewer 0 finds no settings and shows display names.
    Write(QStringLiteral(".firestorm_x64/user_settings/settings.xml"),
          "<llsd><map><key>UseDisplayNames</key><map><key>Value</key><integer>0</integer>"
          "</map></map></llsd>");
    Write(QStringLiteral("BlackList.txt"), kUserHeader + "anna.example\r\n");
    Write(QStringLiteral("BlackFiles.txt"), kFileHeader + "im\r\n");
    struct Case {
        const char* name;
        int viewer;
        const char* avatar;
        bool displayNames;
        QString warning;
    } cases[] = {
        {"own name blacklisted", 2, "anna_example", false,
         QStringLiteral(
             "KOEMORI doesn't speak your message becasue your name is in the Blacklist.")},
        {"someone else", 2, "bob_resident", false, QString()},
        {"viewer without settings shows display names", 0, "bob_resident", true, QString()},
        {"no viewer: no display names, no warning", -1, "anna_example", false, QString()},
    };
    for (const Case& c : cases) {
        TextChat chat;
        // Starts opposite to the expected value, so each case proves TextChatStart set it.
        chat.SLLogOptions.UseDisplayNames = !c.displayNames;
        spoken_.clear();
        // TextChatStart loads both lists and returns the warning for the avatar, speaking it when
        // there is one. With viewer -1 it gives no warning even for a blacklisted name.
        EXPECT_EQ(chat.TextChatStart(c.viewer, QString::fromLatin1(c.avatar), Recorder()),
                  c.warning)
            << c.name;
        EXPECT_EQ(spoken_, c.warning.isEmpty() ? QStringList() : QStringList{c.warning}) << c.name;
        EXPECT_EQ(chat.SLLogOptions.UseDisplayNames, c.displayNames) << c.name;
        // Both lists are loaded in every case, even when there is no viewer.
        EXPECT_TRUE(chat.Lists.UserMuted(QStringLiteral("anna.example"))) << c.name;
        EXPECT_TRUE(chat.Lists.FileIgnored(QStringLiteral("im"))) << c.name;
    }

    // A list that is there but broken stops the Start with an error.
    Write(QStringLiteral("BlackList.txt"), kUserHeader + "\xFF\r\n");
    TextChat chat;
    // \xFF is not valid UTF-8, so loading BlackList.txt throws, and the exception leaves
    // TextChatStart.
    EXPECT_THROW(chat.TextChatStart(0, QString(), Recorder()), std::runtime_error);
}

}  // namespace
