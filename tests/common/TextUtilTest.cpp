/*
 * Table-driven checks of common::Trim and common::SplitLines, naming each case in the failure
 * message. Trim cuts only the code units at or below U+0020. SplitLines breaks only at CR LF, LF
 * and CR.
 */
#include <gtest/gtest.h>

#include "common/TextUtil.h"

namespace {

struct TrimCase {
    const char* name;
    QString input;
    QString expected;
};

TEST(TrimTest, CutsOnlyCharactersUpToSpace) {
    // 0x01 and 0x1F are cut while 0x7F (above space) stays. U+3000 and U+00A0 are kept although
    // both are spaces.
    const TrimCase cases[] = {
        {"empty", QString(), QString()},
        {"blanks only", QStringLiteral(" \t\r\n "), QString()},
        {"both ends", QStringLiteral("  a b \t"), QStringLiteral("a b")},
        {"control characters",
         QStringLiteral("\x01\x1F"
                        "x"
                        "\x7F"),
         QStringLiteral("x\x7F")},
        {"ideographic space kept", QStringLiteral("\u3000あ\u3000"),
         QStringLiteral("\u3000あ\u3000")},
        {"no-break space kept", QStringLiteral("\u00A0a"), QStringLiteral("\u00A0a")},
        {"nothing to cut", QStringLiteral("abc"), QStringLiteral("abc")},
    };
    for (const TrimCase& c : cases) {
        EXPECT_EQ(common::Trim(c.input), c.expected) << c.name;
    }
}

struct SplitCase {
    const char* name;
    QString input;
    QStringList expected;
};

TEST(SplitLinesTest, EndsLinesAtCrLfLfAndCr) {
    // "\n\r" is LF then CR, two breaks with an empty line between. A final break adds no empty
    // line. U+2028 and 0x0B stay inside the line.
    const SplitCase cases[] = {
        {"empty", QString(), {}},
        {"one line", QStringLiteral("a"), {QStringLiteral("a")}},
        {"final break adds nothing", QStringLiteral("a\r\n"), {QStringLiteral("a")}},
        {"mixed breaks",
         QStringLiteral("a\r\nb\nc\rd"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}},
        {"LF CR is two breaks",
         QStringLiteral("a\n\rb"),
         {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {"empty lines kept",
         QStringLiteral("\r\n\r\nx"),
         {QString(), QString(), QStringLiteral("x")}},
        {"other breaks are content",
         QStringLiteral("a\u2028b\x0B"
                        "c"),
         {QStringLiteral("a\u2028b\x0B"
                         "c")}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(common::SplitLines(c.input), c.expected) << c.name;
    }
}

}  // namespace
