/*
 * Trim drops code units up to 0x20 (space and the C0 controls) from both ends, and returns the
 * input itself when nothing is dropped. SplitLines breaks the text at CR, LF or CRLF.
 */
#include "common/TextUtil.h"

namespace common {

QString Trim(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20) ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20) --end;
    if (begin == 0 && end == text.size()) return text;
    return text.mid(begin, end - begin);
}

QStringList SplitLines(const QString& text) {
    QStringList lines;
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (c != u'\r' && c != u'\n') continue;
        lines.append(QString(data + start, i - start));
        // A CRLF pair ends one line: "a\r\nb" gives "a","b", but "a\r\rb" gives "a","","b".
        if (c == u'\r' && i + 1 < size && data[i + 1].unicode() == u'\n') ++i;
        start = i + 1;
    }
    // Text after the last break becomes a final line, while a trailing break adds none: "a\n"
    // gives only "a", and empty text gives an empty list.
    if (start < size) lines.append(QString(data + start, size - start));
    return lines;
}

}  // namespace common
