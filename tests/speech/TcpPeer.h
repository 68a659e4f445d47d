#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A TCP server on 127.0.0.1 that plays the speech reader's side: it accepts connections on a
// free port and records every byte of each connection until the client closes it. With
// readData false it accepts and never reads, like a hung peer.
class TcpPeer {
public:
    explicit TcpPeer(bool readData = true, int receiveBuffer = 0);
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    std::uint16_t Port() const { return port_; }

    // Waits (bounded) until count connections have been closed by the client.
    std::vector<QByteArray> WaitForConnections(size_t count, int timeoutMs = 5000);
    size_t ClosedConnections();

    // The closed connections from index first on, each with the moment it was closed.
    struct Connection {
        QByteArray Data;
        std::chrono::steady_clock::time_point ClosedAt;
    };
    std::vector<Connection> ConnectionsFrom(size_t first);

    // Called on the peer's thread once a connection's first bytes have come, before the rest
    // is read and the connection closed: a reader that holds the exchange there for as long as
    // it runs. Empty: none.
    void SetOnHold(std::function<void()> onHold);

private:
    void Run();
    int listener_ = -1;
    std::uint16_t port_ = 0;
    bool readData_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<QByteArray> connections_;
    std::vector<std::chrono::steady_clock::time_point> closedAt_;
    std::vector<int> held_;
    std::function<void()> onHold_;
    std::thread thread_;
};

// The text of a reader's read command as the reader decodes it: its character code (byte 10)
// says UTF-8 (0) or the system's code page (2).
QString ReadCommandText(const QByteArray& command);
