/*
 * Tests for the speech base helpers: the status texts, which are chosen by the global
 * JapaneseSpeech flag; the choice of that flag from the UI locale and the voice name; and markup
 * stripping. The fixture puts the flag back to false after each test and holds a
 * platform::EnvironmentGuard, through which the language test sets the locale.
 */
#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/Locale.h"
#include "speech/SpBase.h"

namespace {

using namespace speech;

class SpBaseTest : public ::testing::Test {
protected:
    // Tests change the global flag, so a later test could otherwise start in Japanese and read the
    // wrong texts.
    void TearDown() override { JapaneseSpeech = false; }

    platform::EnvironmentGuard system;
};

TEST_F(SpBaseTest, StatusTextsInBothLanguages) {
    struct Case {
        const char* name;
        QString (*produce)();
        QString japanese;
        QString english;
    };
    const Case cases[] = {
        {"connected", [] { return MsgConnected(); }, QStringLiteral("コエモリ に接続しました。"),
         QStringLiteral("Thank you for using KO-EH-MORI..")},
        {"connected SAPI", [] { return MsgConnectedSapi(); },
         QStringLiteral("コエモリ に接続しました。"),
         QStringLiteral("Thank you for using <pron sym=\"k ow ! eh m ao r iy\">KOEMORI</pron>..")},
        {"can't speak", [] { return MsgCantSpeak(); },
         QStringLiteral("以下の文章を話せませんでした。 : "), QStringLiteral("Can't speak: ")},
        {"skipped", [] { return MsgSkipped(); }, QStringLiteral("スキップしました。"),
         QStringLiteral("Speech Skiped.")},
        {"please boot", [] { return MsgPleaseBoot(QStringLiteral("VOICEROID＋ 結月ゆかり")); },
         QStringLiteral("VOICEROID＋ 結月ゆかり を起動してください。"),
         QStringLiteral("Please boot VOICEROID＋ 結月ゆかり.")},
        {"SAPI unavailable", [] { return MsgSapiUnavailable(); },
         QStringLiteral("Application can't access SAPI.\r\nPlease check Control Panel - Speech "
                        "Recognition - Text to Speech."),
         QStringLiteral("Application can't access SAPI.\r\nPlease check Control Panel - Speech "
                        "Recognition - Text to Speech.")},
        {"studied",
         [] { return MsgStudied(QStringLiteral("abc"), QStringLiteral("エービーシー")); },
         QStringLiteral("\"abc\"を\"エービーシー\"と学習しました。"),
         QStringLiteral("I studyed abc as エービーシー.")},
        {"forgot", [] { return MsgForgot(QStringLiteral("abc")); },
         QStringLiteral("\"abc\"を忘れました。"), QStringLiteral("I forget abc.")},
    };
    // Each text is produced twice with the flag flipped in between, so both expectations pass only
    // if the functions read JapaneseSpeech when they are called.
    for (const Case& c : cases) {
        JapaneseSpeech = true;
        EXPECT_EQ(c.produce(), c.japanese) << c.name;
        JapaneseSpeech = false;
        EXPECT_EQ(c.produce(), c.english) << c.name;
    }
}

TEST_F(SpBaseTest, SpeechLanguageFollowsUiLanguageAndVoiceName) {
    struct Case {
        const char* locale;
        QString device;
        bool japanese;
    };
    // Japanese is chosen only under the Japanese locale, and there only for voices whose names
    // lack the English markers shown. A near spelling or a different case counts as not English.
    const Case cases[] = {
        {"ja_JP.UTF-8", QStringLiteral("BouyomiChan"), true},
        {"ja_JP.UTF-8", QStringLiteral("Microsoft Zira Desktop - English (United States)"), false},
        {"ja_JP.UTF-8",
         QStringLiteral("Microsoft Server Speech Text to Speech Voice (en-US, Helen)"), false},
        {"ja_JP.UTF-8", QStringLiteral("Voice -English"), true},  // the blank before "-" matters
        {"ja_JP.UTF-8", QStringLiteral("voice (EN-us)"), true},   // case-sensitive
        {"en_US.UTF-8", QStringLiteral("結月ゆかり"), false},
        {"C", QStringLiteral("BouyomiChan"), false},
    };
    for (const Case& c : cases) {
        system->Locale = QString::fromUtf8(c.locale);
        // Starting from the opposite of the expected value proves that SpeechLanguageSet wrote the
        // flag rather than leaving it as it was.
        JapaneseSpeech = !c.japanese;
        SpeechLanguageSet(c.device);
        EXPECT_EQ(JapaneseSpeech, c.japanese) << c.locale << " " << c.device.toStdString();
    }
}

TEST_F(SpBaseTest, MarkupStripDropsTagsOnly) {
    struct Case {
        QString input;
        QString expected;
    };
    // Text runs from each '<' to the next '>' are removed. A '>' outside a tag stays ("a<b>c>d"
    // gives "ac>d"), an unclosed '<' drops everything after it, and a second '<' inside a tag does
    // not nest ("<<a>b>c" gives "b>c").
    const Case cases[] = {
        {QStringLiteral("a<b>c>d"), QStringLiteral("ac>d")},
        {QStringLiteral("a<b"), QStringLiteral("a")},
        {QString(), QString()},
        {QStringLiteral("<b>hi</b>"), QStringLiteral("hi")},
        {QStringLiteral("1 > 0 < 2"), QStringLiteral("1 > 0 ")},
        {QStringLiteral("<<a>b>c"), QStringLiteral("b>c")},
        {QStringLiteral("x\r\n<y\r\n>z"), QStringLiteral("x\r\nz")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MarkupStrip(c.input), c.expected) << c.input.toStdString();
    }
}

}  // namespace
