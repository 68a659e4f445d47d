/*
 * Checks that UserLanguage and IsJapaneseUI follow the locale, which is set first through an
 * EnvironmentGuard and then through LC_ALL, LC_MESSAGES and LANG; the second test saves and
 * restores those three variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Environment.h"
#include "platform/Locale.h"

namespace {

TEST(LocaleTest, LanguageFromLocaleString) {
    platform::EnvironmentGuard system;
    struct Case {
        const char* locale;
        const char* language;
        bool japanese;
    };
    // As the table expects, "jam_JM" gives "jam", which is not Japanese, and "C" and "POSIX" give
    // "en" while "C.UTF-8" gives "C".
    const Case cases[] = {
        {"ja_JP.UTF-8", "ja", true},  {"ja", "ja", true},       {"ja_JP@euro", "ja", true},
        {"en_US.UTF-8", "en", false}, {"", "en", false},        {"C", "en", false},
        {"POSIX", "en", false},       {"jam_JM", "jam", false}, {"C.UTF-8", "C", false},
    };
    for (const Case& c : cases) {
        system->Locale = QString::fromUtf8(c.locale);
        EXPECT_EQ(platform::UserLanguage(), QString::fromUtf8(c.language)) << c.locale;
        EXPECT_EQ(platform::IsJapaneseUI(), c.japanese) << c.locale;
    }
}

TEST(LocaleTest, LcAllWinsOverLcMessagesOverLang) {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
    }
    // Empty LC_ALL and LC_MESSAGES are passed over, so LANG decides first.
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "", 1);
    setenv("LANG", "ja_JP.UTF-8", 1);
    EXPECT_TRUE(platform::IsJapaneseUI());
    setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
    EXPECT_FALSE(platform::IsJapaneseUI());
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_TRUE(platform::IsJapaneseUI());
    // had tells unset from empty, so unset variables are unset again instead of being left empty.
    for (int i = 0; i < 3; ++i) {
        if (had[i]) {
            setenv(names[i], saved[i].c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
}

}  // namespace
