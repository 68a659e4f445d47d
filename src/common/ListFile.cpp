/*
 * Reads and writes the program's list files. Reading takes a regular file's bytes, drops a UTF-8
 * byte-order mark, decodes strictly, splits the lines and checks the header, and the status tells
 * which of these steps failed. Writing builds the whole file in memory and hands it to
 * SaveFileSafely in one call.
 */
#include "common/ListFile.h"

#include <QStringDecoder>
#include <stdexcept>

#include "common/SafeFile.h"
#include "common/TextUtil.h"

namespace common {

bool DecodeUtf8Strict(const QByteArray& bytes, QString* text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    // On failure *text is left untouched.
    if (decoder.hasError()) return false;
    *text = std::move(decoded);
    return true;
}

ListFileContent ReadListFile(const QString& path, const QString& header) {
    ListFileContent result;
    QByteArray bytes;
    // Any read failure keeps the default status, Missing, with no lines.
    if (ReadRegularFile(path, &bytes) != FileReadStatus::Ok) return result;
    // Only the three-byte UTF-8 mark is stripped; any other leading bytes stay and go to the
    // decoder.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    QString text;
    if (!DecodeUtf8Strict(bytes, &text)) {
        result.status = ListFileStatus::InvalidUtf8;
        return result;
    }
    QStringList lines = SplitLines(text);
    if (lines.isEmpty() || lines.first() != header) {
        result.status = ListFileStatus::BadHeader;
        return result;
    }
    // The header is dropped, so lines hold only the entries.
    lines.removeFirst();
    result.status = ListFileStatus::Ok;
    result.lines = std::move(lines);
    return result;
}

void WriteListFile(const QString& path, const QString& header, const QStringList& lines) {
    // Even an empty lines list writes the mark and the header line.
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += header.toUtf8();
    bytes += "\r\n";
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    // A full disk never leaves half a list behind, and a read-only program folder still
    // lets a writable list be saved.
    const QString error = SaveFileSafely(path, bytes);
    // An empty error string means the save succeeded.
    if (!error.isEmpty()) {
        throw std::runtime_error(
            QStringLiteral("Cannot write %1: %2").arg(path, error).toStdString());
    }
}

}  // namespace common
