#pragma once

#include <QString>

namespace platform {

// Opens an address or a document with the desktop's default handler. Fire and forget.
void ShellOpen(const QString& target);

// Starts a program file: an executable is run directly (detached, in its own folder);
// any other file goes to the desktop's default handler (a Windows .exe to Wine where
// that is installed). The result is not checked.
void ShellRun(const QString& path);

// Starts what a desktop entry (the Linux form of a Start-menu shortcut) describes: its Exec
// command line, read as the desktop reads it, in its Path folder. Throws std::runtime_error
// when the entry cannot be read, is not an application entry, names no command or names a
// program that is not installed; nothing is started then. The start itself is not checked.
void ShellLinkRun(const QString& linkPath);

}  // namespace platform
