#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The code page that stands for Windows' ANSI code page: 932 (Shift_JIS) on a Japanese
// system, else 1252.
int AnsiCodePage();

// Converts to the ANSI code page. Characters the code page cannot hold, lone surrogates
// included, become "?" as Windows converts them by default. lost, when given, tells whether a
// character (not a lone surrogate, which is no character in any encoding) became "?".
QByteArray ToAnsi(const QString& text, bool* lost = nullptr);

// Converts from the ANSI code page; undecodable bytes become U+FFFD.
QString FromAnsi(const QByteArray& bytes);

// The same conversions for a named code page ("CP932", "CP1252", ...).
QByteArray ToCodePage(const QString& text, const char* codePage, bool* lost = nullptr);
QString FromCodePage(const QByteArray& bytes, const char* codePage);

}  // namespace platform
