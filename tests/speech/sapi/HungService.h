/*
 * Fakes of an unresponsive service on a Unix stream socket in a fresh temporary folder.
 * HungService binds and listens but never accepts, so clients connect and then wait.
 * StallingService owns one and runs a poll loop on its own thread: it accepts clients, splits what
 * they send into CRLF-ended lines and answers only a line starting with "SET SELF CLIENT_NAME".
 * Its destructor sets the stop flag, joins the thread, then closes the clients; the listening
 * socket closes last, with its member.
 */
#pragma once

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace speech::sapi::test {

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
        // The path is cut to one byte short of sun_path, so the zeroed address always stays
        // terminated.
        std::memcpy(address.sun_path, bytes.constData(),
                    std::min<size_t>(bytes.size(), sizeof(address.sun_path) - 1));
        // The && chain stops at the first failure, so bind is never tried on a failed socket and
        // Ok reports false.
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(fd_, 8) == 0;
    }
    ~HungService() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return ok_; }
    QString Path() const { return path_; }
    int Fd() const { return fd_; }

private:
    QTemporaryDir dir_;
    QString path_;
    int fd_ = -1;
    bool ok_ = false;
};

// A service that greets its clients and then stops answering: one that hangs while a
// program already talks to it. Connections are accepted and read on a thread of its own.
class StallingService {
public:
    StallingService() : thread_([this] { Serve(); }) {}
    ~StallingService() {
        // The loop checks stop_ after each poll, which times out every 50 ms, so join waits about
        // that long at most.
        stop_ = true;
        thread_.join();
        for (int fd : clients_) ::close(fd);
    }
    bool Ok() const { return listening_.Ok(); }
    QString Path() const { return listening_.Path(); }
    int Connections() const { return connections_; }

private:
    void Serve() {
        std::vector<pollfd> fds;
        std::vector<std::string> pending;
        while (!stop_) {
            fds.assign(1, pollfd{listening_.Fd(), POLLIN, 0});
            for (int fd : clients_) fds.push_back(pollfd{fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept(listening_.Fd(), nullptr, nullptr);
                if (client >= 0) {
                    clients_.push_back(client);
                    ++connections_;
                }
                // Keeps one buffer per client, so that pending[i - 1] matches fds[i], which was
                // built from clients_ in the same order.
                pending.resize(clients_.size());
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) continue;
                pending[i - 1].append(buffer, static_cast<size_t>(n));
                size_t end;
                // Bytes build up per client until a CRLF arrives; a partial line waits for the
                // next read.
                while ((end = pending[i - 1].find("\r\n")) != std::string::npos) {
                    const std::string line = pending[i - 1].substr(0, end);
                    pending[i - 1].erase(0, end + 2);
                    // Only the greeting is answered; everything after it waits forever.
                    if (strncasecmp(line.c_str(), "SET SELF CLIENT_NAME", 20) == 0) {
                        static const char kReply[] = "208 OK CLIENT NAME SET\r\n";
                        (void)!::write(fds[i].fd, kReply, sizeof kReply - 1);
                    }
                }
            }
        }
    }

    HungService listening_;
    std::vector<int> clients_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    // Declared last, so the thread starts only after the listening socket and the other members
    // exist.
    std::thread thread_;
};

}  // namespace speech::sapi::test
