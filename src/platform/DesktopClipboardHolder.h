#pragma once

namespace platform {

// Who holds the desktop's clipboard (the X CLIPBOARD selection), told without asking the holder,
// which may be stopped or busy.
enum class DesktopClipboardHolder {
    Nobody,
    ThisProgram,
    Wine,     // a process run by Wine: it offers the desktop what Wine's clipboard holds
    Other,    // another program of the desktop, whose copy Wine has not taken over
    Unknown,  // not an X display, or one that does not tell which process a window belongs to
};

// Needs a running QGuiApplication.
DesktopClipboardHolder DesktopClipboardHeldBy();

}  // namespace platform
