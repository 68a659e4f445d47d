#include "speech/voiceroid/VoiceroidEx.h"

#include <QFileInfo>
#include <optional>

#include "platform/Clipboard.h"
#include "platform/Shell.h"
#include "platform/Wait.h"
#include "platform/WineWindowSystem.h"
#include "speech/SpBase.h"
#include "speech/voiceroid/Voiceroid.h"

namespace speech {

using platform::WindowHandle;
using platform::Windows;

const std::array<QString, 3> VoiceroidExNames = {QStringLiteral("琴葉葵"), QStringLiteral("琴葉茜"),
                                                 QStringLiteral("結月ゆかり EX")};
const std::array<QString, 2> VoiceroidExClassSuffixes = {QStringLiteral("0.378734a"),
                                                         QStringLiteral("0.33c0d9d")};

namespace {

const QString& Name(int index) {
    return VoiceroidExNames.at(static_cast<size_t>(index));
}

const QString kButtonClass = QStringLiteral("WindowsForms10.BUTTON.app.");
const QString kTextBoxClass = QStringLiteral("WindowsForms10.RichEdit20W.app.");

// Seven levels of any window below parent, then the wanted control as a child of the last;
// the first hit in window order ends the walk.
WindowHandle FindBelow(WindowHandle parent, int levelsLeft, const std::optional<QString>& cls,
                       const std::optional<QString>& caption) {
    if (levelsLeft == 0) return Windows().FindWindowEx(parent, 0, cls, caption);
    for (WindowHandle child = Windows().FindWindowEx(parent, 0, std::nullopt, std::nullopt); child;
         child = Windows().FindWindowEx(parent, child, std::nullopt, std::nullopt)) {
        if (const WindowHandle hit = FindBelow(child, levelsLeft - 1, cls, caption)) return hit;
    }
    return 0;
}

WindowHandle FindStopButton(int index) {
    return VoiceroidExFindControl(index, kButtonClass, QStringLiteral(" 停止"));
}

}  // namespace

QString VoiceroidExShortcutPath(int index) {
    return VoiceroidShortcutFor(Name(index));
}

bool VoiceroidExInstalled(int index) {
    return QFileInfo::exists(VoiceroidExShortcutPath(index));
}

WindowHandle VoiceroidExFindTop(const QString& classPrefix, const QString& caption,
                                QString* suffix) {
    for (const QString& s : VoiceroidExClassSuffixes) {
        WindowHandle w = Windows().FindWindow(classPrefix + s, caption);
        if (!w) w = Windows().FindWindow(classPrefix + s, caption + u'*');
        if (w) {
            if (suffix) *suffix = s;
            return w;
        }
    }
    return 0;
}

WindowHandle VoiceroidExFindMain(int index, QString* suffix) {
    platform::NoteWindowsProgram(VoiceroidExShortcutPath(index));
    return VoiceroidExFindTop(QStringLiteral("WindowsForms10.Window.8.app."),
                              VoiceroidCaption(Name(index)), suffix);
}

WindowHandle VoiceroidExFindControl(int index, const QString& controlClassPrefix,
                                    const QString& controlCaption) {
    QString suffix;
    const WindowHandle main = VoiceroidExFindMain(index, &suffix);
    if (!main) return 0;
    std::optional<QString> cls;
    if (!controlClassPrefix.isEmpty()) cls = controlClassPrefix + suffix;
    std::optional<QString> caption;
    if (!controlCaption.isEmpty()) caption = controlCaption;
    return FindBelow(main, 7, cls, caption);
}

bool VoiceroidExSend(int index, const QString& text) {
    const WindowHandle stop = FindStopButton(index);
    if (!stop) return false;
    Windows().PostMessage(stop, platform::BM_CLICK_, 0, 0);
    platform::ProcessMessages();
    platform::WaitMs(100);

    const QString saved = platform::ClipboardGetText();
    platform::ClipboardSetText(text);
    const auto length = static_cast<std::uintptr_t>(text.size());

    const WindowHandle textBox = VoiceroidExFindControl(index, kTextBoxClass, QString());
    const WindowHandle play = VoiceroidExFindControl(index, kButtonClass, QStringLiteral(" 再生"));
    if (!textBox || !play) {
        platform::ClipboardSetText(saved);
        return false;
    }
    Windows().PostMessage(textBox, platform::EM_SETSEL_, 0, -1);
    Windows().PostMessage(textBox, platform::WM_PASTE_, 0, 0);
    platform::ProcessMessages();
    platform::WaitMs(100);
    Windows().PostMessage(textBox, platform::EM_SETSEL_, length,
                          static_cast<std::intptr_t>(length));
    platform::ProcessMessages();
    platform::WaitMs(100);
    Windows().PostMessage(play, platform::BM_CLICK_, 0, 0);
    platform::ProcessMessages();
    platform::WaitMs(500);
    platform::ClipboardSetText(saved);
    return true;
}

QString VoiceroidExConnect(int index) {
    return VoiceroidExSend(index, MsgConnected()) ? QString()
                                                  : MsgPleaseBoot(VoiceroidCaption(Name(index)));
}

QString VoiceroidExSpeak(int index, const QString& text) {
    return VoiceroidExSend(index, MarkupStrip(text)) ? text : MsgCantSpeak() + text;
}

void VoiceroidExSkip(int index) {
    if (const WindowHandle stop = FindStopButton(index)) {
        Windows().PostMessage(stop, platform::BM_CLICK_, 0, 0);
    }
}

void VoiceroidExStart(int index) {
    const QString shortcut = VoiceroidExShortcutPath(index);
    if (!VoiceroidExFindMain(index) && QFileInfo::exists(shortcut))
        platform::ShellLinkRun(shortcut);
}

void VoiceroidExClose(int index) {
    if (const WindowHandle main = VoiceroidExFindMain(index)) {
        Windows().PostMessage(main, platform::WM_CLOSE_, 0, 0);
    }
}

}  // namespace speech
