/*
 * Implements the loopback TCP peer declared in the header. The constructor binds a listener to a
 * kernel-chosen port and starts a thread running Run. That loop accepts connections and either
 * parks each socket in held_ or reads it to the end. It then records the bytes and the close time
 * under mutex_, which the query methods also lock. The destructor sets stop_ and joins the thread
 * before closing the held sockets and the listener, so held_ is never touched by both threads at
 * once.
 */
#include "TcpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/AnsiCodePage.h"

TcpPeer::TcpPeer(bool readData, int receiveBuffer) : readData_(readData) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The receive buffer is set only when positive; zero keeps the system default.
    if (receiveBuffer > 0) {
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, so Run never sees an unset listener.
    thread_ = std::thread([this] { Run(); });
}

TcpPeer::~TcpPeer() {
    stop_ = true;
    // Both polls in Run time out every 50 ms and recheck stop_, so the join waits at most about
    // that long.
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
}

void TcpPeer::Run() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The short poll timeout is what lets the loop notice stop_ while no client connects.
        if (::poll(&p, 1, 50) != 1) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!readData_) {
            // Held sockets are never read or recorded, so they do not count in ClosedConnections
            // or WaitForConnections.
            held_.push_back(fd);
            continue;
        }
        QByteArray data;
        char buffer[65536];
        // Bounded: a client that never closes is given up after ten seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::function<void()> onHold;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The callback is copied under the lock and called without it. A concurrent SetOnHold
            // then cannot race the call, and the callback may call the locking query methods
            // without deadlock.
            onHold = onHold_;
        }
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd c{fd, POLLIN, 0};
            if (::poll(&c, 1, 50) != 1) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero means the client closed the connection and a negative value means an error;
            // either ends the read.
            if (n <= 0) break;
            // Runs once per connection, when the first chunk arrives and before it is stored.
            if (data.isEmpty() && onHold) onHold();
            data.append(buffer, n);
        }
        // The time is taken when reading ends, whether by close, error, deadline or stop.
        const auto closedAt = std::chrono::steady_clock::now();
        ::close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        // A connection is recorded even when it sent nothing or was cut off by the deadline.
        connections_.push_back(data);
        closedAt_.push_back(closedAt);
    }
}

void TcpPeer::SetOnHold(std::function<void()> onHold) {
    std::lock_guard<std::mutex> lock(mutex_);
    onHold_ = std::move(onHold);
}

size_t TcpPeer::ClosedConnections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

std::vector<TcpPeer::Connection> TcpPeer::ConnectionsFrom(size_t first) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Connection> found;
    // A first at or past the end gives an empty vector.
    for (size_t i = first; i < connections_.size(); ++i) {
        found.push_back({connections_[i], closedAt_[i]});
    }
    return found;
}

std::vector<QByteArray> TcpPeer::WaitForConnections(size_t count, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Returns every recorded connection, which can be more than count. On timeout, the
            // line below returns what there is, possibly fewer.
            if (connections_.size() >= count) return connections_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

// The text starts at byte 15. For a 20-byte command with a zero at byte 10, bytes 15 to 19 are
// decoded as UTF-8. A command of 10 bytes or fewer takes the code-page path, with an empty body.
QString ReadCommandText(const QByteArray& command) {
    const QByteArray body = command.mid(15);
    if (command.size() > 10 && command.at(10) == 0) return QString::fromUtf8(body);
    return platform::FromAnsi(body);
}
