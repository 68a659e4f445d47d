#pragma once

#include <QString>

namespace platform {

// Plain text on the system clipboard. Both need a running QGuiApplication.
void ClipboardSetText(const QString& text);
QString ClipboardGetText();  // empty when the clipboard holds no text

}  // namespace platform
