#pragma once

#include <QString>
#include <optional>

namespace platform {

// Plain text on the clipboard that the other programs read: under Wine, Wine's clipboard (reached
// through a bridge, see WineWindowSystem), else the desktop's. All need a running
// QGuiApplication.

// Puts text there; true when it got there. Under Wine with a bridge up only Wine's clipboard
// counts: the desktop's would reach Wine too late for a program told to paste at once, or
// not at all, and the program would paste what the clipboard held before.
bool ClipboardSetText(const QString& text);
// The text there; nullopt when it cannot be read within the bridge's time-out (never longer:
// under Wine the desktop's clipboard owner, which may be Wine itself, is not waited for). An
// empty text when the clipboard holds no text.
std::optional<QString> ClipboardReadText();
// The same, empty when it cannot be read.
QString ClipboardGetText();
// Puts saved back after placed was put there, the same way, but only while the clipboard
// still holds placed: someone who copied in the meantime keeps what they copied. True when
// saved is back.
bool ClipboardRestoreText(const QString& placed, const QString& saved);

}  // namespace platform
