#pragma once

#include <cstdint>

namespace platform {

// Who holds the desktop's clipboard (the X CLIPBOARD selection), told without asking the holder,
// which may be stopped or busy.
enum class DesktopClipboardHolder {
    Nobody,
    ThisProgram,
    Wine,     // a process run by Wine: it offers the desktop what Wine's clipboard holds
    Other,    // another program of the desktop, which copied since Wine last took the clipboard
    Unknown,  // not an X display, or one that does not tell which process a window belongs to
};

// Who holds it and through which X window (0 for none, or when the display does not tell).
// Wine takes the clipboard through a new window each time, so a new window of Wine's is a new
// take.
struct DesktopClipboardOwner {
    DesktopClipboardHolder holder = DesktopClipboardHolder::Unknown;
    std::uint32_t window = 0;
};

// Both need a running QGuiApplication.
DesktopClipboardOwner DesktopClipboardOwnerNow();
DesktopClipboardHolder DesktopClipboardHeldBy();

}  // namespace platform
