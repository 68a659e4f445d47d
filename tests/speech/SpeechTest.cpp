/*
 * Tests the speech-device list and the per-index dispatch functions against a faked environment.
 * Each test gets a temporary start-menu folder, a simulated desktop and a no-op wait through an
 * EnvironmentGuard. The global SAPI voice list is saved in SetUp and restored in TearDown, along
 * with the other globals the calls change, so no test sees another's list, client or language
 * flag. Every test sets the locale before SpeechListBuild, because the locale decides whether the
 * Japanese-only rows are added after the voices.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "SimulatedDesktop.h"
#include "platform/Environment.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "platform/Wait.h"
#include "speech/SpBase.h"
#include "speech/Speech.h"
#include "speech/bouyomi/Bouyomi.h"
#include "speech/sapi/Sapi.h"
#include "speech/voiceroid/Voiceroid.h"
#include "speech/voiceroid/VoiceroidEx.h"

namespace {

using namespace speech;
using namespace speech::bouyomi;
using namespace speech::sapi;
using namespace speech::voiceroid;

class SpeechTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SapiVoices is a global that the tests overwrite, so it is saved here and restored in
        // TearDown.
        savedVoices = SapiVoices;
        SapiVoices.clear();
        system->CommonStartMenuPath = startMenu.path();
        system->Windows = &desktop;
        // The no-op wait keeps pauses in the speech code from slowing the tests.
        system->Wait = [](int) {};
    }
    void TearDown() override {
        SapiVoices = savedVoices;
        // SpeechAutoStart creates BouyomiClient and changes JapaneseSpeech, so both are reset
        // along with the list.
        SpeechListClear();
        BouyomiClient.reset();
        JapaneseSpeech = false;
    }
    // Writes a minimal desktop entry at the shortcut path, creating its folders first. An ASSERT
    // failure here only leaves this helper, not the calling test.
    void Install(const QString& shortcut) {
        QDir().mkpath(QFileInfo(shortcut).path());
        QFile f(shortcut);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nExec=/bin/true\n");
    }
    platform::EnvironmentGuard system;
    std::vector<TSapiVoice> savedVoices;
    QTemporaryDir startMenu;
    platform::SimulatedDesktop desktop;
};

TEST_F(SpeechTest, JapaneseListHasVoiceroidAndBouyomiAfterTheVoices) {
    system->Locale = QStringLiteral("ja_JP.UTF-8");
    // Only shortcut 1 of the EX program is installed, so 琴葉茜 is the only VOICEROID row expected to
    // be enabled.
    Install(Ex().ShortcutPath(1));
    SapiVoices = {{11, 0, QStringLiteral("Haruka")}, {5, 0, QStringLiteral("English (America)")}};
    SpeechListBuild();
    struct Row {
        QString name;
        TSpeechType type;
        int index;
        bool enabled;
    };
    // Index counts within each type, not across the list: the voices are 0 and 1, the VOICEROID+
    // row restarts at 0, and the three EX rows are 0 to 2. BouyomiChan is enabled with nothing
    // installed.
    const Row expected[] = {
        {QStringLiteral("Haruka"), TSpeechType::stSpeechLib, 0, true},
        {QStringLiteral("English (America)"), TSpeechType::stSpeechLib, 1, true},
        {QStringLiteral("結月ゆかり"), TSpeechType::stVOCALOIDP, 0, false},
        {QStringLiteral("琴葉葵"), TSpeechType::stVOCALOIDE, 0, false},
        {QStringLiteral("琴葉茜"), TSpeechType::stVOCALOIDE, 1, true},
        {QStringLiteral("結月ゆかり EX"), TSpeechType::stVOCALOIDE, 2, false},
        {QStringLiteral("BouyomiChan"), TSpeechType::stBouyomi, 0, true},
    };
    // ASSERT rather than EXPECT, so that a short list stops the test before the loop reads past
    // its end.
    ASSERT_EQ(SpeechItems.size(), std::size(expected));
    for (size_t i = 0; i < SpeechItems.size(); ++i) {
        EXPECT_EQ(SpeechItems[i].Name, expected[i].name) << i;
        EXPECT_EQ(SpeechItems[i].SPType, expected[i].type) << i;
        EXPECT_EQ(SpeechItems[i].Index, expected[i].index) << i;
        EXPECT_EQ(SpeechItems[i].Enabled, expected[i].enabled) << i;
    }
}

TEST_F(SpeechTest, JapaneseListWithoutVoicesStartsWithVoiceroid) {
    system->Locale = QStringLiteral("ja_JP.UTF-8");
    SpeechListBuild();
    // Five rows: one VOICEROID+ row, three EX rows and BouyomiChan.
    ASSERT_EQ(SpeechItems.size(), 5u);
    EXPECT_EQ(SpeechItems[0].SPType, TSpeechType::stVOCALOIDP);
    EXPECT_EQ(SpeechItems[4].Name, QStringLiteral("BouyomiChan"));
}

TEST_F(SpeechTest, OtherLanguagesListTheVoicesOnly) {
    system->Locale = QStringLiteral("en_US.UTF-8");
    SapiVoices = {{5, 0, QStringLiteral("English (America)")}};
    SpeechListBuild();
    ASSERT_EQ(SpeechItems.size(), 1u);
    EXPECT_EQ(SpeechItems[0].SPType, TSpeechType::stSpeechLib);

    // A rebuild with no voices must leave the list empty, so a build replaces the rows rather than
    // appending to them.
    SapiVoices.clear();
    SpeechListBuild();
    EXPECT_TRUE(SpeechItems.empty());
}

// With an empty list, every index given is out of range. Connect and Speak report failure as text,
// Skip still reports a skip, the audio-out list is left as the caller passed it, and the last
// three calls only have to return.
TEST_F(SpeechTest, NoDeviceAtTheIndexFailsSoftly) {
    system->Locale = QStringLiteral("en_US.UTF-8");
    SpeechListBuild();
    ASSERT_TRUE(SpeechItems.empty());
    EXPECT_EQ(SpeechConnect(0, 100, 0), MsgNoDevice());
    EXPECT_EQ(SpeechSpeak(0, 100, 0, QStringLiteral("hi")), QStringLiteral("Can't speak: hi"));
    EXPECT_EQ(SpeechSkip(-1), QStringLiteral("Speech Skiped."));
    QStringList list{QStringLiteral("kept")};
    SpeechAudioOutList(3, list);
    EXPECT_EQ(list, QStringList{QStringLiteral("kept")});
    SpeechSetAudioOut(3, 0);
    SpeechAutoStart(3, true, QString());
    SpeechAutoClose(3, true);
}

TEST_F(SpeechTest, AutoStartSetsTheSpeechLanguageFromTheDevice) {
    system->Locale = QStringLiteral("ja_JP.UTF-8");
    SapiVoices = {{5, 0, QStringLiteral("Voice (en-US)")},
                  {5, 1, QStringLiteral("Zira - English")},
                  {5, 2, QStringLiteral("Haruka")}};
    SpeechListBuild();
    const bool expected[] = {false, false, true};
    for (int i = 0; i < 3; ++i) {
        // The flag is first set to the opposite of the expected value, so a call that leaves it
        // untouched fails the check.
        JapaneseSpeech = !expected[i];
        SpeechAutoStart(i, false, QString());
        EXPECT_EQ(JapaneseSpeech, expected[i]) << i;
    }
    // The skip message follows the language flag rather than the index passed. Index 2 gives
    // Japanese after the Haruka device started and English after device 1 started.
    EXPECT_EQ(SpeechSkip(2), QStringLiteral("スキップしました。"));
    SpeechAutoStart(1, false, QString());
    EXPECT_EQ(SpeechSkip(2), QStringLiteral("Speech Skiped."));
}

TEST_F(SpeechTest, BouyomiDeviceIsPreparedAndReleasedWhateverTheFlags) {
    system->Locale = QStringLiteral("ja_JP.UTF-8");
    SpeechListBuild();
    // BouyomiChan is the last row, so with no voices it sits at index 4.
    const int bouyomi = static_cast<int>(SpeechItems.size()) - 1;
    // Both flags are false, yet the client is still created and then released, and no window
    // message is posted.
    SpeechAutoStart(bouyomi, false, QString());
    EXPECT_TRUE(BouyomiClient);
    EXPECT_TRUE(JapaneseSpeech);
    // Skip asks nothing of Bouyomi-chan and still reports the skip.
    EXPECT_EQ(SpeechSkip(bouyomi), QStringLiteral("スキップしました。"));
    SpeechAutoClose(bouyomi, false);
    EXPECT_FALSE(BouyomiClient);
    EXPECT_TRUE(desktop.PostedMessages().empty());
}

TEST_F(SpeechTest, VoiceroidDevicesStartOnlyWhenAsked) {
    system->Locale = QStringLiteral("ja_JP.UTF-8");
    SpeechListBuild();
    const platform::WindowHandle main =
        desktop.Add(0, QStringLiteral("TkTopLevel"), QStringLiteral("VOICEROID＋ 結月ゆかり"));
    // Row 0 is the VOICEROID+ device because no voices were given. Its window is closed only when
    // the close flag is true, and then with exactly one WM_CLOSE to the main window.
    SpeechAutoClose(0, false);
    EXPECT_TRUE(desktop.PostedMessages().empty());
    SpeechAutoClose(0, true);
    ASSERT_EQ(desktop.PostedMessages().size(), 1u);
    EXPECT_EQ(desktop.PostedMessages()[0].window, main);
    EXPECT_EQ(desktop.PostedMessages()[0].message, platform::WM_CLOSE_);
}

}  // namespace
