#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include <unistd.h>

namespace common {

// What a file looked like when it was read: equal stamps mean nothing has written it since
// (every write changes the time stamps or, when the file is replaced, the inode).
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// Owns a file descriptor and closes it once; the close of a file just written is checked by
// hand.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; false (with errno set) when the close reports a failed write.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Opens a path for reading without blocking, so a FIFO or a device in place of a file cannot
// hold the caller; -1 when it cannot be opened.
int OpenForReading(const QString& path);

// Reads bytes.size() bytes at offset, fewer where the file ends first (bytes is cut to what
// was read); false on a read error.
bool ReadAt(int fd, qint64 offset, QByteArray& bytes);

enum class FileReadStatus {
    Ok,
    Missing,     // nothing at the path, or a folder on the way is missing
    Unreadable,  // present but not a regular file (a folder, a FIFO, a device), or unreadable
};

// Reads a whole regular file. Anything else at the path is never opened for reading, so a
// FIFO or a device cannot block or feed the caller. `stamp` (optional) receives the file's
// stamp when the status is Ok.
FileReadStatus ReadRegularFile(const QString& path, QByteArray* bytes, FileStamp* stamp = nullptr);

// The stamp of the file at the path (links followed); nothing when there is no file.
std::optional<FileStamp> StampOfFile(const QString& path);

// Replaces the content of the file at `path` (the target of a link, where it is one) with
// `bytes`, and never leaves less than the old file behind:
// - a new file's missing folder is created first (mode 0700 for each new level); a folder
//   that cannot be created is the reason returned;
// - where the folder allows, the bytes go to a new file beside it that then replaces the old
//   one in one step (its permissions are kept);
// - where it does not (a read-only folder holding a writable file), the file is rewritten in
//   place, but only after the space for the new content has been reserved, so a full disk or
//   a file-size limit fails before a single old byte is overwritten.
// Returns an empty text on success, else the reason (for an error message naming the file).
QString SaveFileSafely(const QString& path, const QByteArray& bytes);

}  // namespace common
