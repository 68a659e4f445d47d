#pragma once

#include <QString>
#include <array>

#include "platform/WindowSystem.h"
#include "speech/voiceroid/VoiceroidProgram.h"

namespace speech::voiceroid {

// VOICEROID+ EX, driven from outside: its text box is filled by paste and its play and stop
// buttons are clicked.

extern const std::array<QString, 3> VoiceroidExNames;
extern const std::array<QString, 2> VoiceroidExClassSuffixes;

// The first top-level window of class classPrefix + suffix with this caption (or the caption
// followed by "*"), trying the suffixes in order; *suffix receives the one that matched.
platform::WindowHandle VoiceroidExFindTop(const QString& classPrefix, const QString& caption,
                                          QString* suffix);
platform::WindowHandle VoiceroidExFindMain(int index, QString* suffix = nullptr);
// A control exactly eight levels below the main window; an empty prefix or caption matches any.
platform::WindowHandle VoiceroidExFindControl(int index, const QString& controlClassPrefix,
                                              const QString& controlCaption);

VoiceroidProgram& Ex();

}  // namespace speech::voiceroid
