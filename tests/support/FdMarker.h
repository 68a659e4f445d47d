#pragma once

// A descriptor of the test's own, opened without close-on-exec as a library might open one: a
// program the code under test starts must not hold it.

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class FdMarker {
public:
    FdMarker() : fd_(::open(QFile::encodeName(path_).constData(), O_CREAT | O_RDWR, 0600)) {}
    ~FdMarker() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdMarker(const FdMarker&) = delete;
    FdMarker& operator=(const FdMarker&) = delete;

    bool Open() const { return fd_ >= 0; }
    const QString& Path() const { return path_; }

    // The processes other than this one that hold the marker open.
    QList<qint64> Holders() const {
        QList<qint64> pids;
        const QString self = QString::number(::getpid());
        const QString target = QFileInfo(path_).canonicalFilePath();
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            pid.toLongLong(&number);
            if (!number || pid == self) continue;
            const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
            for (const QString& fd :
                 fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
                if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target) {
                    pids << pid.toLongLong();
                    break;
                }
            }
        }
        return pids;
    }

private:
    QTemporaryDir dir_;
    QString path_ = dir_.filePath(QStringLiteral("marker"));
    int fd_;
};

}  // namespace testsupport
