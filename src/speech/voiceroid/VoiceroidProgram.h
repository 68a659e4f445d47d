#pragma once

#include <QString>
#include <functional>
#include <span>

#include "platform/WindowSystem.h"
#include "speech/SpeechBackend.h"

namespace speech::voiceroid {

// "VOICEROID＋ " + name: the main window's caption and the program's name in messages.
QString VoiceroidCaption(const QString& name);
// The Start-menu shortcut of a voice program named name (a desktop entry on Linux).
QString VoiceroidShortcutFor(const QString& name);

// Lets the program handle what was posted to it: it does so in its own time.
void LetProgramWork(int ms);
// Runs use with text on the clipboard, where the program pastes it from, and gives the
// clipboard back what it held unless someone copied in the meantime; use's answer. False
// without running use when the clipboard cannot be read or the text cannot be put there.
bool WithTextOnClipboard(const QString& text, const std::function<bool()>& use);

// What tells one kind of voice program from the other: its device type, its voices, and how
// its windows are found and driven.
struct VoiceroidKind {
    TSpeechType Type;
    std::span<const QString> Names;  // the voices, in the order of their devices
    // The program's main window; 0 while it does not run.
    platform::WindowHandle (*FindMain)(int index);
    // The stop button, and the message that presses it.
    platform::WindowHandle (*FindStop)(int index);
    platform::WindowMessage StopMessage;
    // Has the stopped program read text; false when its window or buttons cannot be found.
    bool (*HandOver)(int index, const QString& text);
};

// What VOICEROID+ and VOICEROID+ EX share: one program per voice, listed on a Japanese system,
// found through its Start-menu shortcut and its main window, and given a text through the
// clipboard and its buttons.
class VoiceroidProgram final : public SpeechBackend {
public:
    explicit VoiceroidProgram(const VoiceroidKind& kind) : kind_(kind) {}

    TSpeechType Type() const override { return kind_.Type; }
    SpeechCapabilities Capabilities() const override;
    void BuildDevices(TSpeechItems& items) override;
    QString Connect(int index, int volume, int rate) override;
    QString Speak(int index, int volume, int rate, const Utterance& utterance) override;
    void Skip(int index) override;
    void AutoStart(int index, bool autoStart, const QString& programFile) override;
    void AutoClose(int index, bool autoClose) override;

    // Stops what the program reads and has it read text; false when it is not there.
    bool Send(int index, const QString& text);
    const QString& Name(int index) const;
    QString ShortcutPath(int index) const;
    bool Installed(int index) const;

private:
    const VoiceroidKind kind_;
};

}  // namespace speech::voiceroid
