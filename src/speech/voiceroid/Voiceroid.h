#pragma once

#include <QString>
#include <array>

#include "platform/WindowSystem.h"

namespace speech {

// VOICEROID+, driven from outside through its window, its menu commands and the clipboard.

extern const std::array<QString, 1> VoiceroidNames;

// "VOICEROID＋ " + name: the main window's caption and the program's name in messages.
QString VoiceroidCaption(const QString& name);
// The Start-menu shortcut of a voice program named name (a desktop entry on Linux).
QString VoiceroidShortcutFor(const QString& name);
QString VoiceroidShortcutPath(int index);

bool VoiceroidInstalled(int index);
void VoiceroidStart(int index);
void VoiceroidClose(int index);
QString VoiceroidConnect(int index);
QString VoiceroidSpeak(int index, const QString& text);
void VoiceroidSkip(int index);
bool VoiceroidSend(int index, const QString& text);

platform::WindowHandle VoiceroidFindWindow(int index);
platform::WindowHandle VoiceroidFindPlayButton(int index, platform::WindowHandle* mainWindow);
platform::WindowHandle VoiceroidFindStopButton(int index);

}  // namespace speech
