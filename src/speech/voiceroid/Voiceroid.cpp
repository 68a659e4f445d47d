#include "speech/voiceroid/Voiceroid.h"

#include <QFileInfo>

#include "platform/Clipboard.h"
#include "platform/Folders.h"
#include "platform/Shell.h"
#include "platform/Wait.h"
#include "platform/WineWindowSystem.h"
#include "speech/SpBase.h"

namespace speech {

using platform::WindowHandle;
using platform::Windows;

const std::array<QString, 1> VoiceroidNames = {QStringLiteral("結月ゆかり")};

namespace {

const QString& Name(int index) {
    return VoiceroidNames.at(static_cast<size_t>(index));
}

// Buttons sit two "TkChild" levels below the main window and are told apart only by where
// they lie: left edge at this offset from the window's left, top edge 62 above its bottom.
WindowHandle FindButton(int index, int leftOffset, WindowHandle* mainWindow) {
    const WindowHandle main = VoiceroidFindWindow(index);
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

}  // namespace

QString VoiceroidCaption(const QString& name) {
    return QStringLiteral("VOICEROID＋ ") + name;
}

QString VoiceroidShortcutFor(const QString& name) {
    return platform::CommonStartMenuPath() + QStringLiteral("/Programs/AHS/VOICEROID＋/") + name +
           u'/' + VoiceroidCaption(name) + QStringLiteral(".desktop");
}

QString VoiceroidShortcutPath(int index) {
    return VoiceroidShortcutFor(Name(index));
}

bool VoiceroidInstalled(int index) {
    return QFileInfo::exists(VoiceroidShortcutPath(index));
}

WindowHandle VoiceroidFindWindow(int index) {
    platform::NoteWindowsProgram(VoiceroidShortcutPath(index));
    return Windows().FindWindow(QStringLiteral("TkTopLevel"), VoiceroidCaption(Name(index)));
}

WindowHandle VoiceroidFindPlayButton(int index, WindowHandle* mainWindow) {
    return FindButton(index, 16, mainWindow);
}

WindowHandle VoiceroidFindStopButton(int index) {
    return FindButton(index, 108, nullptr);
}

bool VoiceroidSend(int index, const QString& text) {
    const WindowHandle stop = VoiceroidFindStopButton(index);
    if (!stop) return false;
    Windows().PostMessage(stop, platform::WM_NULL_, 0, 0);
    platform::ProcessMessages();
    platform::WaitMs(100);

    WindowHandle main = 0;
    const WindowHandle play = VoiceroidFindPlayButton(index, &main);
    if (!main || !play) return false;

    const QString saved = platform::ClipboardGetText();
    platform::ClipboardSetText(text);
    Windows().PostMessage(main, platform::WM_COMMAND_, 46, 0);
    Windows().PostMessage(main, platform::WM_COMMAND_, 56, 0);
    Windows().PostMessage(play, platform::WM_NULL_, 0, 0);
    platform::ProcessMessages();
    platform::WaitMs(500);
    platform::ClipboardSetText(saved);
    return true;
}

QString VoiceroidConnect(int index) {
    return VoiceroidSend(index, MsgConnected()) ? QString()
                                                : MsgPleaseBoot(VoiceroidCaption(Name(index)));
}

QString VoiceroidSpeak(int index, const QString& text) {
    return VoiceroidSend(index, MarkupStrip(text)) ? text : MsgCantSpeak() + text;
}

void VoiceroidSkip(int index) {
    if (const WindowHandle stop = VoiceroidFindStopButton(index)) {
        Windows().PostMessage(stop, platform::WM_NULL_, 0, 0);
    }
}

void VoiceroidStart(int index) {
    const QString shortcut = VoiceroidShortcutPath(index);
    if (!VoiceroidFindWindow(index) && QFileInfo::exists(shortcut))
        platform::ShellLinkRun(shortcut);
}

void VoiceroidClose(int index) {
    if (const WindowHandle main = VoiceroidFindWindow(index)) {
        Windows().PostMessage(main, platform::WM_CLOSE_, 0, 0);
    }
}

}  // namespace speech
