#include "dictionary/Dictionary.h"
#include "platform/Environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <random>
#include <utility>
#include <stdexcept>

#include "../support/ChildProcess.h"
#include "common/ListFile.h"
#include "platform/Folders.h"

namespace dictionary {
// Lets a failing comparison show the entries.
void PrintTo(const TTransList& e, std::ostream* os) {
    *os << "{" << e.src.toStdString() << " -> " << e.dst.toStdString() << "}";
}
}  // namespace dictionary

namespace {

using dictionary::TransApply;
using dictionary::TransLists;
using dictionary::TTransList;
using dictionary::TTransLists;

const QByteArray kHeader = "# MIRUKA WORKS KOEMORI Dictionary Format V 1.0";

QString S(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The confirmations as these tests word them: the dictionary says whatever its caller gives.
QString SaidStudied(const QString& word, const QString& reading) {
    return QStringLiteral("Learnt ") + word + QStringLiteral(" as ") + reading + u'.';
}
QString SaidForgot(const QString& word) {
    return QStringLiteral("Forgot ") + word + u'.';
}
QString TransCommand(const QString& text) {
    return dictionary::TransCommand(text, {SaidStudied, SaidForgot});
}

// Every test gets an empty dictionary and a program folder of its own.
class DictionaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        system_->ProgramFolder = dir_.path();
        TransLists.clear();
    }
    void TearDown() override {
        // Nothing taught here may reach the file after the folder is gone.
        Flushed();
        TransLists.clear();
    }

    // Whether the file could be written with everything taught so far.
    static bool Flushed() {
        try {
            dictionary::TransListFlush();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    QString FilePath() const { return dir_.filePath(QStringLiteral("Dictionary.txt")); }

    void WriteFile(const QByteArray& bytes) {
        QFile file(FilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray ReadFile() {
        Flushed();
        QFile file(FilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The entries that the file holds now, as the next start would load them.
    TTransLists Reloaded() {
        // What was taught reaches the file before the entries are emptied here by hand.
        Flushed();
        const TTransLists kept = TransLists;
        TransLists.clear();
        dictionary::TransListLoad();
        TTransLists loaded = TransLists;
        TransLists = kept;
        return loaded;
    }

    platform::EnvironmentGuard system_;
    QTemporaryDir dir_;
};

TEST_F(DictionaryTest, FileNameIsInTheProgramFolder) {
    EXPECT_EQ(dictionary::TransListFileName(), FilePath());
}

TEST_F(DictionaryTest, Commands) {
    enum Kind { Studied, Forgot, Plain };
    struct Case {
        const char* name;
        TTransLists before;
        QString text;
        Kind kind;
        QString word, reading;  // the confirmation's arguments, or the expected plain result
        TTransLists after;      // in memory and, when it changed, in the file
    };
    const TTransLists ab = {{S("a"), S("b")}, {S("c"), S("d")}};
    const Case cases[] = {
        {"study adds an entry",
         {},
         S("Study(abc=エービーシー)"),
         Studied,
         S("abc"),
         S("エービーシー"),
         {{S("abc"), S("エービーシー")}}},
        {"trimmed first, full-width brackets and equals sign",
         {},
         S("  study（word＝reading）  "),
         Studied,
         S("word"),
         S("reading"),
         {{S("word"), S("reading")}}},
        {"brackets mixed, japanese keyword",
         {},
         S("\t教育(単語＝たんご）\r\n"),
         Studied,
         S("単語"),
         S("たんご"),
         {{S("単語"), S("たんご")}}},
        {"word and reading trimmed",
         {},
         S("Study( word = reading )"),
         Studied,
         S("word"),
         S("reading"),
         {{S("word"), S("reading")}}},
        {"word is greedy up to the last equals sign",
         {},
         S("Study(a=b＝c)"),
         Studied,
         S("a=b"),
         S("c"),
         {{S("a=b"), S("c")}}},
        {"empty reading confirmed empty, stored as hyphen",
         {},
         S("Study(word=)"),
         Studied,
         S("word"),
         QString(),
         {{S("word"), S("-")}}},
        {"empty word is stored",
         {},
         S("Study(=x)"),
         Studied,
         QString(),
         S("x"),
         {{QString(), S("x")}}},
        {"keyword in capitals is no command",
         {},
         S(" STUDY(a=b) "),
         Plain,
         S("STUDY(a=b)"),
         QString(),
         {}},
        {"blank before the bracket is no command",
         {},
         S("Study (a=b)"),
         Plain,
         S("Study (a=b)"),
         QString(),
         {}},
        {"text after the bracket is no command",
         {},
         S("Study(a=b)!"),
         Plain,
         S("Study(a=b)!"),
         QString(),
         {}},
        {"two lines are never a command",
         {},
         S("Study(a=b)\r\nStudy(c=d)"),
         Plain,
         S("Study(a=b)\r\nStudy(c=d)"),
         QString(),
         {}},
        {"a line break inside is never a command",
         {},
         S("Study(a\u2028=b)"),
         Plain,
         S("Study(a\u2028=b)"),
         QString(),
         {}},
        {"plain text is trimmed up to U+0020 only", ab, S("\t hello\u3000 \r\n"), Plain,
         S("hello\u3000"), QString(), ab},
        {"forget removes the entry",
         ab,
         S("Forget( a )"),
         Forgot,
         S("a"),
         QString(),
         {{S("c"), S("d")}}},
        {"forget with japanese keyword and full-width brackets",
         ab,
         S("忘却（c）"),
         Forgot,
         S("c"),
         QString(),
         {{S("a"), S("b")}}},
        {"forget of an unknown word still confirms", ab, S("forget(unknown)"), Forgot, S("unknown"),
         QString(), ab},
        {"forget keyword in capitals is no command", ab, S("FORGET(a)"), Plain, S("FORGET(a)"),
         QString(), ab},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(FilePath());
        TransLists = c.before;
        const QString result = TransCommand(c.text);
        switch (c.kind) {
            case Studied:
                EXPECT_EQ(result, SaidStudied(c.word, c.reading));
                break;
            case Forgot:
                EXPECT_EQ(result, SaidForgot(c.word));
                break;
            case Plain:
                EXPECT_EQ(result, c.word);
                break;
        }
        EXPECT_EQ(TransLists, c.after);
        if (c.after == c.before) {
            EXPECT_TRUE(Flushed());
            EXPECT_FALSE(QFile::exists(FilePath())) << "nothing changed, so nothing is written";
        } else if (c.after.front().src.isEmpty()) {
            EXPECT_TRUE(Reloaded().empty()) << "an empty word is skipped at the next load";
        } else {
            EXPECT_EQ(Reloaded(), c.after);
        }
    }
}

TEST_F(DictionaryTest, ReteachingMovesTheEntryToTheEnd) {
    TransCommand(S("Study(a=1)"));
    TransCommand(S("Study(b=2)"));
    TransCommand(S("Study(a=3)"));
    const TTransLists expected = {{S("b"), S("2")}, {S("a"), S("3")}};
    EXPECT_EQ(TransLists, expected);
    EXPECT_EQ(Reloaded(), expected);
    EXPECT_EQ(dictionary::TransListIndexOf(S("a")), 1);
    EXPECT_EQ(dictionary::TransListIndexOf(S("A")), -1);

    // The word may be passed straight from the entry that teaching erases.
    EXPECT_TRUE(dictionary::TransListAdd(TransLists.front().src, S("4")));
    const TTransLists moved = {{S("a"), S("3")}, {S("b"), S("4")}};
    EXPECT_EQ(TransLists, moved);
}

TEST_F(DictionaryTest, StudiedWordRewritesLaterTextAndItsOwnConfirmation) {
    const QString confirmation = TransApply(TransCommand(S("Study(abc=エービーシー)")));
    EXPECT_EQ(confirmation, TransApply(SaidStudied(S("abc"), S("エービーシー"))));
    EXPECT_FALSE(confirmation.contains(S("abc")));
    EXPECT_EQ(TransApply(S("abc, abcabc")), S("エービーシー, エービーシーエービーシー"));
}

TEST_F(DictionaryTest, Apply) {
    struct Case {
        const char* name;
        TTransLists entries;
        QString text, expected;
    };
    const Case cases[] = {
        {"each entry sees the output of the earlier ones",
         {{S("a"), S("b")}, {S("b"), S("c")}},
         S("a"),
         S("c")},
        {"taught the other way round", {{S("b"), S("c")}, {S("a"), S("b")}}, S("a"), S("b")},
        {"dot replaces every character but line breaks",
         {{S("."), S("x")}},
         S("ab\r\nc\u2028d"),
         S("xx\r\nx\u2028x")},
        {"a replacement is seen by later plain words",
         {{S("ab"), S("cd")}, {S("xc"), S("1")}, {S("d!"), S("2")}, {S("1"), S("one")}},
         S("xab!"),
         S("one2")},
        {"a pair that appears only once a word is replaced",
         {{S("b"), S("z")}, {S("az"), S("ok")}},
         S("ab"),
         S("ok")},
        {"plain word with characters outside the BMP",
         {{S("x😀"), S("smile")}},
         S("ax😀b😀"),
         S("asmileb😀")},
        {"brackets that close nothing are plain characters",
         {{S("a]}"), S("x")}},
         S("[a]}"),
         S("[x")},
        {"each special character makes a pattern, not a plain string",
         {{S("^q"), S("Q")},
          {S("r|s"), S("S")},
          {S("[t]"), S("T")},
          {S("uv?"), S("U")},
          {S("wx*"), S("W")},
          {S("y{1}"), S("Y")},
          {S("z$"), S("Z")},
          {S("\\d"), S("D")},
          {S("(k)"), S("K")},
          {S("m."), S("M")},
          {S("n+"), S("N")}},
         S("q s t u w y 1 k mo nz"),
         S("Q S T U W Y D K M NZ")},
        {"a run is replaced as a whole", {{S("x+"), S("y")}}, S("axxxbxc"), S("aybyc")},
        {"dollar group reference",
         {{S("(\\d+)円"), S("$1 yen")}},
         S("100円と5円"),
         S("100 yenと5 yen")},
        {"backslash group references",
         {{S("(\\w+)@(\\w+)"), S("\\2 at \\1")}},
         S("bob@home"),
         S("home at bob")},
        {"case-sensitive", {{S("abc"), S("X")}}, S("ABC abc"), S("ABC X")},
        {"no unicode property classes", {{S("\\w+"), S("W")}}, S("abc漢字"), S("W漢字")},
        {"an empty word never matches", {{QString(), S("x")}}, S("abc"), S("abc")},
        {"a word that does not compile is skipped",
         {{S("a"), S("1")}, {S("a(=b"), S("X")}, {S("b"), S("2")}},
         S("a(=b"),
         S("1(=2")},
        {"a word with a lone surrogate is skipped",
         {{QString(QChar(0xD800)), S("X")}, {S("b"), S("2")}},
         S("b"),
         S("2")},
        {"a catastrophic word leaves the line unchanged, others apply",
         {{S("(a+)+$"), S("X")}, {S("ok"), S("OK")}},
         QString(40, u'a') + S("b ok"),
         QString(40, u'a') + S("b OK")},
        // This word reaches "y" after some 65,000 steps, which would be well within the
        // engine's default limit; the word's own limit stops it first.
        {"the match limit binds long before the engine's default",
         {{S("(a+)+b|y"), S("Y")}, {S("z"), S("Z")}},
         QString(15, u'a') + S("y z"),
         QString(15, u'a') + S("y Z")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransLists = c.entries;
        EXPECT_EQ(TransApply(c.text), c.expected);
        EXPECT_EQ(TransApply(c.text), c.expected) << "second time, from the compiled patterns";
    }
}

// A word's replacement may make the line at most max(floor, factor × given length) long; a word
// that would pass it leaves the line as it is, and later words go on from there.
TEST_F(DictionaryTest, LineGrowthIsBounded) {
    using dictionary::kLineGrowthFactor;
    using dictionary::kLineGrowthFloor;
    const qsizetype longLine = kLineGrowthFloor / 2;  // its own limit is above the floor
    const qsizetype floorCopies = kLineGrowthFloor / 10;
    struct Case {
        const char* name;
        TTransLists entries;
        QString text, expected;
    };
    const Case cases[] = {
        {"fifty copies of every character, four times over",
         {{S("."), S("$0").repeated(50)},
          {S("."), S("$0").repeated(50)},
          {S("."), S("$0").repeated(50)},
          {S("."), S("$0").repeated(50)}},
         QString(100, u'x'),
         QString(5000, u'x')},
        {"up to the floor on a short line",
         {{S("a"), S("b").repeated(floorCopies)}},
         QString(10, u'a'),
         QString(10 * floorCopies, u'b')},
        {"one copy more passes the floor",
         {{S("a"), S("b").repeated(floorCopies + 1)}, {S("a"), S("c")}},
         QString(10, u'a'),
         QString(10, u'c')},
        {"a long line may grow by the factor",
         {{S("x+"), S("$0").repeated(kLineGrowthFactor)}},
         QString(longLine, u'x'),
         QString(longLine * kLineGrowthFactor, u'x')},
        {"but not past it; later words go on",
         {{S("x+"), S("$0").repeated(kLineGrowthFactor)}, {S("x+"), S("$0$0")}, {S("x+"), S("y")}},
         QString(longLine, u'x'),
         S("y")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransLists = c.entries;
        const QString result = TransApply(c.text);
        EXPECT_LE(result.size(), dictionary::LineLengthLimit(c.text.size()));
        EXPECT_EQ(result.size(), c.expected.size());
        EXPECT_EQ(result, c.expected);
    }
}

// Words taught to backtrack or rescan spend the line's work budget; the line then goes out as
// it is, never with part of one word's replacements, and the same words still apply on lines
// where they cost little. The time bound only catches the freeze these lines once caused
// (20 s and more).
TEST_F(DictionaryTest, HostileWordsSpendTheLineBudgetNotTheWindow) {
    TTransLists fifty;
    for (int i = 0; i < 50; ++i)
        fifty.push_back({QStringLiteral("a{1,1000}a{1,1000}b(?#%1)").arg(i), S("X")});
    fifty.push_back({S("ok"), S("OK")});
    struct Case {
        const char* name;
        TTransLists entries;
        QString line, expected;
    };
    const Case cases[] = {
        {"a lookahead that rescans the line at every match",
         {{S("a(?=.*!)"), S("b")}, {S("!"), S("?")}},
         QString(99999, u'a') + u'!',
         QString(99999, u'a') + u'!'},
        {"the same words on a short line",
         {{S("a(?=.*!)"), S("b")}, {S("!"), S("?")}},
         QString(999, u'a') + u'!',
         QString(999, u'b') + u'?'},
        {"fifty words that backtrack within single-character repeats", fifty,
         QString(4094, u'a') + S("!b ok"), QString(4094, u'a') + S("!b ok")},
        {"the same words on a short line", fifty, S("aab ok"), S("X OK")},
        {"an ordinary word on a long line",
         {{S("(.+)さん"), S("$1様")}, {S("x"), S("y")}},
         QString(16000, u'x') + S("さん"),
         QString(16000, u'y') + S("様")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransLists = c.entries;
        QElapsedTimer timer;
        timer.start();
        const QString result = TransApply(c.line);
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_EQ(result.size(), c.expected.size());
        EXPECT_TRUE(result == c.expected) << result.left(40).toStdString();
    }
}

// Patterns are compiled once, but whatever changes an entry, the next line must see the entry
// as it is now.
TEST_F(DictionaryTest, CompiledWordsFollowEveryChange) {
    TransCommand(S("Study(cat=neko)"));
    TransCommand(S("Study(dog=inu)"));
    EXPECT_EQ(TransApply(S("cat dog")), S("neko inu"));

    TransCommand(S("Study(cat=kitty)"));  // new reading, moved to the end
    EXPECT_EQ(TransApply(S("cat dog")), S("kitty inu"));

    TransCommand(S("Forget(dog)"));  // every later entry shifts
    EXPECT_EQ(TransApply(S("cat dog")), S("kitty dog"));

    TransLists.front().src = S("c.t");  // edited in place
    EXPECT_EQ(TransApply(S("cot dog")), S("kitty dog"));

    TransLists.push_back({S("c.t"), S("again")});  // same word twice: the first one wins
    TransLists.push_back({S("kitty"), S("$0!")});
    EXPECT_EQ(TransApply(S("cut")), S("kitty!"));

    TransLists = {{S("dog"), S("wan")}};  // replaced whole, same size
    EXPECT_EQ(TransApply(S("cat dog")), S("cat wan"));
}

// Any change to the entries, small or large, one at a time or several between two lines:
// every line is rewritten by exactly the words the dictionary holds then, in their order.
TEST_F(DictionaryTest, CompiledWordsFollowAnySequenceOfChanges) {
    // Tokens of one width, so that no word is found inside another.
    const auto token = [](int k) { return QStringLiteral("w%1").arg(k, 3, 10, QLatin1Char('0')); };
    QString line;
    for (int k = 0; k < 60; ++k) line += token(k) + u' ';
    std::mt19937 random(20261214);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const int changes = std::uniform_int_distribution<int>(1, round % 3 == 0 ? 20 : 3)(random);
        for (int c = 0; c < changes; ++c) {
            const int size = static_cast<int>(TransLists.size());
            const int at = size ? std::uniform_int_distribution<int>(0, size - 1)(random) : 0;
            const QString word = token(std::uniform_int_distribution<int>(0, 59)(random));
            switch (std::uniform_int_distribution<int>(0, 3)(random)) {
                case 0:  // taught, or re-taught and moved to the end
                    dictionary::TransListAdd(word, word.toUpper() + QString::number(round));
                    break;
                case 1:  // forgotten
                    if (size) dictionary::TransListDelete(TransLists[at].src);
                    break;
                case 2:  // edited in place
                    if (size) TransLists[at].src = word;
                    break;
                default:  // put in the middle
                    TransLists.insert(TransLists.begin() + at, {word, word.toUpper()});
                    break;
            }
        }
        QString expected = line;
        for (const TTransList& entry : TransLists) expected.replace(entry.src, entry.dst);
        ASSERT_EQ(TransApply(line), expected);
    }
}

// A dictionary far bigger than a line's keys, changed only by teaching and forgetting (the
// changes that are followed word by word): the words a line is rewritten by are found from the
// line's own keys, and a reading that brings in a later word must still meet that word. Words
// share their beginnings (w1000 … w1999), some readings are other words, and a few entries are
// patterns, which every line tries.
TEST_F(DictionaryTest, BigDictionaryFollowsTeachingAndForgetting) {
    const auto token = [](int k) { return QStringLiteral("w%1").arg(k, 4, 10, QLatin1Char('0')); };
    constexpr int kTokens = 3000;
    std::mt19937 random(20261214);
    const auto pick = [&](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(random);
    };
    const auto reading = [&](int round) {
        // A later word, or a reading no word is found in.
        return pick(0, 2) == 0 ? token(pick(0, kTokens - 1))
                               : QStringLiteral("R%1x").arg(round, 4, 10, QLatin1Char('0'));
    };
    for (int k = 0; k < kTokens; ++k) dictionary::TransListAdd(token(k), reading(0));
    dictionary::TransListAdd(S("w12.."), S("P1000"));  // a pattern
    QString line;
    for (int k = 0; k < 40; ++k) line += token(pick(0, kTokens - 1)) + u' ';
    for (int round = 1; round < 200; ++round) {
        SCOPED_TRACE(round);
        for (int c = pick(1, 5); c > 0; --c) {
            const QString word = pick(0, 20) == 0 ? QStringLiteral("w%1.").arg(pick(10, 29))
                                                  : token(pick(0, kTokens - 1));
            if (pick(0, 2) == 0) {
                dictionary::TransListDelete(word);
            } else {
                dictionary::TransListAdd(word, reading(round));
            }
        }
        QString expected = line;
        for (const TTransList& entry : static_cast<const TTransLists&>(TransLists)) {
            if (entry.src.contains(u'.')) {
                expected.replace(QRegularExpression(entry.src), entry.dst);
            } else {
                expected.replace(entry.src, entry.dst);
            }
        }
        ASSERT_EQ(TransApply(line), expected);
        ASSERT_EQ(dictionary::TransListIndexOf(token(round)),
                  [&] {
                      for (size_t i = 0; i < TransLists.size(); ++i) {
                          if (std::as_const(TransLists)[i].src == token(round))
                              return static_cast<int>(i);
                      }
                      return -1;
                  }());
    }
}

// A word that does not compile is stored like any other, and forgetting it is the way back.
TEST_F(DictionaryTest, WordThatDoesNotCompile) {
    TransCommand(S("Study(hello=konnichiwa)"));
    EXPECT_EQ(TransCommand(S("Study(a(=b)")), SaidStudied(S("a("), S("b")));
    const TTransLists stored = {{S("hello"), S("konnichiwa")}, {S("a("), S("b")}};
    EXPECT_EQ(TransLists, stored);
    EXPECT_EQ(Reloaded(), stored);

    EXPECT_EQ(TransApply(S("hello a(")), S("konnichiwa a("));
    EXPECT_EQ(TransApply(TransCommand(S("Forget(a()"))), TransApply(SaidForgot(S("a("))));
    EXPECT_EQ(TransLists.size(), 1u);
    EXPECT_EQ(TransApply(S("hello a(")), S("konnichiwa a("));
}

TEST_F(DictionaryTest, Load) {
    const QByteArray bom = "\xEF\xBB\xBF";
    const TTransLists sentinel = {{S("old"), S("entry")}};
    struct Case {
        const char* name;
        QByteArray bytes;  // null: no file
        TTransLists expected;
    };
    const Case cases[] = {
        {"missing file leaves the dictionary", QByteArray(), sentinel},
        {"empty file", QByteArray(""), sentinel},
        {"header only", bom + kHeader + "\r\n", sentinel},
        {"header with a trailing space", bom + kHeader + " \r\na\tb\r\n", sentinel},
        {"header in other case",
         QByteArray("# miruka works koemori dictionary format v 1.0\na\tb\n"), sentinel},
        {"invalid UTF-8 empties the dictionary", bom + kHeader + "\r\na\t\xC3\x28\r\n", {}},
        {"CR LF with a byte-order mark",
         bom + kHeader + "\r\na\tb\r\nc\td\r\n",
         {{S("a"), S("b")}, {S("c"), S("d")}}},
        {"LF without a byte-order mark",
         kHeader + "\na\tb\nc\td\n",
         {{S("a"), S("b")}, {S("c"), S("d")}}},
        {"CR alone, no final break",
         kHeader + "\ra\tb\rc\td",
         {{S("a"), S("b")}, {S("c"), S("d")}}},
        {"line ends mixed",
         kHeader + "\r\na\tb\rc\td\ne\tf",
         {{S("a"), S("b")}, {S("c"), S("d")}, {S("e"), S("f")}}},
        {"japanese text",
         bom + kHeader + "\r\n\xE6\xBC\xA2\xE5\xAD\x97\t\xE3\x81\x8B\xE3\x82\x93\r\n",
         {{S("漢字"), S("かん")}}},
        {"first TAB splits, nothing trimmed, empty reading becomes hyphen",
         kHeader + "\r\n a \t b\tc \r\nw\t\r\n",
         {{S(" a "), S(" b\tc ")}, {S("w"), S("-")}}},
        {"lines without a word or a TAB are skipped",
         kHeader + "\r\n\tx\r\nplain\r\n\r\ny\tz\r\n",
         {{S("y"), S("z")}}},
        {"only skipped lines leave it empty", kHeader + "\r\nplain\r\n", {}},
        {"the same word twice loads both",
         kHeader + "\r\na\t1\r\na\t2\r\n",
         {{S("a"), S("1")}, {S("a"), S("2")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(FilePath());
        if (!c.bytes.isNull()) WriteFile(c.bytes);
        TransLists = sentinel;
        dictionary::TransListLoad();
        EXPECT_EQ(TransLists, c.expected);
    }
}

TEST_F(DictionaryTest, UnreadableFileEmptiesTheDictionary) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("Dictionary.txt")));
    TransLists = {{S("old"), S("entry")}};
    dictionary::TransListLoad();
    EXPECT_TRUE(TransLists.empty());
}

TEST_F(DictionaryTest, LookupAndForgetActOnTheFirstOfTwoEqualWords) {
    WriteFile(kHeader + "\na\t1\nb\t2\na\t3\n");
    dictionary::TransListLoad();
    EXPECT_EQ(dictionary::TransListIndexOf(S("a")), 0);
    EXPECT_EQ(TransApply(S("a")), S("1"));
    EXPECT_TRUE(dictionary::TransListDelete(S("a")));
    const TTransLists expected = {{S("b"), S("2")}, {S("a"), S("3")}};
    EXPECT_EQ(TransLists, expected);
    EXPECT_EQ(TransApply(S("a")), S("3"));
}

TEST_F(DictionaryTest, SaveWritesByteOrderMarkCrLfAndHyphenForEmptyReading) {
    TransLists = {{S("漢字"), S("かんじ")}, {S("w"), QString()}, {S("x"), S("a\tb")}};
    dictionary::TransListSave();
    EXPECT_EQ(TransLists[1].dst, S("-")) << "replaced in memory too";
    const QByteArray expected =
        "\xEF\xBB\xBF" + kHeader + "\r\n" + S("漢字\tかんじ\r\nw\t-\r\nx\ta\tb\r\n").toUtf8();
    EXPECT_EQ(ReadFile(), expected);

    // Saving an empty dictionary truncates the file to its header.
    TransLists.clear();
    dictionary::TransListSave();
    EXPECT_EQ(ReadFile(), "\xEF\xBB\xBF" + kHeader + "\r\n");
}

TEST_F(DictionaryTest, ForgetOfAnUnknownWordDoesNotTouchTheFile) {
    const QByteArray bytes = kHeader + "\na\tb\n";  // not as this program would write it
    WriteFile(bytes);
    dictionary::TransListLoad();
    EXPECT_FALSE(dictionary::TransListDelete(S("x")));
    EXPECT_EQ(ReadFile(), bytes);
}

// Root may write into any folder, so the test makes the program folder a path below a regular
// file: no one can create a file there.
TEST_F(DictionaryTest, UnwritableFolderKeepsChangesInMemory) {
    const QString blocker = dir_.filePath(QStringLiteral("blocker"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    system_->ProgramFolder = blocker + QStringLiteral("/program");

    EXPECT_EQ(TransCommand(S("Study(abc=xyz)")), SaidStudied(S("abc"), S("xyz")));
    const TTransLists taught = {{S("abc"), S("xyz")}};
    EXPECT_EQ(TransLists, taught);
    EXPECT_EQ(TransApply(S("abc")), S("xyz"));
    EXPECT_TRUE(dictionary::TransListAdd(S("d"), S("e")));
    EXPECT_EQ(TransLists.size(), 2u);
    EXPECT_FALSE(Flushed()) << "the file could not be written";
    EXPECT_THROW(dictionary::TransListSave(), std::runtime_error);

    EXPECT_EQ(TransCommand(S("Forget(abc)")), SaidForgot(S("abc")));
    EXPECT_TRUE(dictionary::TransListDelete(S("d")));
    EXPECT_TRUE(TransLists.empty());
    EXPECT_FALSE(Flushed());
}

// A chat that floods teaching commands: they are written in the background, a few writes for
// the whole flood, and the file ends with every one of them in teaching order.
TEST_F(DictionaryTest, AFloodOfTeachingReachesTheFileWholeAndInOrder) {
    TTransLists expected;
    for (int i = 0; i < 2000; ++i) {
        const QString word = QStringLiteral("w%1").arg(i % 1500);
        const QString reading = QStringLiteral("r%1").arg(i);
        TransCommand(QStringLiteral("Study(%1=%2)").arg(word, reading));
        std::erase_if(expected, [&](const TTransList& e) { return e.src == word; });
        expected.push_back({word, reading});
        if (i % 7 == 0) {
            const QString gone = QStringLiteral("w%1").arg(i / 2);
            TransCommand(QStringLiteral("Forget(%1)").arg(gone));
            std::erase_if(expected, [&](const TTransList& e) { return e.src == gone; });
        }
    }
    ASSERT_EQ(TransLists, expected);
    EXPECT_EQ(Reloaded(), expected);
}

// A flood of teaching copies the dictionary for the writer at most about once a second; the
// last words taught still reach the file by themselves, without a flush, while the program
// runs its event loop.
TEST_F(DictionaryTest, TheLastWordsOfAFloodReachTheFileWithoutAFlush) {
    for (int i = 0; i < 500; ++i) {
        TransCommand(QStringLiteral("Study(w%1=r%1)").arg(i));
    }
    const QByteArray last = "w499\tr499";
    QElapsedTimer waited;
    waited.start();
    QByteArray bytes;
    while (waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QFile file(FilePath());
        bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (bytes.contains(last)) break;
    }
    EXPECT_TRUE(bytes.contains(last)) << "the file ends with " << bytes.right(40).toStdString();
}

// A user for whom permissions count, a program folder they may not write and a Dictionary.txt
// they may: what they teach is in the file at the next start.
TEST_F(DictionaryTest, TeachingLastsInAReadOnlyFolderWithAWritableFile) {
    const QString folder = dir_.filePath(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(folder));
    system_->ProgramFolder = folder;
    ASSERT_TRUE(dictionary::TransListAdd(S("old"), S("オールド")));
    ASSERT_TRUE(Flushed());
    ASSERT_TRUE(testsupport::MakeReadOnlyFolderWithWritableFile(dir_.path(), folder,
                                                                dictionary::TransListFileName()));

    const int code = testsupport::RunInChild(
        [] {
            TransLists.clear();
            dictionary::TransListLoad();
            const bool confirmed =
                TransCommand(S("Study(abc=xyz)")) == SaidStudied(S("abc"), S("xyz"));
            // As the program does at its end.
            return confirmed && Flushed() ? 0 : 1;
        },
        testsupport::ChildOptions{
            .unprivileged = true, .fileSizeLimit = {}, .timeoutSeconds = 10, .processLimit = {}});
    testsupport::MakeWritable(folder);
    EXPECT_EQ(code, 0);
    const TTransLists expected = {{S("old"), S("オールド")}, {S("abc"), S("xyz")}};
    EXPECT_EQ(Reloaded(), expected);
}

// A system that will not make another thread (its user out of processes): teaching still
// reaches the file, and the flush at the end does not wait for a writer that never started.
TEST_F(DictionaryTest, TeachingReachesTheFileWhenNoThreadCanBeMade) {
    ASSERT_TRUE(QFile::setPermissions(
        dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));
    const int code = testsupport::RunInChild(
        [] {
            const bool confirmed =
                TransCommand(S("Study(abc=xyz)")) == SaidStudied(S("abc"), S("xyz"));
            return confirmed && Flushed() ? 0 : 1;
        },
        testsupport::ChildOptions{
            .unprivileged = true, .fileSizeLimit = {}, .timeoutSeconds = 10, .processLimit = 0});
    EXPECT_EQ(code, 0) << "-1: the flush waited until the child was killed";
    const TTransLists expected = {{S("abc"), S("xyz")}};
    EXPECT_EQ(Reloaded(), expected);
}

}  // namespace
