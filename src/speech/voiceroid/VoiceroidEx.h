#pragma once

#include <QString>
#include <array>

#include "platform/WindowSystem.h"

namespace speech {

// VOICEROID+ EX, driven from outside: its text box is filled by paste and its play and stop
// buttons are clicked.

extern const std::array<QString, 3> VoiceroidExNames;
extern const std::array<QString, 2> VoiceroidExClassSuffixes;

QString VoiceroidExShortcutPath(int index);
bool VoiceroidExInstalled(int index);
void VoiceroidExStart(int index);
void VoiceroidExClose(int index);
QString VoiceroidExConnect(int index);
QString VoiceroidExSpeak(int index, const QString& text);
void VoiceroidExSkip(int index);
bool VoiceroidExSend(int index, const QString& text);

// The first top-level window of class classPrefix + suffix with this caption (or the caption
// followed by "*"), trying the suffixes in order; *suffix receives the one that matched.
platform::WindowHandle VoiceroidExFindTop(const QString& classPrefix, const QString& caption,
                                          QString* suffix);
platform::WindowHandle VoiceroidExFindMain(int index, QString* suffix = nullptr);
// A control exactly eight levels below the main window; an empty prefix or caption matches any.
platform::WindowHandle VoiceroidExFindControl(int index, const QString& controlClassPrefix,
                                              const QString& controlCaption);

}  // namespace speech
