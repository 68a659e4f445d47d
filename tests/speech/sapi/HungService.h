#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>

namespace speech::test {

// A service that takes connections and never answers: what a daemon stuck while shutting
// down looks like to its clients.
class HungService {
public:
    HungService() {
        path_ = dir_.filePath(QStringLiteral("speechd.sock"));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path_.toLocal8Bit();
        std::memcpy(address.sun_path, bytes.constData(),
                    std::min<size_t>(bytes.size(), sizeof(address.sun_path) - 1));
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(fd_, 8) == 0;
    }
    ~HungService() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return ok_; }
    QString Path() const { return path_; }

private:
    QTemporaryDir dir_;
    QString path_;
    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace speech::test
