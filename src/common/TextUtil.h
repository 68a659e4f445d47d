#pragma once

#include <QString>
#include <QStringList>

namespace common {

// Removes characters up to U+0020 from both ends. Unlike QString::trimmed() it keeps
// U+3000 and every other non-ASCII blank, which chat texts use as content.
QString Trim(const QString& text);

// Splits at CR LF, LF or CR. A line break at the very end does not start another line,
// so "a\r\nb\r\n" gives two lines and "" gives none.
QStringList SplitLines(const QString& text);

}  // namespace common
