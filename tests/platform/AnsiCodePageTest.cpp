/*
 * Tests platform::ToAnsi and FromAnsi, which convert between QString and bytes in the code page
 * chosen from the environment's locale. Each test sets Locale through an EnvironmentGuard, which
 * puts back the previous environment when it ends. Cases cover ASCII, a character missing from the
 * code page, surrogate pairs, lone surrogates, empty input, a truncated byte at the end, and a
 * megabyte of mixed text.
 */
#include <gtest/gtest.h>

#include "platform/AnsiCodePage.h"
#include "platform/Environment.h"
#include "platform/Locale.h"

namespace {

// Builds a string from raw UTF-16 units, so that lone surrogates, which a literal cannot hold, can
// be tested.
QString WithUnits(std::initializer_list<char16_t> units) {
    QString s;
    for (char16_t u : units) s += QChar(u);
    return s;
}

TEST(AnsiCodePageTest, ConvertsByTheSystemCodePage) {
    platform::EnvironmentGuard system;
    struct Case {
        const char* name;
        const char* locale;
        QString text;
        QByteArray bytes;
    };
    // A character missing from the code page becomes one '?'. A surrogate pair counts as one
    // character, and so does each lone surrogate.
    const Case cases[] = {
        {"hiragana in Shift_JIS", "ja_JP.UTF-8", QStringLiteral("あ"), "\x82\xA0"},
        {"katakana is two bytes each", "ja_JP.UTF-8", QStringLiteral("テスト"),
         "\x83\x65\x83\x58\x83\x67"},
        {"ASCII unchanged", "ja_JP.UTF-8", QStringLiteral("hi!"), "hi!"},
        {"Latin-1 in CP1252", "en_US.UTF-8", QStringLiteral("café €"), "caf\xE9 \x80"},
        {"kana unknown to CP1252", "en_US.UTF-8", QStringLiteral("aあb"), "a?b"},
        {"emoji is one question mark", "ja_JP.UTF-8", QStringLiteral("a\U0001F600b"), "a?b"},
        {"lone high surrogate", "ja_JP.UTF-8", WithUnits({u'a', 0xD800, u'b'}), "a?b"},
        {"lone low surrogate", "ja_JP.UTF-8", WithUnits({u'a', 0xDC00, u'b'}), "a?b"},
        {"high surrogate at the end", "ja_JP.UTF-8", WithUnits({u'a', 0xD800}), "a?"},
        {"empty", "ja_JP.UTF-8", QString(), ""},
    };
    for (const Case& c : cases) {
        system->Locale = QString::fromUtf8(c.locale);
        // Comparing hex strings makes a failure print readable bytes instead of raw characters.
        EXPECT_EQ(platform::ToAnsi(c.text).toHex(' '), c.bytes.toHex(' ')) << c.name;
    }
}

TEST(AnsiCodePageTest, DecodesAndKeepsGoingPastBadBytes) {
    platform::EnvironmentGuard system;
    system->Locale = QStringLiteral("ja_JP.UTF-8");
    EXPECT_EQ(platform::FromAnsi("\x82\xA0"
                                 "a"),
              QStringLiteral("あa"));
    // A lead byte cut off at the end decodes to U+FFFD, and the text before it is kept.
    EXPECT_EQ(platform::FromAnsi("a\x82"), QStringLiteral("a\uFFFD"));
}

TEST(AnsiCodePageTest, MegabyteOfMixedTextConverts) {
    platform::EnvironmentGuard system;
    system->Locale = QStringLiteral("ja_JP.UTF-8");
    QString text;
    while (text.size() < (1 << 20)) text += QStringLiteral("あa\U0001F600");
    const QByteArray bytes = platform::ToAnsi(text);
    // Per four units: "あ" two bytes, "a" one, the emoji one "?".
    EXPECT_EQ(bytes.size(), text.size());
    // The emoji comes back as the '?' it was encoded to.
    EXPECT_EQ(platform::FromAnsi(bytes).left(3), QStringLiteral("あa?"));
}

}  // namespace
