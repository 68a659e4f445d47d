/*
 * Tests for common::IniFile and common::IniParseInteger. Each test writes raw bytes into a fresh
 * temporary folder, reads and writes through IniFile, and compares values or the exact bytes left
 * on disk. The tests cover reading and writing across UTF-8 (with and without a byte-order mark),
 * UTF-16 LE and UTF-16 BE, and CR, LF and CR LF line breaks. They also check that writes held
 * between BeginUpdate and EndUpdate match writes made one by one, and that an object notices
 * changes other objects made to the file.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "common/IniFile.h"

namespace {

using common::IniFile;
using namespace std::string_literals;
using namespace Qt::Literals::StringLiterals;

// The four file encodings the tests produce with Bytes and feed to IniFile.
enum class Enc { Utf8, Utf8Bom, Utf16LE, Utf16BE };

// The bytes of a text as a file in that encoding would hold them, byte-order mark first.
QByteArray Bytes(const QString& text, Enc enc) {
    // For example, "A" gives 41 as UTF-8, the mark then 41 00 as UTF-16 LE, and the mark then 00
    // 41 as UTF-16 BE.
    switch (enc) {
        case Enc::Utf8:
            return text.toUtf8();
        case Enc::Utf8Bom:
            return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        case Enc::Utf16LE:
        case Enc::Utf16BE: {
            const bool le = enc == Enc::Utf16LE;
            QByteArray bytes = le ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
            // A QChar is one UTF-16 code unit, so a character beyond U+FFFF such as 😀 comes in as
            // two surrogate units, and each is written in turn.
            for (const QChar c : text) {
                const char hi = char(c.unicode() >> 8);
                const char lo = char(c.unicode() & 0xFF);
                bytes.append(le ? lo : hi);
                bytes.append(le ? hi : lo);
            }
            return bytes;
        }
    }
    // Reached only for a value outside the enum; it gives the function a return on every path.
    return {};
}

class IniFileTest : public ::testing::Test {
protected:
    // Every test defaults to the same Test.ini, so a case that needs a clean start removes it
    // first.
    QString PathOf(const QString& name = QStringLiteral("Test.ini")) const {
        return dir.filePath(name);
    }
    // The open is checked with EXPECT, not ASSERT, so a failed open is reported and the test goes
    // on. The returned path lets the call feed straight into the IniFile constructor.
    QString Write(const QByteArray& bytes) const {
        QFile f(PathOf());
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return PathOf();
    }
    // A missing file and an empty file both read as an empty array, and the held-write tests rely
    // on that.
    QByteArray Read() const {
        QFile f(PathOf());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A new empty folder for each test, removed with the fixture.
    QTemporaryDir dir;
};

TEST_F(IniFileTest, ReadsStringsAsTheProfileFunctionsDo) {
    const QString def = QStringLiteral("<default>");
    struct Case {
        const char* name;
        QString file;
        QString section;
        QString key;
        QString expected;
    };
    // Longer than the 2047-character cut, so 953 characters must be dropped.
    const QString longValue(3000, u'v');
    const Case cases[] = {
        {"exact names", u"[Skype]\r\nUser=bob\r\n"_s, u"Skype"_s, u"User"_s, u"bob"_s},
        {"section in other case", u"[secondlife]\r\nAllChats=1\r\n"_s, u"SecondLife"_s,
         u"AllChats"_s, u"1"_s},
        {"key in other case", u"[Skype]\r\nUSER=bob\r\n"_s, u"Skype"_s, u"user"_s, u"bob"_s},
        {"blanks around everything", u"  [ Skype ]  \r\n\t User \t=  bob smith \t\r\n"_s,
         u"Skype"_s, u"User"_s, u"bob smith"_s},
        {"double quotes removed", u"[A]\r\nk=  \" x \"  \r\n"_s, u"A"_s, u"k"_s, u" x "_s},
        {"single quotes removed", u"[A]\r\nk='x'\r\n"_s, u"A"_s, u"k"_s, u"x"_s},
        {"only one pair removed", u"[A]\r\nk=\"\"x\"\"\r\n"_s, u"A"_s, u"k"_s, u"\"x\""_s},
        {"mismatched quotes kept", u"[A]\r\nk='x\"\r\n"_s, u"A"_s, u"k"_s, u"'x\""_s},
        {"a lone quote kept", u"[A]\r\nk=\"\r\n"_s, u"A"_s, u"k"_s, u"\""_s},
        {"value holding =", u"[A]\r\nk=a=b\r\n"_s, u"A"_s, u"k"_s, u"a=b"_s},
        {"empty value", u"[A]\r\nk=\r\n"_s, u"A"_s, u"k"_s, u""_s},
        {"key without = gives the default", u"[A]\r\nk\r\n"_s, u"A"_s, u"k"_s, def},
        {"missing key", u"[A]\r\nx=1\r\n"_s, u"A"_s, u"k"_s, def},
        {"missing section", u"[B]\r\nk=1\r\n"_s, u"A"_s, u"k"_s, def},
        {"key of the next section", u"[A]\r\n[B]\r\nk=1\r\n"_s, u"A"_s, u"k"_s, def},
        {"key before any section", u"k=1\r\n[A]\r\n"_s, u"A"_s, u"k"_s, def},
        {"comment line", u"[A]\r\n;k=1\r\n"_s, u"A"_s, u"k"_s, def},
        {"first of duplicate keys", u"[A]\r\nk=1\r\nk=2\r\n"_s, u"A"_s, u"k"_s, u"1"_s},
        {"first of duplicate sections", u"[A]\r\nx=1\r\n[a]\r\nk=2\r\n"_s, u"A"_s, u"k"_s, def},
        {"header without ] opens no section", u"[A]\r\n[B\r\nk=2\r\n"_s, u"B"_s, u"k"_s, def},
        {"lines after it stay in the section before", u"[A]\r\n[B\r\nk=2\r\n"_s, u"A"_s, u"k"_s,
         u"2"_s},
        {"LF line breaks", u"[A]\nk=1\n"_s, u"A"_s, u"k"_s, u"1"_s},
        {"CR line breaks", u"[A]\rk=1\r"_s, u"A"_s, u"k"_s, u"1"_s},
        {"no break at the end", u"[A]\r\nk=1"_s, u"A"_s, u"k"_s, u"1"_s},
        {"non-ASCII", u"[声]\r\nキー=値\r\n"_s, u"声"_s, u"キー"_s, u"値"_s},
        {"names asked for are trimmed", u"[Voice]\r\nk=1\r\n"_s, u" Voice "_s, u"\tk "_s, u"1"_s},
        {"cut at 2047", u"[A]\r\nk="_s + longValue + u"\r\n"_s, u"A"_s, u"k"_s,
         longValue.left(2047)},
    };
    // Every case runs in each of the four encodings, and each run rewrites Test.ini and opens a
    // new IniFile on it.
    for (const Enc enc : {Enc::Utf8, Enc::Utf8Bom, Enc::Utf16LE, Enc::Utf16BE}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", encoding " << int(enc));
            const IniFile ini(Write(Bytes(c.file, enc)));
            EXPECT_EQ(ini.ReadString(c.section, c.key, def), c.expected);
        }
    }
}

TEST_F(IniFileTest, AMissingFileReadsAsEmpty) {
    // Reading must neither fail nor create the file. Both readers fall back to their defaults.
    const IniFile ini(PathOf(QStringLiteral("none.ini")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("A"), QStringLiteral("k"), 7), 7);
    EXPECT_FALSE(QFile::exists(PathOf(QStringLiteral("none.ini"))));
}

TEST_F(IniFileTest, ParsesIntegerForms) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"30", true, 30},
        {"-5", true, -5},
        {"+7", true, 7},
        {"0x1E", true, 30},
        {"0X1e", true, 30},
        {"$1E", true, 30},
        {"$ffffffff", true, -1},
        {"0x7FFFFFFF", true, 2147483647},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"007", true, 7},
        {"0x", false, 0},
        {"$", false, 0},
        {"x1E", false, 0},
        {"1E", false, 0},
        {"12abc", false, 0},
        {"1 2", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"0x100000000", false, 0},
        {"-0x10", false, 0},
        {"$-1", false, 0},
        {"1.5", false, 0},
        {"１２", false, 0},  // full-width digits are no number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a value no case expects, so a success that leaves it unset shows up. On
        // failure its value is not checked.
        int value = 12345;
        EXPECT_EQ(common::IniParseInteger(QString::fromUtf8(c.text), &value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(IniFileTest, ReadsIntegersAndBooleansThroughStrings) {
    // The values hold a quoted number, a hex number with blanks around it, a word, 1, 0, 2, -1 and
    // nothing. ReadInteger and ReadBool must see them after the same trimming and unquoting as
    // ReadString.
    const IniFile ini(
        Write("[A]\r\nquoted='12'\r\nblank=  0x10  \r\nword=abc\r\none=1\r\nzero=0\r\ntwo=2\r\n"
              "neg=-1\r\nempty=\r\n"));
    const QString a = QStringLiteral("A");
    EXPECT_EQ(ini.ReadInteger(a, QStringLiteral("quoted"), 0), 12);
    EXPECT_EQ(ini.ReadInteger(a, QStringLiteral("blank"), 0), 16);
    EXPECT_EQ(ini.ReadInteger(a, QStringLiteral("word"), 9), 9);
    EXPECT_EQ(ini.ReadInteger(a, QStringLiteral("empty"), 9), 9);
    struct Case {
        const char* key;
        bool def;
        bool expected;
    };
    // Any integer other than 0 reads as true, 0 reads as false, and a value that is no integer or
    // a missing key gives the default. For example, "neg"=-1 is true, and "word" with default true
    // is true.
    const Case cases[] = {
        {"one", false, true},  {"zero", true, false}, {"two", false, true},
        {"neg", false, true},  {"word", true, true},  {"word", false, false},
        {"empty", true, true}, {"none", true, true},  {"none", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " default " << c.def);
        EXPECT_EQ(ini.ReadBool(a, QString::fromUtf8(c.key), c.def), c.expected);
    }
}

TEST_F(IniFileTest, WritesInPlaceAndAddsAtTheEnd) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // none: no file yet
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    // The literals with the s suffix are std::string so that the embedded zero byte is kept. When
    // a new section is added, a blank line goes before it unless the file already ends with one. A
    // CR LF in a value becomes two spaces and a lone LF one space, so "a\r\n[B]\ny=1" is written
    // as "a  [B] y=1".
    const Case cases[] = {
        {"new file", std::nullopt, "Skype", "User", "bob", "[Skype]\r\nUser=bob\r\n"},
        {"empty file", "", "Skype", "User", "bob", "[Skype]\r\nUser=bob\r\n"},
        {"replace keeps the file's spelling and the other lines",
         "; top\r\n[skype]\r\n  user = old \r\nX=1\r\n", "Skype", "User", "new",
         "; top\r\n[skype]\r\nuser=new\r\nX=1\r\n"},
        {"first of duplicate keys replaced", "[A]\r\nk=1\r\nk=2\r\n", "A", "k", "3",
         "[A]\r\nk=3\r\nk=2\r\n"},
        {"key added after the section's last line", "[A]\r\nx=1\r\n\r\n\r\n[B]\r\ny=2\r\n", "A",
         "z", "3", "[A]\r\nx=1\r\nz=3\r\n\r\n\r\n[B]\r\ny=2\r\n"},
        {"key added to the first of duplicate sections", "[A]\r\nx=1\r\n[a]\r\ny=2\r\n", "A", "y",
         "3", "[A]\r\nx=1\r\ny=3\r\n[a]\r\ny=2\r\n"},
        {"Secondlife names the SecondLife section", "[SecondLife]\r\nReadName=0\r\n", "Secondlife",
         "AllChats", "1", "[SecondLife]\r\nReadName=0\r\nAllChats=1\r\n"},
        {"section added at the end", "[A]\r\nx=1\r\n", "B", "y", "2",
         "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
        {"section added after a blank line", "[A]\r\nx=1\r\n\r\n", "B", "y", "2",
         "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
        {"no break at the end stays so", "[A]\r\nx=1", "A", "y", "2", "[A]\r\nx=1\r\ny=2"},
        {"header alone at the end", "[A]", "A", "y", "2", "[A]\r\ny=2"},
        {"LF file stays LF", "[A]\nx=1\n", "A", "y", "2", "[A]\nx=1\ny=2\n"},
        {"key without = gets its value", "[A]\r\nk\r\n", "A", "k", "1", "[A]\r\nk=1\r\n"},
        {"blanks written as they are", "[A]\r\n", "A", "k", " x ", "[A]\r\nk= x \r\n"},
        {"line breaks cannot forge lines", "[A]\r\n", "A", "k", "a\r\n[B]\ny=1",
         "[A]\r\nk=a  [B] y=1\r\n"},
        {"bytes of other lines kept", "[A]\r\nbad=\xFF\xFE\x80\0z\r\n[B]\r\n"s, "A", "k", "1",
         "[A]\r\nbad=\xFF\xFE\x80\0z\r\nk=1\r\n[B]\r\n"s},
        {"a header without ] is no header", "[A\r\nk=1\r\n", "A", "k", "2",
         "[A\r\nk=1\r\n\r\n[A]\r\nk=2\r\n"},
        {"non-ASCII", "[A]\r\n", "声", "キー", "値", "[A]\r\n\r\n[声]\r\nキー=値\r\n"},
        {"names trimmed like the file's", "[Voice]\r\nk=1\r\n", " Voice ", " k ", "2",
         "[Voice]\r\nk=2\r\n"},
        {"new names trimmed", "", " Voice ", " k ", "2", "[Voice]\r\nk=2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so that the "new file" case, which writes nothing, finds no file left from
        // the previous case.
        QFile::remove(PathOf());
        if (c.before) Write(QByteArray::fromStdString(*c.before));
        // A new object for each case, so nothing read for an earlier case is reused.
        IniFile ini(PathOf());
        ini.WriteString(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                        QString::fromUtf8(c.value));
        EXPECT_EQ(Read(), QByteArray::fromStdString(c.after));
    }
}

TEST_F(IniFileTest, AUtf16FileStaysUtf16) {
    // The UTF-8 file with a mark is also checked here: after two writes, a replaced value and a
    // new section, it must keep its mark.
    for (const Enc enc : {Enc::Utf16LE, Enc::Utf16BE, Enc::Utf8Bom}) {
        SCOPED_TRACE(int(enc));
        Write(Bytes(QStringLiteral("[A]\r\nx=1\r\n"), enc));
        IniFile ini(PathOf());
        // The emoji needs a surrogate pair in UTF-16 and four bytes in UTF-8.
        ini.WriteString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("声😀"));
        ini.WriteString(QStringLiteral("B"), QStringLiteral("y"), QStringLiteral("2"));
        EXPECT_EQ(Read(), Bytes(QStringLiteral("[A]\r\nx=声😀\r\n\r\n[B]\r\ny=2\r\n"), enc));
        // Lower-case section and upper-case key, so the same object reads its own write back
        // case-insensitively.
        EXPECT_EQ(ini.ReadString(QStringLiteral("a"), QStringLiteral("X"), QString()),
                  QStringLiteral("声😀"));
    }
}

TEST_F(IniFileTest, AnOddLastByteOfAUtf16FileStaysLast) {
    // One stray byte after the UTF-16 text makes the file's length odd. The inserted line must go
    // before that byte, and the byte must remain the file's last.
    Write(Bytes(QStringLiteral("[A]\r\n"), Enc::Utf16LE) + QByteArray("x"));
    IniFile ini(PathOf());
    ini.WriteString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("1"));
    EXPECT_EQ(Read(), Bytes(QStringLiteral("[A]\r\nk=1\r\n"), Enc::Utf16LE) + QByteArray("x"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("k"), QString()),
              QStringLiteral("1"));
}

TEST_F(IniFileTest, WritesIntegersAndBooleansInTheirOneForm) {
    // No file exists yet, so the first write creates it and each later write appends to section A.
    IniFile ini(PathOf());
    ini.WriteInteger(QStringLiteral("A"), QStringLiteral("n"), -42);
    // The smallest int, written as a literal expression because the negated literal 2147483648
    // does not fit an int. It must come out in plain decimal.
    ini.WriteInteger(QStringLiteral("A"), QStringLiteral("big"), -2147483647 - 1);
    ini.WriteBool(QStringLiteral("A"), QStringLiteral("t"), true);
    ini.WriteBool(QStringLiteral("A"), QStringLiteral("f"), false);
    EXPECT_EQ(Read(), QByteArray("[A]\r\nn=-42\r\nbig=-2147483648\r\nt=1\r\nf=0\r\n"));
}

TEST_F(IniFileTest, AFailedWriteThrowsNamingTheFile) {
    // Root writes into read-only folders, so the folder here lies under a regular file:
    // no one can create anything there.
    Write("not a folder");
    // The "sub" folder would have to lie inside the regular file Test.ini, so creating it fails
    // whatever the user's rights.
    const QString path = PathOf() + QStringLiteral("/sub/Setup.ini");
    IniFile ini(path);
    try {
        ini.WriteString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("v"));
        FAIL() << "no error";
    } catch (const common::IniWriteError& e) {
        // The exception carries the path given to the constructor, and its message includes that
        // path.
        EXPECT_EQ(e.FileName(), path);
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(path), -1) << e.what();
    }
}

TEST_F(IniFileTest, AFileThatCannotBeReadIsNotWrittenOver) {
    // A folder where the file should be: reading fails, and writing must not replace it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Test.ini")));
    IniFile ini(PathOf());
    EXPECT_THROW(ini.WriteString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("v")),
                 common::IniWriteError);
    // The write threw, and the folder is still there rather than having been replaced by a file.
    EXPECT_TRUE(QFileInfo(PathOf()).isDir());
}

// Writes held between BeginUpdate and EndUpdate reach the file in one save; the file must be
// byte for byte the one that writing each key on its own (each read from disk) would give,
// and the holding object must read what a fresh reader of the result reads.
TEST_F(IniFileTest, HeldWritesGiveTheFileThatWritesOneByOneGive) {
    struct Op {
        QString section, key, value;
    };
    // The writes run in this order, and later entries rely on earlier ones, as the notes say.
    const std::vector<Op> writes = {
        {u"A"_s, u"x"_s, u"2"_s},             // replace
        {u"a"_s, u"new"_s, u"3"_s},           // add to a section
        {u"B"_s, u"k"_s, u"4"_s},             // key without "=" gets a value
        {u"Fresh"_s, u"one"_s, u"5"_s},       // new section
        {u"fresh"_s, u"two"_s, u"6"_s},       // into the new section
        {u"FRESH"_s, u"ONE"_s, u"7"_s},       // replace in the new section
        {u"A"_s, u"a=b"_s, u"8"_s},           // reads back as key "a"
        {u"A"_s, u"a"_s, u"9"_s},             // so this replaces it
        {u"Later"_s, u"[x"_s, u"y]"_s},       // makes a section header "[x=y]"
        {u"x=y"_s, u"k"_s, u"10"_s},          // which this finds
        {u"A"_s, u";c"_s, u"11"_s},           // a comment line, never found
        {u"A"_s, u";c"_s, u"12"_s},           // so it is added again
        {u" Spaced "_s, u" k "_s, u" v "_s},  // names trimmed
        {u"声"_s, u"キー"_s, u"値😀"_s},
    };
    const QStringList starts = {
        u"<none>"_s,
        QString(),
        u"[A]\r\nx=1"_s,
        u"; top\r\n[a]\r\n X = 1 \r\n\r\n[B]\r\nk\r\n\r\n\r\n"_s,
        u"[A]\nx=1\n[B]\nk\n"_s,
        u"[A]\r\n[x=y]\r\n[fresh]\r\n"_s,
    };
    // Every section the writes create or change, compared between the holding object and a fresh
    // reader.
    const QStringList checks = {u"A"_s,     u"B"_s,      u"Fresh"_s, u"x=y"_s,
                                u"Later"_s, u"Spaced"_s, u"声"_s};
    for (const Enc enc : {Enc::Utf8, Enc::Utf16LE, Enc::Utf16BE}) {
        for (const QString& start : starts) {
            SCOPED_TRACE(testing::Message() << start.toStdString() << ", encoding " << int(enc));
            // Puts back the same start before each of the two runs, so that both begin from
            // identical bytes.
            auto reset = [&] {
                QFile::remove(PathOf());
                if (start != u"<none>"_s) Write(Bytes(start, enc));
            };
            reset();
            // A temporary IniFile per write, so each write reads the file as the one before left
            // it.
            for (const Op& w : writes) IniFile(PathOf()).WriteString(w.section, w.key, w.value);
            const QByteArray oneByOne = Read();

            reset();
            const QByteArray before = Read();
            IniFile ini(PathOf());
            ini.BeginUpdate();
            for (const Op& w : writes) ini.WriteString(w.section, w.key, w.value);
            EXPECT_EQ(Read(), before) << "held writes reach the file only at EndUpdate";
            ini.EndUpdate();
            // One save at EndUpdate must yield exactly the bytes of the one-by-one run, including
            // line breaks and encoding.
            EXPECT_EQ(Read(), oneByOne);

            const IniFile fresh(PathOf());
            for (const Op& w : writes) {
                for (const QString& section : checks) {
                    EXPECT_EQ(ini.ReadString(section, w.key, u"-"_s),
                              fresh.ReadString(section, w.key, u"-"_s))
                        << section.toStdString() << "/" << w.key.toStdString();
                }
            }
        }
    }
}

// An object in an update reads its held writes at once, whatever the file was before: a file
// not made yet used to read as empty (every default) until EndUpdate had saved it.
TEST_F(IniFileTest, HeldWritesReadBackBeforeTheSave) {
    struct Case {
        const char* name;
        std::optional<QByteArray> start;  // nullopt: no file
    };
    const std::vector<Case> cases = {
        {"missing file", std::nullopt},
        {"empty file", QByteArray()},
        {"other keys", QByteArray("[A]\r\nold=1\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(PathOf());
        if (c.start) Write(*c.start);
        IniFile ini(PathOf());
        ini.BeginUpdate();
        ini.WriteString(u"A"_s, u"k"_s, u"v"_s);
        ini.WriteInteger(u"B"_s, u"n"_s, 7);
        EXPECT_EQ(ini.ReadString(u"a"_s, u"K"_s, u"-"_s), u"v"_s);
        EXPECT_EQ(ini.ReadInteger(u"B"_s, u"n"_s, 0), 7);
        EXPECT_EQ(ini.ReadString(u"A"_s, u"absent"_s, u"-"_s), u"-"_s);
        // A missing file is compared with an empty array, which is what Read gives when the file
        // is absent.
        EXPECT_EQ(Read(), c.start.value_or(QByteArray())) << "nothing saved yet";
        ini.EndUpdate();
        EXPECT_EQ(IniFile(PathOf()).ReadString(u"A"_s, u"k"_s, u"-"_s), u"v"_s);
        EXPECT_EQ(ini.ReadString(u"A"_s, u"k"_s, u"-"_s), u"v"_s);
    }
    QFile::remove(PathOf());
    IniFile ini(PathOf());
    ini.BeginUpdate();
    // Nothing was written, so a read inside the update still gives the default.
    EXPECT_EQ(ini.ReadString(u"A"_s, u"k"_s, u"-"_s), u"-"_s) << "no writes: defaults";
    ini.EndUpdate();
    EXPECT_FALSE(QFile::exists(PathOf())) << "an update without writes makes no file";
}

// Only the first bytes of a file can be its byte-order mark; a U+FEFF that begins a name or a
// value further on is text and comes back, in every encoding and with or without the mark.
TEST_F(IniFileTest, AByteOrderMarkInsideTheFileIsText) {
    // U+FEFF used as a character inside names and values, not at the start of the file.
    const QString bom(QChar(0xFEFF));
    struct Case {
        QString section, key, value;
    };
    const std::vector<Case> cases = {
        {u"A"_s, bom + u"k"_s, u"1"_s},
        {u"A"_s, bom + bom + u"k"_s, u"2"_s},
        {bom + u"S"_s, u"k"_s, u"3"_s},
        {u"A"_s, u"v"_s, bom + u"x"_s},
    };
    for (const Enc enc : {Enc::Utf8, Enc::Utf8Bom, Enc::Utf16LE, Enc::Utf16BE}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "encoding " << int(enc) << ", "
                                            << (c.section + u'/' + c.key).toStdString());
            QFile::remove(PathOf());
            // Starts from a file holding key "k", so a name that only differs by the leading mark
            // can be told apart from it.
            Write(Bytes(u"[A]\r\nk=plain\r\n"_s, enc));
            IniFile(PathOf()).WriteString(c.section, c.key, c.value);
            const IniFile fresh(PathOf());
            EXPECT_EQ(fresh.ReadString(c.section, c.key, u"-"_s), c.value);
            EXPECT_EQ(fresh.ReadString(u"A"_s, u"k"_s, u"-"_s), u"plain"_s)
                << "the name with the mark is another name";
            // Bytes(u"[A]", enc) includes the mark only for the encodings that have one. So the
            // check also fails if a UTF-8 file without a mark gains one.
            EXPECT_TRUE(Read().startsWith(Bytes(u"[A]"_s, enc))) << "the file's own mark stays";
        }
    }
}

TEST_F(IniFileTest, AnObjectSeesWhatOthersWroteSinceItsLastRead) {
    Write("[A]\r\nk=1\r\n");
    IniFile ini(PathOf());
    EXPECT_EQ(ini.ReadInteger(u"A"_s, u"k"_s, 0), 1);

    // The new content has the same length as before and is written through the same file, yet the
    // object must still return the new value.
    Write("[A]\r\nk=2\r\n");  // same size, same inode
    EXPECT_EQ(ini.ReadInteger(u"A"_s, u"k"_s, 0), 2);

    // Written by another object. The first object must see it on its next read.
    IniFile(PathOf()).WriteInteger(u"A"_s, u"other"_s, 3);
    EXPECT_EQ(ini.ReadInteger(u"A"_s, u"other"_s, 0), 3);
    // The file keeps the other object's key, so this write starts from what is on disk at that
    // moment.
    ini.WriteInteger(u"A"_s, u"mine"_s, 4);
    EXPECT_EQ(Read(), QByteArray("[A]\r\nk=2\r\nother=3\r\nmine=4\r\n"));

    QFile::remove(PathOf());
    // Once the file is gone, a read gives the default rather than the last contents read.
    EXPECT_EQ(ini.ReadInteger(u"A"_s, u"k"_s, 0), 0);
}

}  // namespace
