#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Opens an address or a document with the desktop's default handler. Fire and forget.
void ShellOpen(const QString& target);

// Starts a program file: an executable is run directly (detached, in its own folder);
// any other file goes to the desktop's default handler (a Windows .exe to Wine where
// that is installed). The result is not checked.
void ShellRun(const QString& path);

// Starts what a desktop entry (the Linux form of a Start-menu shortcut) describes: its Exec
// command line, in its Path folder. Throws std::runtime_error when the entry cannot be read
// or names no command; nothing is started then.
void ShellLinkRun(const QString& linkPath);

// The parts of a desktop entry that ShellLinkRun uses; throws as ShellLinkRun does.
struct DesktopEntry {
    QString program;
    QStringList arguments;
    QString workingFolder;
};
DesktopEntry ReadDesktopEntry(const QString& path);

}  // namespace platform
