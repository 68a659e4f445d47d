#include "sources/skype/SkypeChange.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace sources::skype {

namespace {

constexpr int kDatabaseHeader = 100;
constexpr int kWalHeader = 32;
constexpr int kWalIndexHeader = 48;

}  // namespace

bool ChangeSignature::SameContent(const ChangeSignature& other) const {
    return Size == other.Size && Header == other.Header && WalSize == other.WalSize &&
           WalHeader == other.WalHeader && ShmHeader == other.ShmHeader;
}

HeldFile::~HeldFile() {
    Close();
}

void HeldFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<HeldFile::Look> HeldFile::Take(const QString& path, int bytes) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Whoever held locks on a file that is gone has let go of it.
        Close();
        return std::nullopt;
    }
    if (fd_ < 0 || st.st_dev != device_ || st.st_ino != inode_) {
        Close();
        fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat opened {};
        if (fd_ >= 0 && ::fstat(fd_, &opened) == 0) {
            device_ = opened.st_dev;
            inode_ = opened.st_ino;
        }
    }
    Look look;
    look.Size = st.st_size;
    look.Modified = QDateTime::fromMSecsSinceEpoch(qint64{st.st_mtim.tv_sec} * 1000 +
                                                   st.st_mtim.tv_nsec / 1000000);
    if (fd_ >= 0) {
        look.Head.resize(bytes);
        const ssize_t read = ::pread(fd_, look.Head.data(), static_cast<size_t>(bytes), 0);
        look.Head.resize(read > 0 ? static_cast<qsizetype>(read) : 0);
    }
    return look;
}

std::optional<ChangeSignature> ChangeLook::Take(const QString& path) {
    const std::optional<HeldFile::Look> main = main_.Take(path, kDatabaseHeader);
    if (!main) return std::nullopt;
    ChangeSignature signature;
    signature.Modified = main->Modified;
    signature.Size = main->Size;
    signature.Header = main->Head;
    if (const auto wal = wal_.Take(path + QStringLiteral("-wal"), kWalHeader)) {
        signature.Modified = std::max(signature.Modified, wal->Modified);
        signature.WalSize = wal->Size;
        signature.WalHeader = wal->Head;
    }
    if (const auto shm = shm_.Take(path + QStringLiteral("-shm"), kWalIndexHeader)) {
        signature.ShmHeader = shm->Head;
    }
    return signature;
}

}  // namespace sources::skype
