/*
 * Tests the VOICEROID+ (Plus) and VOICEROID+ EX (Ex) drivers against window trees built in a
 * SimulatedDesktop. SetUp routes window calls to the desktop and records each requested wait
 * instead of sleeping. It also points the start menu at a temporary folder, puts a known text on
 * the clipboard and turns JapaneseSpeech on. AddPlus and AddEx build the layouts the drivers
 * search for, with parameters that move or break one detail per case. Tests compare the posted
 * messages, with the clipboard text recorded at each post, and check that the user's clipboard
 * text survives each hand-over.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include "SimulatedDesktop.h"
#include "platform/Clipboard.h"
#include "platform/Environment.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "platform/Wait.h"
#include "speech/SpBase.h"
#include "speech/voiceroid/Voiceroid.h"
#include "speech/voiceroid/VoiceroidEx.h"

namespace {

using namespace speech;
using namespace speech::voiceroid;
using platform::SimulatedDesktop;
using platform::WindowHandle;
using platform::WindowRect;

// One posted message plus the clipboard text recorded with it. The defaulted == lets whole
// sequences be compared at once.
struct Post {
    WindowHandle window;
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    QString clipboard;
    bool operator==(const Post&) const = default;
};

std::vector<Post> Posts(const SimulatedDesktop& d) {
    std::vector<Post> posts;
    for (const auto& p : d.PostedMessages()) {
        posts.push_back({p.window, p.message, p.wParam, p.lParam, p.clipboard});
    }
    return posts;
}

// Lets gtest print readable values when a sequence differs, with the message number in hex.
std::ostream& operator<<(std::ostream& os, const Post& p) {
    return os << "{" << p.window << ", 0x" << std::hex << p.message << std::dec << ", " << p.wParam
              << ", " << p.lParam << ", \"" << p.clipboard.toStdString() << "\"}";
}

class VoiceroidTest : public ::testing::Test {
protected:
    void SetUp() override {
        system->Windows = &desktop;
        // Recording the waits lets tests check the pauses a hand-over asks for.
        system->Wait = [this](int ms) { waits.push_back(ms); };
        system->CommonStartMenuPath = startMenu.path();
        // A known clipboard value, so that each test can check it is back after the driver has
        // used the clipboard.
        platform::ClipboardSetText(QStringLiteral("user's text"));
        JapaneseSpeech = true;
    }
    void TearDown() override { JapaneseSpeech = false; }

    // VOICEROID+ 結月ゆかり: main window at (100, 200)-(600, 700); buttons two TkChild levels down.
    struct Plus {
        WindowHandle main, play, stop;
    };
    // The buttons are 80 by 30 and sit at the given offsets from the main window's left edge and
    // bottom. The defaults put play at (116, 638)-(196, 668) and stop at (208, 638)-(288, 668).
    Plus AddPlus(int playLeft = 16, int stopLeft = 108, int fromBottom = 62) {
        const WindowRect mainRect{100, 200, 600, 700};
        const WindowHandle main = desktop.Add(0, QStringLiteral("TkTopLevel"),
                                              QStringLiteral("VOICEROID＋ 結月ゆかり"), mainRect);
        const WindowHandle c1 = desktop.Add(main, QStringLiteral("TkChild"), QString());
        const WindowHandle c2 = desktop.Add(c1, QStringLiteral("TkChild"), QString());
        const int top = mainRect.bottom - fromBottom;
        const WindowHandle play = desktop.Add(c2, QStringLiteral("Button"), QString(),
                                              {100 + playLeft, top, 180 + playLeft, top + 30});
        const WindowHandle stop = desktop.Add(c2, QStringLiteral("Button"), QString(),
                                              {100 + stopLeft, top, 180 + stopLeft, top + 30});
        return {main, play, stop};
    }

    // A VOICEROID+ EX program: main window, then seven levels of panels, then the controls.
    struct Ex {
        WindowHandle main, textBox, play, stop;
    };
    // The loop adds depth minus one nested panels and hangs the controls on the last one. The
    // default 8 gives seven panels, with the controls eight levels below the main window. The text
    // box is added before the buttons, and only when asked.
    Ex AddEx(const QString& name, const QString& suffix, const QString& captionTail = QString(),
             int depth = 8, bool withTextBox = true) {
        Ex ex{};
        ex.main = desktop.Add(0, QStringLiteral("WindowsForms10.Window.8.app.") + suffix,
                              QStringLiteral("VOICEROID＋ ") + name + captionTail);
        WindowHandle parent = ex.main;
        // A decoy branch first, so the walk must backtrack into the right one.
        desktop.Add(ex.main, QStringLiteral("WindowsForms10.Window.8.app.") + suffix, QString());
        for (int level = 1; level < depth; ++level) {
            parent = desktop.Add(parent, QStringLiteral("WindowsForms10.Window.8.app.") + suffix,
                                 QString());
        }
        if (withTextBox) {
            ex.textBox = desktop.Add(
                parent, QStringLiteral("WindowsForms10.RichEdit20W.app.") + suffix, QString());
        }
        ex.play = desktop.Add(parent, QStringLiteral("WindowsForms10.BUTTON.app.") + suffix,
                              QStringLiteral(" 再生"));
        ex.stop = desktop.Add(parent, QStringLiteral("WindowsForms10.BUTTON.app.") + suffix,
                              QStringLiteral(" 停止"));
        return ex;
    }

    platform::EnvironmentGuard system;
    SimulatedDesktop desktop;
    std::vector<int> waits;
    QTemporaryDir startMenu;
};

TEST_F(VoiceroidTest, PlusHandOverPostsInOrderWithTheTextOnTheClipboard) {
    const Plus p = AddPlus();
    // Speak returns the text as given, tags included, but the clipboard at the posts holds only
    // the words between the tags.
    EXPECT_EQ(voiceroid::Plus().Speak(0, 100, 0, Unattributed(QStringLiteral("<b>こんにちは</b>"))),
              QStringLiteral("<b>こんにちは</b>"));
    const QString text = QStringLiteral("こんにちは");
    // The stop button gets its message while the user's text is still on the clipboard. The text
    // goes on the clipboard for the two WM_COMMAND posts and the play post, and the user's text is
    // back afterwards.
    const std::vector<Post> expected = {
        {p.stop, platform::WM_NULL_, 0, 0, QStringLiteral("user's text")},
        {p.main, platform::WM_COMMAND_, 46, 0, text},
        {p.main, platform::WM_COMMAND_, 56, 0, text},
        {p.play, platform::WM_NULL_, 0, 0, text},
    };
    EXPECT_EQ(Posts(desktop), expected);
    EXPECT_EQ(platform::ClipboardGetText(), QStringLiteral("user's text"));
    EXPECT_EQ(waits, (std::vector<int>{100, 500}));
}

TEST_F(VoiceroidTest, PlusButtonsAreFoundOnlyAtTheirExactOffsets) {
    struct Case {
        const char* name;
        int playLeft, stopLeft, fromBottom;
        bool found;
    };
    const Case cases[] = {
        {"exact", 16, 108, 62, true},
        {"play at 15", 15, 108, 62, false},
        {"play at 17", 17, 108, 62, false},
        {"stop at 107", 16, 107, 62, false},
        {"61 from the bottom", 16, 108, 61, false},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty desktop, so windows from the previous case cannot match.
        desktop = SimulatedDesktop();
        AddPlus(c.playLeft, c.stopLeft, c.fromBottom);
        platform::ClipboardSetText(QStringLiteral("mine"));
        // One pixel off for either button, or one pixel nearer the bottom, and the buttons are not
        // found. The clipboard is unchanged in every case.
        EXPECT_EQ(voiceroid::Plus().Connect(0, 100, 0).isEmpty(), c.found) << c.name;
        EXPECT_EQ(platform::ClipboardGetText(), QStringLiteral("mine")) << c.name;
    }
}

TEST_F(VoiceroidTest, PlusNotRunningAsksToBootAndLeavesTheClipboard) {
    // The ordinary plus sign is another caption.
    desktop.Add(0, QStringLiteral("TkTopLevel"), QStringLiteral("VOICEROID+ 結月ゆかり"));
    EXPECT_EQ(voiceroid::Plus().Connect(0, 100, 0),
              QStringLiteral("VOICEROID＋ 結月ゆかり を起動してください。"));
    // The not-running message follows the language flag. In English, Speak reports the text it
    // could not speak.
    JapaneseSpeech = false;
    EXPECT_EQ(voiceroid::Plus().Connect(0, 100, 0),
              QStringLiteral("Please boot VOICEROID＋ 結月ゆかり."));
    EXPECT_EQ(voiceroid::Plus().Speak(0, 100, 0, Unattributed(QStringLiteral("x"))),
              QStringLiteral("Can't speak: x"));
    EXPECT_TRUE(desktop.PostedMessages().empty());
    EXPECT_EQ(platform::ClipboardGetText(), QStringLiteral("user's text"));
}

TEST_F(VoiceroidTest, PlusWindowGoneInTheMiddleLeavesTheClipboard) {
    const Plus p = AddPlus();
    // The main window disappears after the first post, so the hand-over stops there and the user's
    // text stays on the clipboard.
    desktop.onPost = [&](const SimulatedDesktop::Posted&) { desktop.Remove(p.main); };
    EXPECT_EQ(voiceroid::Plus().Speak(0, 100, 0, Unattributed(QStringLiteral("x"))),
              QStringLiteral("以下の文章を話せませんでした。 : x"));
    EXPECT_EQ(desktop.PostedMessages().size(), 1u);
    EXPECT_EQ(platform::ClipboardGetText(), QStringLiteral("user's text"));
}

TEST_F(VoiceroidTest, PlusSkipAndCloseTouchOnlyTheirWindows) {
    const Plus p = AddPlus();
    voiceroid::Plus().Skip(0);
    voiceroid::Plus().AutoClose(0, true);
    // Skip reaches only the stop button, and AutoClose with true reaches only the main window.
    const std::vector<Post> expected = {
        {p.stop, platform::WM_NULL_, 0, 0, QStringLiteral("user's text")},
        {p.main, platform::WM_CLOSE_, 0, 0, QStringLiteral("user's text")},
    };
    EXPECT_EQ(Posts(desktop), expected);
}

TEST_F(VoiceroidTest, ExHandOverPastesAndClicks) {
    const Ex ex = AddEx(QStringLiteral("琴葉茜"), QStringLiteral("0.33c0d9d"));
    const QString text = QStringLiteral("0123456789");
    EXPECT_EQ(voiceroid::Ex().Speak(1, 100, 0, Unattributed(text)), text);
    const QString user = QStringLiteral("user's text");
    // Select all (0, -1), paste, then move the selection to the end at 10, the length of the text,
    // and click play. As with Plus, stop is clicked before the clipboard changes, and the user's
    // text is back at the end.
    const std::vector<Post> expected = {
        {ex.stop, platform::BM_CLICK_, 0, 0, user},
        {ex.textBox, platform::EM_SETSEL_, 0, -1, text},
        {ex.textBox, platform::WM_PASTE_, 0, 0, text},
        {ex.textBox, platform::EM_SETSEL_, 10, 10, text},
        {ex.play, platform::BM_CLICK_, 0, 0, text},
    };
    EXPECT_EQ(Posts(desktop), expected);
    EXPECT_EQ(platform::ClipboardGetText(), user);
    EXPECT_EQ(waits, (std::vector<int>{100, 100, 100, 500}));
}

TEST_F(VoiceroidTest, CopyMadeInTheMiddleOfAHandOverIsKept) {
    const Plus p = AddPlus();
    const Ex ex = AddEx(QStringLiteral("琴葉葵"), QStringLiteral("0.378734a"));
    struct Case {
        const char* name;
        WindowHandle play;
        std::function<QString()> speak;
    };
    const Case cases[] = {
        {"VOICEROID+", p.play,
         [] { return voiceroid::Plus().Speak(0, 100, 0, Unattributed(QStringLiteral("x"))); }},
        {"VOICEROID+ EX", ex.play,
         [] { return voiceroid::Ex().Speak(0, 100, 0, Unattributed(QStringLiteral("x"))); }},
    };
    for (const Case& c : cases) {
        platform::ClipboardSetText(QStringLiteral("user's text"));
        // The user copies while the program reads.
        desktop.onPost = [&](const SimulatedDesktop::Posted& posted) {
            if (posted.window == c.play) platform::ClipboardSetText(QStringLiteral("copied"));
        };
        EXPECT_EQ(c.speak(), QStringLiteral("x")) << c.name;
        EXPECT_EQ(platform::ClipboardGetText(), QStringLiteral("copied")) << c.name;
    }
}

TEST_F(VoiceroidTest, ExWindowsAreRecognisedByCaptionSuffixAndDepth) {
    struct Case {
        const char* name;
        QString suffix;
        QString captionTail;
        int depth;
        bool found;
    };
    // Only two class-name suffixes are accepted. The caption may end in a star but in no other
    // mark, and the controls must be exactly eight levels down.
    const Case cases[] = {
        {"first suffix", QStringLiteral("0.378734a"), QString(), 8, true},
        {"second suffix", QStringLiteral("0.33c0d9d"), QString(), 8, true},
        {"unknown suffix", QStringLiteral("0.1234567"), QString(), 8, false},
        {"caption with star", QStringLiteral("0.378734a"), QStringLiteral("*"), 8, true},
        {"caption with other mark", QStringLiteral("0.378734a"), QStringLiteral("+"), 8, false},
        {"controls seven levels down", QStringLiteral("0.378734a"), QString(), 7, false},
        {"controls nine levels down", QStringLiteral("0.378734a"), QString(), 9, false},
    };
    for (const Case& c : cases) {
        desktop = SimulatedDesktop();
        AddEx(QStringLiteral("琴葉葵"), c.suffix, c.captionTail, c.depth);
        EXPECT_EQ(voiceroid::Ex().Connect(0, 100, 0).isEmpty(), c.found) << c.name;
        EXPECT_EQ(platform::ClipboardGetText(), QStringLiteral("user's text")) << c.name;
    }
}

TEST_F(VoiceroidTest, ExMissingTextBoxFailsAndRestoresTheClipboard) {
    const Ex ex = AddEx(QStringLiteral("結月ゆかり EX"), QStringLiteral("0.378734a"), QString(), 8,
                        /*withTextBox=*/false);
    // Without the text box, Connect reports that the program is not running, after having clicked
    // stop.
    EXPECT_EQ(voiceroid::Ex().Connect(2, 100, 0),
              QStringLiteral("VOICEROID＋ 結月ゆかり EX を起動してください。"));
    const std::vector<Post> expected = {
        {ex.stop, platform::BM_CLICK_, 0, 0, QStringLiteral("user's text")}};
    EXPECT_EQ(Posts(desktop), expected);
    EXPECT_EQ(platform::ClipboardGetText(), QStringLiteral("user's text"));
}

TEST_F(VoiceroidTest, ExSkipClicksStopOnly) {
    const Ex ex = AddEx(QStringLiteral("琴葉葵"), QStringLiteral("0.378734a"));
    voiceroid::Ex().Skip(0);
    voiceroid::Ex().Skip(1);  // another voice's program is not running
    const std::vector<Post> expected = {
        {ex.stop, platform::BM_CLICK_, 0, 0, QStringLiteral("user's text")}};
    EXPECT_EQ(Posts(desktop), expected);
}

TEST_F(VoiceroidTest, InstalledAndStartFollowTheShortcut) {
    // Installed looks for VOICEROID＋ <name>.desktop under Programs/AHS/VOICEROID＋/<name>. The file
    // for 琴葉茜 uses an ASCII plus, so it does not count, and no Plus shortcut exists.
    const QString dir = startMenu.path() + QStringLiteral("/Programs/AHS/VOICEROID＋/琴葉葵");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString marker = startMenu.filePath(QStringLiteral("started"));
    {
        QFile f(dir + QStringLiteral("/VOICEROID＋ 琴葉葵.desktop"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Desktop Entry]\nType=Application\nExec=touch \"%1\"\n")
                    .arg(marker)
                    .toUtf8());
    }
    {
        // Another file name in the right folder does not count.
        QDir().mkpath(startMenu.path() + QStringLiteral("/Programs/AHS/VOICEROID＋/琴葉茜"));
        QFile f(startMenu.path() +
                QStringLiteral("/Programs/AHS/VOICEROID＋/琴葉茜/VOICEROID+ 琴葉茜.desktop"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(voiceroid::Ex().Installed(0));
    EXPECT_FALSE(voiceroid::Ex().Installed(1));
    EXPECT_FALSE(voiceroid::Plus().Installed(0));

    voiceroid::Plus().AutoStart(0, true,
                                QString());  // not installed: nothing happens, nothing thrown
    voiceroid::Ex().AutoStart(0, true, QString());
    bool started = false;
    // The shortcut's command runs outside this process, so the test polls for its marker for up to
    // 250 × 20 ms, five seconds.
    for (int i = 0; i < 250 && !started; ++i) {
        started = QFile::exists(marker);
        QThread::msleep(20);
    }
    EXPECT_TRUE(started);

    // With the window open nothing is started.
    QFile::remove(marker);
    AddEx(QStringLiteral("琴葉葵"), QStringLiteral("0.378734a"));
    // The EX window now exists, so AutoStart must not run the shortcut again; 200 ms gives a stray
    // start time to show up.
    voiceroid::Ex().AutoStart(0, true, QString());
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(VoiceroidTest, UnreadableShortcutThrowsToTheCaller) {
    const QString dir = startMenu.path() + QStringLiteral("/Programs/AHS/VOICEROID＋/結月ゆかり");
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile f(dir + QStringLiteral("/VOICEROID＋ 結月ゆかり.desktop"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The entry has no Exec line, and AutoStart passes the resulting runtime_error to its caller.
    f.write("[Desktop Entry]\nName=broken\n");
    f.close();
    EXPECT_THROW(voiceroid::Plus().AutoStart(0, true, QString()), std::runtime_error);
}

}  // namespace
