#pragma once

#include <QString>
#include <array>

#include "platform/WindowSystem.h"
#include "speech/voiceroid/VoiceroidProgram.h"

namespace speech::voiceroid {

// VOICEROID+, driven from outside through its window, its menu commands and the clipboard.

extern const std::array<QString, 1> VoiceroidNames;

platform::WindowHandle VoiceroidFindWindow(int index);
platform::WindowHandle VoiceroidFindPlayButton(int index, platform::WindowHandle* mainWindow);
platform::WindowHandle VoiceroidFindStopButton(int index);

VoiceroidProgram& Plus();

}  // namespace speech::voiceroid
