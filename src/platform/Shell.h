#pragma once

#include <QString>
#include <QUrl>

namespace platform {

// Opens an address or a document with the desktop's default handler, or Qt's guess at one
// where xdg-open is missing. Fire and forget. (In koemori_platform_gui: it needs Qt Gui.)
void ShellOpen(const QString& target);

// Hands a file or an address to xdg-open, detached; false when xdg-open is missing or could
// not be started.
bool XdgOpen(const QUrl& url);

// Starts a program file: an executable is run directly (detached, in its own folder);
// any other file goes to the desktop's default handler through xdg-open (a Windows .exe to
// Wine where that is installed). The result is not checked.
void ShellRun(const QString& path);

// Starts what a desktop entry (the Linux form of a Start-menu shortcut) describes: its Exec
// command line, read as the desktop reads it, in its Path folder. Throws std::runtime_error
// when the entry cannot be read, is not an application entry, names no command or names a
// program that is not installed; nothing is started then. The start itself is not checked.
void ShellLinkRun(const QString& linkPath);

}  // namespace platform
