#include "common/SafeFile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

namespace common {

namespace {

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

FileStamp StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

// Writes all of `bytes` from `offset` on; false with errno set on the first failure.
bool WriteAll(int fd, const QByteArray& bytes, off_t offset) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done),
                                   offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// The file a save writes: links are followed to their final target, which keeps the links
// (a Setup.ini linked into a dotfiles folder stays a link).
QString Target(const QString& path) {
    QFileInfo info(path);
    for (int hops = 0; hops < 40 && info.isSymLink(); ++hops) {
        info.setFile(info.symLinkTarget());
    }
    return info.isSymLink() ? path : info.filePath();
}

// Atomic replacement through a new file beside the target. `fallBack` is set when the folder
// does not let us create or rename files there, so writing in place is the way left.
QString ReplaceThroughNewFile(const QByteArray& name, const QByteArray& bytes,
                              const struct stat* existing, bool* fallBack) {
    *fallBack = false;
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = name + ".tmp" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int error = errno;
        *fallBack = existing && (error == EACCES || error == EPERM || error == EROFS);
        return ErrnoText(error);
    }
    Fd file(fd);
    auto fail = [&](int error) {
        ::unlink(temp.constData());
        return ErrnoText(error);
    };
    if (existing) {
        // The new file takes the old one's permissions (and owner, where we may give it).
        (void)::fchown(fd, existing->st_uid, existing->st_gid);
        if (::fchmod(fd, existing->st_mode & 07777) != 0) return fail(errno);
    }
    // Whatever cannot be written fails here, while the old file is still untouched.
    if (!WriteAll(fd, bytes, 0)) return fail(errno);
    // On disk before it replaces the old file, or a crash could leave an empty file.
    if (::fdatasync(fd) != 0) return fail(errno);
    if (!file.Close()) return fail(errno);
    if (::rename(temp.constData(), name.constData()) != 0) {
        const int error = errno;
        *fallBack = existing && (error == EACCES || error == EPERM || error == EBUSY);
        return fail(error);
    }
    return QString();
}

// Rewrites the file in place: the new size is reserved first, so every write after it lands
// in space the file already owns and within any file-size limit.
QString RewriteInPlace(const QByteArray& name, const QByteArray& bytes) {
    int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == EACCES) {
        fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (fd < 0) return ErrnoText(errno);
    Fd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ErrnoText(errno);
    if (!S_ISREG(st.st_mode)) return QStringLiteral("not a regular file");
    const off_t oldSize = st.st_size;
    // The reservation checks the file-size limit only where the file grows; a shorter content
    // past the limit would be cut off by the first write.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        rlim_t(bytes.size()) > limit.rlim_cur) {
        return ErrnoText(EFBIG);
    }
    if (!bytes.isEmpty()) {
        int error = 0;
        do {
            error = ::posix_fallocate(fd, 0, off_t(bytes.size()));
        } while (error == EINTR);
        if (error != 0) {
            // A reservation that failed half-way may have grown the file by zeros: cut them.
            struct stat now {};
            if (::fstat(fd, &now) == 0 && now.st_size > oldSize) (void)::ftruncate(fd, oldSize);
            return ErrnoText(error);
        }
    }
    if (!WriteAll(fd, bytes, 0)) return ErrnoText(errno);
    if (off_t(bytes.size()) < oldSize && ::ftruncate(fd, off_t(bytes.size())) != 0) {
        return ErrnoText(errno);
    }
    if (::fdatasync(fd) != 0) return ErrnoText(errno);
    if (!file.Close()) return ErrnoText(errno);
    return QString();
}

// Creates the folder a new file goes into where it is missing, with the levels above it that
// are missing too; new levels are the user's alone (0700), as for configuration folders.
// Returns an empty text when the folder is there, else why it cannot be.
QString MakeFolderOf(const QByteArray& name) {
    const qsizetype slash = name.lastIndexOf('/');
    if (slash <= 0) return QString();
    const QByteArray folder = name.left(slash);
    struct stat st {};
    if (::stat(folder.constData(), &st) == 0) return QString();
    QList<QByteArray> missing;
    for (QByteArray level = folder; !level.isEmpty();) {
        if (::stat(level.constData(), &st) == 0) break;
        if (errno != ENOENT) break;  // the mkdir below names what is wrong
        missing.prepend(level);
        const qsizetype up = level.lastIndexOf('/');
        level = up > 0 ? level.left(up) : QByteArray();
    }
    if (missing.isEmpty()) missing.append(folder);
    for (const QByteArray& level : missing) {
        if (::mkdir(level.constData(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            return QStringLiteral("cannot create the folder %1: %2")
                .arg(QFile::decodeName(folder), ErrnoText(error));
        }
    }
    return QString();
}

}  // namespace

int OpenForReading(const QString& path) {
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

bool ReadAt(int fd, qint64 offset, QByteArray& bytes) {
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got),
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;  // the file ended first
        got += n;
    }
    bytes.truncate(got);
    return true;
}

FileReadStatus ReadRegularFile(const QString& path, QByteArray* bytes, FileStamp* stamp) {
    bytes->clear();
    if (path.isEmpty()) return FileReadStatus::Missing;
    Fd file(OpenForReading(path));
    if (!file.valid()) {
        return errno == ENOENT || errno == ENOTDIR ? FileReadStatus::Missing
                                                   : FileReadStatus::Unreadable;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileReadStatus::Unreadable;
    if (stamp) *stamp = StampOf(st);
    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FileReadStatus::Unreadable;
        }
        if (n == 0) break;
        data.append(buffer, n);
    }
    *bytes = std::move(data);
    return FileReadStatus::Ok;
}

std::optional<FileStamp> StampOfFile(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return StampOf(st);
}

QString SaveFileSafely(const QString& path, const QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(Target(path));
    struct stat st {};
    const bool exists = ::stat(name.constData(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) return QStringLiteral("not a regular file");
        // A read-only file is the user's word that it must not change.
        if (::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0) {
            return ErrnoText(errno);
        }
    }
    if (!exists) {
        if (const QString error = MakeFolderOf(name); !error.isEmpty()) return error;
    }
    bool fallBack = false;
    const QString error = ReplaceThroughNewFile(name, bytes, exists ? &st : nullptr, &fallBack);
    if (error.isEmpty() || !fallBack) return error;
    return RewriteInPlace(name, bytes);
}

}  // namespace common
