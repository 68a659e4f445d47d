#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "EventWait.h"
#include "JapaneseUnits.h"
#include "SpeechDevices.h"
#include "WineSession.h"
#include "app/Application.h"
#include "app/FrmMain.h"
#include "dictionary/Dictionary.h"
#include "platform/Environment.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "platform/WineWindowSystem.h"
#include "settings/Setup.h"
#include "speech/Speech.h"
#include "winebridge/Protocol.h"

namespace {

using platform::WineWindowSystem;
using testsupport::StandIn;
using testsupport::WineSession;

// The program as a user runs it with VOICEROID+ under Wine: the voice's Wine menu entry names
// the prefix, and nothing else does (the window system starts with no prefix to search).
class WineAppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::JapaneseUnits::Start(); }
    static void TearDownTestSuite() { testsupport::JapaneseUnits::End(); }
    void SetUp() override {
        system->ProgramFolder = folder.path();
        system->CommonStartMenuPath = startMenu.path();
        // Wine writes its menu entries so: the prefix quoted, the Start menu's blank escaped.
        const QString entry = startMenu.filePath(
            QStringLiteral("Programs/AHS/VOICEROID＋/結月ゆかり/VOICEROID＋ 結月ゆかり.desktop"));
        // QFile::open creates no folders, so the entry's nested Start-menu path is made first.
        QDir().mkpath(QFileInfo(entry).absolutePath());
        QFile f(entry);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The prefix is written quoted, so a prefix path with a blank still counts as one word of
        // the Exec line.
        f.write(
            "[Desktop Entry]\nName=VOICEROID＋ 結月ゆかり\nType=Application\nExec=env "
            "WINEPREFIX=\"" +
            WineSession::Prefix().toUtf8() +
            "\" wine C:\\\\\\\\users\\\\\\\\Public\\\\\\\\Start\\\\ Menu\\\\\\\\v.lnk\n");
        f.close();
        // Speech list, translation lists and settings are reset here so that a test does not see
        // what an earlier test left behind.
        speech::SpeechListBuild();
        dictionary::TransLists.clear();
        settings::SetupDefault(settings::IdSetup);
        QFile ini(folder.filePath(QStringLiteral("Setup.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The device index is asked for by speech type rather than written as a fixed number, so
        // the file picks stVOCALOIDP whatever order the devices are listed in.
        ini.write("[Device]\r\nIndex=" +
                  QByteArray::number(testsupport::DeviceOfType(speech::TSpeechType::stVOCALOIDP)) +
                  "\r\n");
    }
    // The form is destroyed here, before the fixture's members release the window system, folders
    // and environment guard it was built over.
    void TearDown() override { window.reset(); }

    // The window system is created and installed in the environment before the form is
    // constructed, so the form sees it from the start.
    void Open(WineWindowSystem::Setup setup) {
        windows = std::make_unique<WineWindowSystem>(setup);
        system->Windows = windows.get();
        window = std::make_unique<app::TFrmMain>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Focus goes to the memo so that QTest's key clicks land in it.
        window->Memo1->setFocus();
    }
    // The Return key ends the line; the first test expects that line to reach the speech program
    // without any other step.
    void TypeLine(const QString& text) {
        QTest::keyClicks(window->Memo1, text);
        QTest::keyClick(window->Memo1, Qt::Key_Return);
    }

    platform::EnvironmentGuard system;
    QTemporaryDir folder;
    QTemporaryDir startMenu;
    std::unique_ptr<WineWindowSystem> windows;
    std::unique_ptr<app::TFrmMain> window;
};

TEST_F(WineAppTest, TypedLineReachesVoiceroidUnderWine) {
    if (const QString why = WineSession::Unavailable(); !why.isEmpty()) {
        GTEST_SKIP() << "Wine tests skipped: " << why.toStdString();
    }
    StandIn plus(QStringLiteral("plus"));
    ASSERT_TRUE(plus.Started());
    WineWindowSystem::Setup setup;
    // The setup names no prefixes, so the only way the window system can find the prefix is
    // through the menu entry written in SetUp.
    setup.wine = WineSession::Wine();
    setup.bridge64 = QStringLiteral(KOEMORI_BRIDGE64_PATH);
    Open(setup);
    TypeLine(QStringLiteral("hello Wine"));
    // Five record lines are expected: the stop, the two commands to the main window, the clipboard
    // read of the typed text and the play.
    ASSERT_TRUE(plus.WaitForLines(5));
    EXPECT_EQ(plus.Lines(), (QStringList{
                                QStringLiteral("stop 0 0 0"),
                                QStringLiteral("main 273 46 0"),
                                QStringLiteral("main 273 56 0"),
                                QStringLiteral("main clip =hello%20Wine"),
                                QStringLiteral("play 0 0 0"),
                            }));
    // Exactly one prefix, the session's, must have been learned from the menu entry.
    EXPECT_EQ(windows->Prefixes(), QStringList{WineSession::Prefix()});
}

TEST_F(WineAppTest, WithoutWineTheTextBoxTellsWhyOnce) {
    WineWindowSystem::Setup setup;  // no Wine loader
    // With a retry delay of zero, every typed line tries Wine again, and the notice must still be
    // shown only once.
    setup.retryAfterMs = 0;
    Open(setup);
    TypeLine(QStringLiteral("one"));
    TypeLine(QStringLiteral("two"));
    const QString notice = QStringLiteral(
        "Wine is not installed, so the windows of VOICEROID and Bouyomi-chan cannot be reached "
        "(install the packages wine and wine64).");
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return window->Memo1->toPlainText().contains(notice); }, 5000));
    // Gives any second notice time to arrive before the count is checked.
    testsupport::Settle(200);
    // Told once, below what was typed, which stays.
    const QString text = window->Memo1->toPlainText();
    EXPECT_EQ(text.count(notice), 1) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("one\ntwo\n"))) << text.toStdString();
}

}  // namespace
