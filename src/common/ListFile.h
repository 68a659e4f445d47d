#pragma once

#include <QString>
#include <QStringList>

namespace common {

// The program's list files: UTF-8 (a byte-order mark is optional when reading), lines ended
// by CR LF, LF or CR, and a first line that names the format.

enum class ListFileStatus {
    Ok,           // header matched; lines holds what follows it
    Missing,      // no such file, or it cannot be opened, or it is no regular file
    BadHeader,    // first line differs from the header (compared exactly)
    InvalidUtf8,  // the bytes are not valid UTF-8
};

struct ListFileContent {
    ListFileStatus status = ListFileStatus::Missing;
    QStringList lines;  // the lines after the header, untrimmed; empty unless status is Ok
};

ListFileContent ReadListFile(const QString& path, const QString& header);

// Strict UTF-8 decoding: false for any malformed, overlong or surrogate sequence.
bool DecodeUtf8Strict(const QByteArray& bytes, QString* text);

// Writes the header and the lines as UTF-8 with a byte-order mark, each line ended by CR LF,
// with SaveFileSafely: a failed write leaves the old file whole.
// Throws std::runtime_error naming the file when it cannot be written.
void WriteListFile(const QString& path, const QString& header, const QStringList& lines);

}  // namespace common
