/*
 * Holds what both voice programs share. Devices are listed from the kind's names, each marked
 * installed when its Start-menu shortcut exists. Every text reaches a program through Send, which
 * presses stop, waits, and then calls the kind's HandOver while the clipboard is borrowed. The
 * kind's FindMain is what AutoStart checks and AutoClose closes.
 */
#include "speech/voiceroid/VoiceroidProgram.h"

#include <QFileInfo>
#include <stdexcept>
#include <string>

#include "platform/Clipboard.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "platform/Shell.h"
#include "platform/Wait.h"
#include "platform/WineWindowSystem.h"
#include "speech/SpBase.h"

namespace speech::voiceroid {

QString VoiceroidCaption(const QString& name) {
    // The blank after "＋" is part of the caption, so both the window search and the shortcut's
    // file name depend on it exactly.
    return QStringLiteral("VOICEROID＋ ") + name;
}

QString VoiceroidShortcutFor(const QString& name) {
    // e.g. name N gives <start menu>/Programs/AHS/VOICEROID＋/N/VOICEROID＋ N.desktop.
    return platform::CommonStartMenuPath() + QStringLiteral("/Programs/AHS/VOICEROID＋/") + name +
           u'/' + VoiceroidCaption(name) + QStringLiteral(".desktop");
}

void LetProgramWork(int ms) {
    // Pending events are handled first, then the thread sleeps for ms milliseconds.
    platform::ProcessMessages();
    platform::WaitMs(ms);
}

bool WithTextOnClipboard(const QString& text, const std::function<bool()>& use) {
    // The clipboard is the user's: a text that could not be read could not be given back, so
    // the hand-over does not happen rather than leave the line in its place.
    const std::optional<QString> saved = platform::ClipboardReadText();
    if (!saved) return false;
    // The program pastes whatever the clipboard holds: without the text there it would read
    // the user's own text as the line.
    if (!platform::ClipboardSetText(text)) return false;
    // use runs while the line is on the clipboard; its answer is returned only after the restore,
    // whether it succeeded or not.
    const bool used = use();
    platform::ClipboardRestoreText(text, *saved);
    return used;
}

SpeechCapabilities VoiceroidProgram::Capabilities() const {
    return {.Program = true, .Skip = true};
}

void VoiceroidProgram::BuildDevices(TSpeechItems& items) {
    // On any other UI language no device of this kind is listed at all.
    if (!platform::IsJapaneseUI()) return;
    for (int i = 0; i < static_cast<int>(kind_.Names.size()); ++i) {
        // A device's index is its position in Names, the same index every other member takes.
        items.push_back({Name(i), Type(), i, Installed(i)});
    }
}

const QString& VoiceroidProgram::Name(int index) const {
    // Below 0 or at the size or beyond throws std::out_of_range; ShortcutPath, Installed, Connect
    // and Speak all pass through this check.
    if (index < 0 || static_cast<size_t>(index) >= kind_.Names.size()) {
        throw std::out_of_range("VOICEROID: no voice at position " + std::to_string(index));
    }
    return kind_.Names[static_cast<size_t>(index)];
}

QString VoiceroidProgram::ShortcutPath(int index) const {
    return VoiceroidShortcutFor(Name(index));
}

bool VoiceroidProgram::Installed(int index) const {
    return QFileInfo::exists(ShortcutPath(index));
}

QString VoiceroidProgram::Connect(int index, int, int) {
    // Connecting has the program read the connected message; when that fails, the message asks the
    // user to start the program named by its caption.
    return Send(index, MsgConnected()) ? QString() : MsgPleaseBoot(VoiceroidCaption(Name(index)));
}

QString VoiceroidProgram::Speak(int index, int, int, const Utterance& utterance) {
    // Markup is stripped only from what the program reads; the caller gets the text as given,
    // prefixed by the can't-speak message on failure.
    return Send(index, MarkupStrip(utterance.Text)) ? utterance.Text
                                                    : MsgCantSpeak() + utterance.Text;
}

bool VoiceroidProgram::Send(int index, const QString& text) {
    const platform::WindowHandle stop = kind_.FindStop(index);
    // A missing stop button ends the send with false before the clipboard is touched.
    if (!stop) return false;
    platform::Windows().PostMessage(stop, kind_.StopMessage, 0, 0);
    // The stop is only posted, so the wait lets the program act on it before the new line is
    // handed over.
    LetProgramWork(100);
    return kind_.HandOver(index, text);
}

void VoiceroidProgram::Skip(int index) {
    if (const platform::WindowHandle stop = kind_.FindStop(index)) {
        platform::Windows().PostMessage(stop, kind_.StopMessage, 0, 0);
    }
}

void VoiceroidProgram::AutoStart(int index, bool autoStart, const QString&) {
    if (!autoStart) return;
    const QString shortcut = ShortcutPath(index);
    // The program is started only when its window is not found and its shortcut exists, so a
    // running program is not started again.
    if (!kind_.FindMain(index) && QFileInfo::exists(shortcut)) platform::ShellLinkRun(shortcut);
}

void VoiceroidProgram::AutoClose(int index, bool autoClose) {
    if (!autoClose) return;
    if (const platform::WindowHandle main = kind_.FindMain(index)) {
        // Posted, not sent: AutoClose does not wait for the program to close.
        platform::Windows().PostMessage(main, platform::WM_CLOSE_, 0, 0);
    }
}

}  // namespace speech::voiceroid
