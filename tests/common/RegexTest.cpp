/*
 * Checks common::Regex end to end: compiling with options, ReplaceAll with its template syntax,
 * Match with its groups, and the three ways a replacement stops short. Those three are the
 * per-regex match limit, a WorkBudget passed to ReplaceAll, and a maximum result length. Every
 * case goes through Make and Replace, and Replace hands back the subject itself whenever nothing
 * is replaced. The outcomes tested are Match, NoMatch, Failed and TooLong. On anything but Match,
 * the caller's output string must stay exactly as it was.
 */
#include <gtest/gtest.h>

#include "common/Regex.h"

namespace {

using common::Regex;
using Outcome = common::Regex::Outcome;

// Returns null when compiling fails, after recording a non-fatal failure that names the pattern
// and the engine's error text.
std::unique_ptr<Regex> Make(const QString& pattern, unsigned options = Regex::NoOptions) {
    QString error;
    auto re = Regex::Compile(pattern, options, &error);
    EXPECT_TRUE(re) << pattern.toStdString() << ": " << error.toStdString();
    return re;
}

// out starts as a copy of the subject because ReplaceAll writes its output only on Match (see
// ResultLengthLimit). So a pattern that finds nothing, or fails to compile, yields the subject
// unchanged.
QString Replace(const QString& pattern, const QString& subject, const QString& tpl,
                unsigned options = Regex::NoOptions) {
    auto re = Make(pattern, options);
    QString out = subject;
    if (re) re->ReplaceAll(subject, tpl, &out);
    return out;
}

// The group opened by "(" is never closed, so compiling fails and the error text must say
// something.
TEST(RegexTest, CompileErrorIsReported) {
    QString error;
    EXPECT_FALSE(Regex::Compile(QStringLiteral("a(=b"), Regex::NoOptions, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(RegexTest, ReplacementCases) {
    struct Case {
        const char* name;
        QString pattern, subject, tpl, expected;
        unsigned options = Regex::NoOptions;
    };
    // Template rules traced: "$10" with one group reads as $1 then a literal "0", so "a" gives
    // "a0". "$$" and "\\\\" become "$" and "\\". "$&", "\\0" and "${1}" all give the match. An
    // unset group gives an empty string, and unknown escapes are kept as written. For "x*" on
    // "axxb", only the run "xx" is replaced, giving "a-b", and no empty match adds a "-".
    const Case cases[] = {
        {"every match", QStringLiteral("a"), QStringLiteral("banana"), QStringLiteral("o"),
         QStringLiteral("bonono")},
        {"dollar group", QStringLiteral("(\\w+)@(\\w+)"), QStringLiteral("x@y"),
         QStringLiteral("$2 at $1"), QStringLiteral("y at x")},
        {"backslash group", QStringLiteral("(a)(b)"), QStringLiteral("ab"),
         QStringLiteral("\\2\\1"), QStringLiteral("ba")},
        {"braced group and whole match", QStringLiteral("(b)"), QStringLiteral("abc"),
         QStringLiteral("[${1}|$&|\\0]"), QStringLiteral("a[b|b|b]c")},
        {"escaped dollar and backslash", QStringLiteral("b"), QStringLiteral("abc"),
         QStringLiteral("$$\\\\"), QStringLiteral("a$\\c")},
        {"two digits only when the group exists", QStringLiteral("(a)"), QStringLiteral("a"),
         QStringLiteral("$10"), QStringLiteral("a0")},
        {"unset group is empty", QStringLiteral("(x)?b"), QStringLiteral("ab"),
         QStringLiteral("[$1]"), QStringLiteral("a[]")},
        {"unknown escapes stay", QStringLiteral("b"), QStringLiteral("b"), QStringLiteral("\\n$x$"),
         QStringLiteral("\\n$x$")},
        {"case-sensitive by default", QStringLiteral("a"), QStringLiteral("Aa"),
         QStringLiteral("-"), QStringLiteral("A-")},
        {"case-insensitive option", QStringLiteral("a"), QStringLiteral("Aa"), QStringLiteral("-"),
         QStringLiteral("--"), Regex::CaseInsensitive},
        {"dot stops at every line break", QStringLiteral("."),
         QStringLiteral("a\r\nb\u2028c\u0085d"), QStringLiteral("x"),
         QStringLiteral("x\r\nx\u2028x\u0085x")},
        {"dot-all crosses breaks", QStringLiteral("<.*?>"), QStringLiteral("a<b\r\nc>d"), QString(),
         QStringLiteral("ad"), Regex::DotAll},
        {"dollar before a final break", QStringLiteral("b$"), QStringLiteral("ab\n"),
         QStringLiteral("X"), QStringLiteral("aX\n")},
        {"empty matches never taken", QStringLiteral("x*"), QStringLiteral("axxb"),
         QStringLiteral("-"), QStringLiteral("a-b")},
        {"japanese text", QStringLiteral("漢字"), QStringLiteral("この漢字"),
         QStringLiteral("かんじ"), QStringLiteral("このかんじ")},
        {"character outside the BMP is one character", QStringLiteral("^.$"),
         QStringLiteral("\U0001F600"), QStringLiteral("smile"), QStringLiteral("smile")},
    };
    // Each case runs twice. The second run uses the Metered option and a budget of 1,000,000. The
    // output must be the same, and the budget must stay unspent, so every case here costs less
    // than that.
    for (const Case& c : cases) {
        EXPECT_EQ(Replace(c.pattern, c.subject, c.tpl, c.options), c.expected) << c.name;
        // Counting work must not change what matches.
        auto metered = Make(c.pattern, c.options | Regex::Metered);
        common::WorkBudget budget(1'000'000);
        QString out = c.subject;
        if (metered) metered->ReplaceAll(c.subject, c.tpl, &out, &budget);
        EXPECT_EQ(out, c.expected) << c.name << ", metered";
        EXPECT_FALSE(budget.Spent()) << c.name;
    }
}

// Neither surrogate forms a pair: 0xD800 is followed by "a", and 0xDC00 ends the string. Both "a"s
// must still be replaced, and the lone surrogates copied through as they are.
TEST(RegexTest, LoneSurrogatesInTheSubjectDoNotBreakMatching) {
    QString subject = QStringLiteral("a");
    subject += QChar(0xD800);
    subject += QStringLiteral("a");
    subject += QChar(0xDC00);
    auto re = Make(QStringLiteral("a"));
    QString out;
    ASSERT_EQ(re->ReplaceAll(subject, QStringLiteral("b"), &out), Outcome::Match);
    QString expected = QStringLiteral("b");
    expected += QChar(0xD800);
    expected += QStringLiteral("b");
    expected += QChar(0xDC00);
    EXPECT_EQ(out, expected);
}

// Group 0 is the whole match. The optional (y) that took part in nothing comes back as a null
// QString, so the list still has one slot per group.
TEST(RegexTest, MatchGivesGroups) {
    auto re = Make(QStringLiteral("^(x)(y)?(z)$"));
    QStringList groups;
    ASSERT_EQ(re->Match(QStringLiteral("xz"), &groups), Outcome::Match);
    EXPECT_EQ(groups, (QStringList{QStringLiteral("xz"), QStringLiteral("x"), QString(),
                                   QStringLiteral("z")}));
    // "xy" fails because (z)$ must end the subject. The groups left from the earlier call must be
    // cleared.
    EXPECT_EQ(re->Match(QStringLiteral("xy"), &groups), Outcome::NoMatch);
    EXPECT_TRUE(groups.isEmpty());
}

// Nested quantifiers on 40 "a"s followed by "!" backtrack exponentially before failing at "$". A
// limit of 10000 turns this into Failed for both Search and ReplaceAll.
TEST(RegexTest, MatchLimitStopsCatastrophicBacktracking) {
    auto re = Make(QStringLiteral("(a+)+$"));
    re->SetMatchLimit(10000);
    const QString subject = QString(40, u'a') + u'!';
    QString out = QStringLiteral("untouched");
    EXPECT_EQ(re->Search(subject), Outcome::Failed);
    EXPECT_EQ(re->ReplaceAll(subject, QStringLiteral("x"), &out), Outcome::Failed);
    EXPECT_EQ(out, QStringLiteral("untouched"));
}

// 1 << 20 is 1,048,576 characters. Each becomes "yy", giving 2,097,152, which is 2 << 20.
TEST(RegexTest, LargeSubjectIsHandled) {
    const QString subject = QString(1 << 20, u'x');
    auto re = Make(QStringLiteral("x"));
    QString out;
    ASSERT_EQ(re->ReplaceAll(subject, QStringLiteral("yy"), &out), Outcome::Match);
    EXPECT_EQ(out.size(), 2 << 20);
}

}  // namespace

namespace {

// Backtracking inside single-character repeats escapes the match limit; a budget stops it.
TEST(RegexTest, BudgetStopsWhatTheMatchLimitMisses) {
    // The pattern fails at every start position because "!" stands between the run of 4094 "a"s
    // and the "b".
    const QString subject = QString(4094, u'a') + QStringLiteral("!b");
    auto plain = Make(QStringLiteral("a{1,1000}a{1,1000}b"));
    auto metered = Make(QStringLiteral("a{1,1000}a{1,1000}b"), Regex::Metered);
    // Metered patterns must not give up JIT compilation that the same pattern gets without
    // metering.
    EXPECT_EQ(metered->IsJitCompiled(), plain->IsJitCompiled()) << "callouts keep the JIT";

    // 2,000,000 units run out before the search ends, so ReplaceAll reports Failed and marks the
    // budget spent.
    common::WorkBudget budget(2'000'000);
    QString out = QStringLiteral("untouched");
    EXPECT_EQ(metered->ReplaceAll(subject, QStringLiteral("x"), &out, &budget), Outcome::Failed);
    EXPECT_TRUE(budget.Spent());
    EXPECT_EQ(out, QStringLiteral("untouched"));

    // A spent budget stops the next search at once, whatever the pattern.
    EXPECT_EQ(Make(QStringLiteral("a"), Regex::Metered)->Search(subject), Outcome::Match);
    // Without a budget, a metered pattern still matches. Passed the spent budget, even a pattern
    // compiled without Metered fails at once.
    EXPECT_EQ(Make(QStringLiteral("a"))->ReplaceAll(subject, QString(), &out, &budget),
              Outcome::Failed);
}

// One replacement is all-or-nothing even when the budget runs out between two of its matches:
// each match of this word rescans the rest of the subject.
TEST(RegexTest, BudgetSpentMidwayLeavesTheSubjectWhole) {
    // Each of the 20000 matches looks ahead to the "!", so the total work grows with the square of
    // the length. That is far more than 1,000,000 units.
    const QString subject = QString(20000, u'a') + u'!';
    auto re = Make(QStringLiteral("a(?=.*!)"), Regex::Metered);
    common::WorkBudget small(1'000'000);
    QString out = QStringLiteral("untouched");
    EXPECT_EQ(re->ReplaceAll(subject, QStringLiteral("b"), &out, &small), Outcome::Failed);
    EXPECT_EQ(out, QStringLiteral("untouched"));

    // With only 200 "a"s the same rescanning fits the fresh budget. Every "a" becomes "b" and the
    // "!" stays.
    const QString shortSubject = QString(200, u'a') + u'!';
    common::WorkBudget enough(1'000'000);
    ASSERT_EQ(re->ReplaceAll(shortSubject, QStringLiteral("b"), &out, &enough), Outcome::Match);
    EXPECT_EQ(out, QString(200, u'b') + u'!');
}

TEST(RegexTest, ResultLengthLimit) {
    struct Case {
        const char* name;
        QString pattern, subject, tpl;
        qsizetype maxLength;
        Outcome expected;
    };
    // Traced: "abc" doubled is 6 units, which fits 6 but not 5. For "abbbb", "xxbbbb" is 6 > 5
    // even though only the "a" changed. "b+" makes "abbbb" into "ac", 2 ≤ 2, so the subject's own
    // length is not what counts. No match reports NoMatch even with a limit of 0.
    const Case cases[] = {
        {"growth up to the limit", QStringLiteral("."), QStringLiteral("abc"),
         QStringLiteral("$0$0"), 6, Outcome::Match},
        {"one unit past it", QStringLiteral("."), QStringLiteral("abc"), QStringLiteral("$0$0"), 5,
         Outcome::TooLong},
        {"the untouched tail counts", QStringLiteral("a"), QStringLiteral("abbbb"),
         QStringLiteral("xx"), 5, Outcome::TooLong},
        {"a subject longer than the limit may shrink", QStringLiteral("b+"),
         QStringLiteral("abbbb"), QStringLiteral("c"), 2, Outcome::Match},
        {"no match is no match", QStringLiteral("z"), QStringLiteral("abc"), QStringLiteral("zz"),
         0, Outcome::NoMatch},
    };
    for (const Case& c : cases) {
        auto re = Make(c.pattern);
        QString out = QStringLiteral("untouched");
        EXPECT_EQ(re->ReplaceAll(c.subject, c.tpl, &out, nullptr, c.maxLength), c.expected)
            << c.name;
        if (c.expected == Outcome::Match) {
            EXPECT_LE(out.size(), c.maxLength) << c.name;
        } else {
            EXPECT_EQ(out, QStringLiteral("untouched")) << c.name;
        }
    }

    // A template that multiplies a huge subject gives up without building the whole result.
    const QString subject(1 << 20, u'x');
    QString out;
    // "x+" matches the whole subject once, and 1000 copies of it would be 1,048,576,000 units
    // against a limit of 65536.
    EXPECT_EQ(Make(QStringLiteral("x+"))
                  ->ReplaceAll(subject, QStringLiteral("$0").repeated(1000), &out, nullptr, 65536),
              Outcome::TooLong);
}

}  // namespace
