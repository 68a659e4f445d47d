/*
 * Drives the Windows Forms voice program, whose window classes end in one of a few suffixes. The
 * main window is found by trying each suffix with the voice's caption, and every control is then
 * looked for exactly eight levels below it under the same suffix. HandOver pastes the line into
 * the text box, moves the caret to its end and clicks play, all while WithTextOnClipboard holds
 * the line. Ex() puts these finders and BM_CLICK_ as the stop message into the shared
 * VoiceroidProgram.
 */
#include "speech/voiceroid/VoiceroidEx.h"

#include <optional>

#include "platform/WineWindowSystem.h"

namespace speech::voiceroid {

using platform::WindowHandle;
using platform::Windows;

const std::array<QString, 3> VoiceroidExNames = {QStringLiteral("琴葉葵"), QStringLiteral("琴葉茜"),
                                                 QStringLiteral("結月ゆかり EX")};
const std::array<QString, 2> VoiceroidExClassSuffixes = {QStringLiteral("0.378734a"),
                                                         QStringLiteral("0.33c0d9d")};

namespace {

const QString kButtonClass = QStringLiteral("WindowsForms10.BUTTON.app.");
const QString kTextBoxClass = QStringLiteral("WindowsForms10.RichEdit20W.app.");

// Seven levels of any window below parent, then the wanted control as a child of the last;
// the first hit in window order ends the walk.
WindowHandle FindBelow(WindowHandle parent, int levelsLeft, const std::optional<QString>& cls,
                       const std::optional<QString>& caption) {
    // At the last level the match is made by class and caption, each left open when nullopt; above
    // it every child is entered in window order.
    if (levelsLeft == 0) return Windows().FindWindowEx(parent, 0, cls, caption);
    for (WindowHandle child = Windows().FindWindowEx(parent, 0, std::nullopt, std::nullopt); child;
         child = Windows().FindWindowEx(parent, child, std::nullopt, std::nullopt)) {
        // A miss in one branch moves on to the next sibling; a hit is passed straight up without
        // looking further.
        if (const WindowHandle hit = FindBelow(child, levelsLeft - 1, cls, caption)) return hit;
    }
    return 0;
}

WindowHandle FindStopButton(int index) {
    // The caption is matched exactly, its leading blank included.
    return VoiceroidExFindControl(index, kButtonClass, QStringLiteral(" 停止"));
}

bool HandOver(int index, const QString& text) {
    return WithTextOnClipboard(text, [&] {
        const auto length = static_cast<std::uintptr_t>(text.size());
        // Looked up inside the clipboard span, so a missing control still has the clipboard
        // restored on the way out.
        const WindowHandle textBox = VoiceroidExFindControl(index, kTextBoxClass, QString());
        const WindowHandle play =
            VoiceroidExFindControl(index, kButtonClass, QStringLiteral(" 再生"));
        if (!textBox || !play) return false;
        // Selecting everything first makes the paste replace what the box held instead of
        // inserting into it.
        Windows().PostMessage(textBox, platform::EM_SETSEL_, 0, -1);
        Windows().PostMessage(textBox, platform::WM_PASTE_, 0, 0);
        LetProgramWork(100);
        // Collapses the selection to a caret at the line's length in UTF-16 units, e.g. 12..12 for
        // a 12-unit line, so nothing stays selected when play is pressed.
        Windows().PostMessage(textBox, platform::EM_SETSEL_, length,
                              static_cast<std::intptr_t>(length));
        LetProgramWork(100);
        Windows().PostMessage(play, platform::BM_CLICK_, 0, 0);
        LetProgramWork(500);
        return true;
    });
}

// The main window, whichever class suffix it was found with.
WindowHandle FindMainWindow(int index) {
    // A function pointer cannot carry VoiceroidExFindMain's default argument, so this
    // one-parameter form is what VoiceroidKind::FindMain gets.
    return VoiceroidExFindMain(index);
}

}  // namespace

WindowHandle VoiceroidExFindTop(const QString& classPrefix, const QString& caption,
                                QString* suffix) {
    for (const QString& s : VoiceroidExClassSuffixes) {
        // For each suffix, in array order, the plain caption is tried before the one with '*'; the
        // first window found ends the search, and *suffix is written only then.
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
    // ShortcutPath goes through Name, which throws for an index outside VoiceroidExNames before
    // any window is looked up.
    platform::NoteWindowsProgram(Ex().ShortcutPath(index));
    return VoiceroidExFindTop(QStringLiteral("WindowsForms10.Window.8.app."),
                              VoiceroidCaption(Ex().Name(index)), suffix);
}

WindowHandle VoiceroidExFindControl(int index, const QString& controlClassPrefix,
                                    const QString& controlCaption) {
    QString suffix;
    const WindowHandle main = VoiceroidExFindMain(index, &suffix);
    if (!main) return 0;
    std::optional<QString> cls;
    // The control's class takes the suffix the main window was found with, so controls are only
    // found within that window's class family.
    if (!controlClassPrefix.isEmpty()) cls = controlClassPrefix + suffix;
    std::optional<QString> caption;
    if (!controlCaption.isEmpty()) caption = controlCaption;
    return FindBelow(main, 7, cls, caption);
}

VoiceroidProgram& Ex() {
    // One instance, built on the first call, serves every voice in VoiceroidExNames.
    static VoiceroidProgram backend({TSpeechType::stVOCALOIDE, VoiceroidExNames, &FindMainWindow,
                                     &FindStopButton, platform::BM_CLICK_, &HandOver});
    return backend;
}

}  // namespace speech::voiceroid
