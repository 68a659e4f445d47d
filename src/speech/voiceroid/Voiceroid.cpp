/*
 * Drives the Tk-windowed voice program from outside. Its main window is found by class and
 * caption, and its play and stop buttons by where they sit below that window. Plus() puts these
 * finders, the stop message and HandOver into the shared VoiceroidProgram. HandOver runs only
 * while WithTextOnClipboard holds the line on the clipboard: it posts two menu commands to the
 * main window, then a message to the play button.
 */
#include "speech/voiceroid/Voiceroid.h"

#include "platform/WineWindowSystem.h"

namespace speech::voiceroid {

using platform::WindowHandle;
using platform::Windows;

const std::array<QString, 1> VoiceroidNames = {QStringLiteral("結月ゆかり")};

namespace {

// Buttons sit two "TkChild" levels below the main window and are told apart only by where
// they lie: left edge at this offset from the window's left, top edge 62 above its bottom.
WindowHandle FindButton(int index, int leftOffset, WindowHandle* mainWindow) {
    const WindowHandle main = VoiceroidFindWindow(index);
    // The main window is reported even when no button matches, and as 0 when it is absent, so a
    // caller can tell a missing program from a missing button.
    if (mainWindow) *mainWindow = main;
    if (!main) return 0;
    platform::WindowRect mainRect;
    Windows().GetWindowRect(main, &mainRect);
    const QString tkChild = QStringLiteral("TkChild");
    const QString button = QStringLiteral("Button");
    WindowHandle found = 0;
    for (WindowHandle c1 = Windows().FindWindowEx(main, 0, tkChild, std::nullopt); c1;
         c1 = Windows().FindWindowEx(main, c1, tkChild, std::nullopt)) {
        for (WindowHandle c2 = Windows().FindWindowEx(c1, 0, tkChild, std::nullopt); c2;
             c2 = Windows().FindWindowEx(c1, c2, tkChild, std::nullopt)) {
            for (WindowHandle b = Windows().FindWindowEx(c2, 0, button, std::nullopt); b;
                 b = Windows().FindWindowEx(c2, b, button, std::nullopt)) {
                platform::WindowRect r;
                Windows().GetWindowRect(b, &r);
                // The last match wins, as the walk never stops early.
                if (r.left - mainRect.left == leftOffset && mainRect.bottom - r.top == 62)
                    found = b;
            }
        }
    }
    return found;
}

bool HandOver(int index, const QString& text) {
    WindowHandle main = 0;
    // The play button is looked up before the clipboard is touched, so an absent program leaves
    // the clipboard as it was.
    const WindowHandle play = VoiceroidFindPlayButton(index, &main);
    if (!main || !play) return false;

    return WithTextOnClipboard(text, [&] {
        Windows().PostMessage(main, platform::WM_COMMAND_, 46, 0);
        Windows().PostMessage(main, platform::WM_COMMAND_, 56, 0);
        Windows().PostMessage(play, platform::WM_NULL_, 0, 0);
        // Posted messages are handled in the program's own time; this gives it 500 ms to act on
        // them while the line is still on the clipboard, which is restored as soon as this
        // returns.
        LetProgramWork(500);
        return true;
    });
}

}  // namespace

WindowHandle VoiceroidFindWindow(int index) {
    // ShortcutPath goes through Name, which throws for an index outside VoiceroidNames before any
    // window is looked up.
    platform::NoteWindowsProgram(Plus().ShortcutPath(index));
    return Windows().FindWindow(QStringLiteral("TkTopLevel"), VoiceroidCaption(Plus().Name(index)));
}

WindowHandle VoiceroidFindPlayButton(int index, WindowHandle* mainWindow) {
    // Play is the button whose left edge lies 16 right of the window's.
    return FindButton(index, 16, mainWindow);
}

WindowHandle VoiceroidFindStopButton(int index) {
    // Stop is the button whose left edge lies 108 right of the window's; no main window is wanted
    // back.
    return FindButton(index, 108, nullptr);
}

VoiceroidProgram& Plus() {
    // One instance, built on the first call, serves every device of this kind.
    static VoiceroidProgram backend({TSpeechType::stVOCALOIDP, VoiceroidNames, &VoiceroidFindWindow,
                                     &VoiceroidFindStopButton, platform::WM_NULL_, &HandOver});
    return backend;
}

}  // namespace speech::voiceroid
