/*
 * Tests the one-pass ParseTeachingCommand against a table of shaped lines and against two regular
 * expressions that state the Study and Forget grammar. Each table case is checked through both the
 * parser and the patterns, so the table pins down the patterns as well. A second test builds every
 * line made of a keyword and up to four pieces, stops at the first line where parser and patterns
 * disagree, and prints that line with non-ASCII units escaped.
 */
#include "dictionary/TeachingCommand.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "common/Regex.h"

namespace {

using dictionary::ParseTeachingCommand;
using dictionary::TeachingCommand;
using Kind = dictionary::TeachingCommand::Kind;

QString S(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The command grammar as the two regular expressions it was first written as. On short lines
// they are quick, and they are the reference the one-pass parser must agree with everywhere.
TeachingCommand ByPattern(const QString& line) {
    // Compiled once and kept for every later call. The greedy (.*) before the equals class lets
    // the word run to the last equals sign of either width. Group 1 is the keyword, so the word
    // and reading are groups 2 and 3.
    static const std::unique_ptr<common::Regex> study =
        common::Regex::Compile(S("^(教育|Study|study)[(（](.*)[=＝](.*)[)）]$"));
    static const std::unique_ptr<common::Regex> forget =
        common::Regex::Compile(S("^(忘却|Forget|forget)[(（](.*)[)）]$"));
    QStringList groups;
    // Study is tried first. A line that matches neither pattern yields a default TeachingCommand,
    // which is what the table's {} cases expect.
    if (study->Match(line, &groups) == common::Regex::Outcome::Match)
        return {Kind::Study, groups.at(2), groups.at(3)};
    if (forget->Match(line, &groups) == common::Regex::Outcome::Match)
        return {Kind::Forget, groups.at(2), QString()};
    return {};
}

std::string Show(const QString& s) {
    std::string out;
    for (QChar c : s) {
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F) {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", c.unicode());
            out += buffer;
        } else {
            out += static_cast<char>(c.unicode());
        }
    }
    return out;
}

void ExpectSame(const TeachingCommand& got, const TeachingCommand& expected, const QString& line) {
    EXPECT_EQ(got.kind, expected.kind) << Show(line);
    EXPECT_EQ(got.word, expected.word) << Show(line);
    EXPECT_EQ(got.reading, expected.reading) << Show(line);
}

TEST(TeachingCommandTest, Shapes) {
    struct Case {
        const char* name;
        QString line;
        TeachingCommand expected;
    };
    // With a closing bracket, the last of these 10000 signs is the separator, so the word is the
    // other 9999. Without the bracket, the line must be rejected.
    const QString manyEquals = QString(10000, u'=');
    const Case cases[] = {
        {"study", S("Study(abc=エービーシー)"), {Kind::Study, S("abc"), S("エービーシー")}},
        {"full-width brackets and equals",
         S("study（word＝reading）"),
         {Kind::Study, S("word"), S("reading")}},
        {"brackets mixed", S("教育(単語＝たんご）"), {Kind::Study, S("単語"), S("たんご")}},
        {"blanks kept for the caller to trim",
         S("Study( a = b )"),
         {Kind::Study, S(" a "), S(" b ")}},
        {"word up to the last equals sign of either width",
         S("Study(a=b＝c=d)"),
         {Kind::Study, S("a=b＝c"), S("d")}},
        {"nested brackets belong to the word and the reading",
         S("Study((a)=(b）)"),
         {Kind::Study, S("(a)"), S("(b）")}},
        {"brackets after the equals sign", S("Study(a=b)c)"), {Kind::Study, S("a"), S("b)c")}},
        {"empty word and reading", S("Study(=)"), {Kind::Study, QString(), QString()}},
        {"study without an equals sign", S("Study(abc)"), {}},
        {"forget", S("Forget(abc)"), {Kind::Forget, S("abc"), QString()}},
        {"forget keeps equals signs", S("忘却（a=b）"), {Kind::Forget, S("a=b"), QString()}},
        {"forget of nothing", S("forget()"), {Kind::Forget, QString(), QString()}},
        {"keyword in capitals", S("STUDY(a=b)"), {}},
        {"blank before the bracket", S("Study (a=b)"), {}},
        {"text after the bracket", S("Study(a=b)!"), {}},
        {"no closing bracket", S("Study(a=b"), {}},
        {"keyword alone", S("Study"), {}},
        {"one final line break is allowed", S("Study(a=b)\u2028"), {Kind::Study, S("a"), S("b")}},
        {"final CR LF is one break", S("Forget(a)\r\n"), {Kind::Forget, S("a"), QString()}},
        {"two final breaks", S("Forget(a)\n\n"), {}},
        {"break inside", S("Study(a\u0085=b)"), {}},
        {"two lines", S("Study(a=b)\nStudy(c=d)"), {}},
        {"lone surrogate inside", S("Forget(a") + QChar(0xD800) + S(")"), {}},
        {"surrogate pair inside", S("Study(😀=smile)"), {Kind::Study, S("😀"), S("smile")}},
        {"many equals signs, no closing bracket", S("Study(") + manyEquals + S("x"), {}},
        {"many equals signs",
         S("Study(") + manyEquals + S("x)"),
         {Kind::Study, QString(9999, u'='), S("x")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSame(ParseTeachingCommand(c.line), c.expected, c.line);
        ExpectSame(ByPattern(c.line), c.expected, c.line);
    }
}

// Every line built from a keyword and up to four pieces that matter to the grammar: the parser
// and the patterns agree on each one.
TEST(TeachingCommandTest, AgreesWithThePatternsOnEveryShortLine) {
    const QStringList keywords = {S("Study"), S("study"),  S("教育"),  S("Forget"),
                                  S("忘却"),  S("forget"), S("STUDY"), QString()};
    const QStringList pieces = {S("("),         S("（"), S(")"),      S("）"),
                                S("="),         S("＝"), S("a"),      S(" "),
                                S("\r\n"),      S("\n"), S("\u2029"), QString(QChar(0xDC00)),
                                S("\U0001F600")};
    // There are 13 pieces, and each line is one base-13 number of up to four digits.
    const qsizetype k = pieces.size();
    int lines = 0;
    for (const QString& keyword : keywords) {
        for (int length = 0; length <= 4; ++length) {
            qsizetype combinations = 1;
            // For example, length 4 gives 13^4 = 28561 lines per keyword.
            for (int i = 0; i < length; ++i) combinations *= k;
            for (qsizetype code = 0; code < combinations; ++code) {
                QString line = keyword;
                // The digits of code are read least significant first, so each code within a
                // length gives a different sequence of pieces.
                for (qsizetype rest = code, i = 0; i < length; ++i, rest /= k)
                    line += pieces.at(rest % k);
                const TeachingCommand got = ParseTeachingCommand(line);
                const TeachingCommand expected = ByPattern(line);
                ++lines;
                // All three fields are compared directly first, so that the roughly quarter
                // million agreeing lines skip gtest's assertion machinery. Only a mismatch goes
                // through ExpectSame, and the return stops the test from flooding the log.
                if (got.kind != expected.kind || got.word != expected.word ||
                    got.reading != expected.reading) {
                    ExpectSame(got, expected, line);
                    return;
                }
            }
        }
    }
    // Per keyword the loops give 1+13+169+2197+28561 = 30941 lines, or 247528 for all eight
    // keywords. This check proves the enumeration actually ran.
    EXPECT_GT(lines, 200000);
}

}  // namespace
