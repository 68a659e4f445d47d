#pragma once

#include <poll.h>
#include <unistd.h>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HungService.h"

namespace speech::sapi::test {

// A speech service that speaks the service's line protocol on a UNIX socket and answers every
// command a fixed delay late, as a busy or slow daemon does. It records what it was asked and
// every text it queued; its answers can be held back (a service that stops answering) and
// let go again. It plays nothing: a text begins, ends or is cancelled when the test says so,
// and the client that queued it is notified as it asked to be. A cancel from a client drops
// its texts that have not ended; only the one that had begun is notified of.
class SlowService {
public:
    struct TVoice {
        const char* Name;
        const char* Language;
    };

    // module: the output module the service names when asked; null: it cannot tell.
    explicit SlowService(int delayMs, std::vector<TVoice> voices = {}, const char* module = nullptr)
        : delayMs_(delayMs),
          voices_(std::move(voices)),
          module_(module),
          thread_([this] { Serve(); }) {}
    ~SlowService() {
        stop_ = true;
        thread_.join();
        for (const Client& client : clients_) ::close(client.Fd);
    }
    bool Ok() const { return listening_.Ok(); }
    QString Path() const { return listening_.Path(); }

    // Answers wait until Release; commands are still read and recorded meanwhile.
    void Hold() { held_ = true; }
    void Release() { held_ = false; }

    // A service that answers no request for notifications with anything but an error.
    void RefuseNotifications() { refuseNotifications_ = true; }
    enum class Event { Begin = 701, End = 702, Cancel = 703 };
    // Each text begins (or is cancelled) as it is queued, the notice sent before the receipt
    // that tells its number: the client hears of a text it cannot place yet.
    void AtOnce(Event event) { atOnce_ = static_cast<int>(event); }
    // The text numbered so (its place in Texts(), from 1) begins, ends or is cancelled; its
    // client hears of it after the answers it was already owed.
    void Tell(qsizetype text, Event event) {
        std::lock_guard lock(mutex_);
        told_.push_back({text, event});
    }

    // Every command line of every connection, in the order they arrived, upper-cased up to
    // its argument ("SET SELF VOLUME -100"); the texts themselves are not in it.
    QStringList Commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // The texts the service queued, in order, as the client meant them (escaping undone).
    QStringList Texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    int Connections() const { return connections_; }
    // True once every command received so far has been answered.
    bool Idle() const {
        std::lock_guard lock(mutex_);
        return outstanding_ == 0;
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Reply {
        Clock::time_point Due;
        std::string Bytes;
    };
    struct Client {
        int Fd = -1;
        int Number = 0;                 // the service's number for the connection
        std::vector<int> Notices;       // the events it asked to hear of
        std::vector<qsizetype> Queued;  // its texts that have not ended
        qsizetype Speaking = 0;         // the one of them that began
        bool Open = true;
        std::string Input;
        bool Receiving = false;  // between SPEAK and the line holding a single dot
        std::string Text;
        int Lines = 0;
        std::deque<Reply> Replies;
    };

    void Queue(Client& client, std::string bytes) {
        client.Replies.push_back(
            {Clock::now() + std::chrono::milliseconds(delayMs_), std::move(bytes)});
        std::lock_guard lock(mutex_);
        ++outstanding_;
    }

    // Client numbers are unique in the process, as they are in one real service: two
    // services of a test never give a client the same number.
    static int NextClient() {
        static std::atomic<int> last{0};
        return ++last;
    }

    void Notify(Client& client, qsizetype text, Event event) {
        const auto queued = std::find(client.Queued.begin(), client.Queued.end(), text);
        if (queued == client.Queued.end()) return;  // ended before, or not this client's
        if (event == Event::Begin) {
            client.Speaking = text;
        } else {
            client.Queued.erase(queued);
            if (client.Speaking == text) client.Speaking = 0;
        }
        const int code = static_cast<int>(event);
        if (std::find(client.Notices.begin(), client.Notices.end(), code) == client.Notices.end())
            return;
        const std::string c = std::to_string(code);
        const char* word = event == Event::Begin ? " BEGIN"
                           : event == Event::End ? " END"
                                                 : " CANCELED";
        Queue(client, c + "-" + std::to_string(text) + "\r\n" + c + "-" +
                          std::to_string(client.Number) + "\r\n" + c + word + "\r\n");
    }

    void Line(Client& client, const std::string& line) {
        if (client.Receiving) {
            if (line == ".") {
                client.Receiving = false;
                qsizetype id;
                {
                    std::lock_guard lock(mutex_);
                    texts_ << QString::fromUtf8(client.Text);
                    id = texts_.size();
                }
                client.Text.clear();
                client.Lines = 0;
                client.Queued.push_back(id);
                if (atOnce_) Notify(client, id, static_cast<Event>(atOnce_.load()));
                Queue(client, "225-" + std::to_string(id) + "\r\n225 OK MESSAGE QUEUED\r\n");
                return;
            }
            if (client.Lines++ > 0) client.Text += "\r\n";
            client.Text += line.rfind("..", 0) == 0 ? line.substr(1) : line;
            return;
        }
        QString command = QString::fromUtf8(line);
        const QStringList words = command.split(QLatin1Char(' '));
        // Keywords in capitals, the argument as sent.
        const int keywords = words.value(0).compare(QStringLiteral("SET"), Qt::CaseInsensitive)
                                 ? static_cast<int>(words.size())
                                 : 3;
        QStringList shown;
        for (int i = 0; i < words.size(); ++i)
            shown << (i < keywords ? words[i].toUpper() : words[i]);
        command = shown.join(QLatin1Char(' '));
        {
            std::lock_guard lock(mutex_);
            commands_ << command;
        }
        if (command == QStringLiteral("SPEAK")) {
            client.Receiving = true;
            Queue(client, "230 OK RECEIVING DATA\r\n");
        } else if (command == QStringLiteral("LIST SYNTHESIS_VOICES")) {
            std::string reply;
            for (const TVoice& voice : voices_) {
                reply += std::string("249-") + voice.Name + "\t" + voice.Language + "\tnone\r\n";
                reply += std::string("249-") + voice.Name + "+variant\t" + voice.Language +
                         "\tvariant\r\n";
            }
            Queue(client, reply + "249 OK VOICE LIST SENT\r\n");
        } else if (command == QStringLiteral("GET OUTPUT_MODULE") && module_) {
            Queue(client, std::string("251-") + module_ + "\r\n251 OK GET RETURNED\r\n");
        } else if (command == QStringLiteral("QUIT")) {
            Queue(client, "231 HAPPY HACKING\r\n");
        } else if (command == QStringLiteral("HISTORY GET CLIENT_ID")) {
            Queue(client, "245-" + std::to_string(client.Number) + "\r\n245 OK CLIENT ID SENT\r\n");
        } else if (command.startsWith(QStringLiteral("SET SELF NOTIFICATION "))) {
            if (refuseNotifications_) {
                Queue(client, "513 ERR INVALID PARAMETER\r\n");
                return;
            }
            const std::string which = words.value(3).toLower().toStdString();
            const bool on = words.value(4).toLower() == QStringLiteral("on");
            for (const auto& [name, code] :
                 {std::pair{"begin", 701}, {"end", 702}, {"cancel", 703}}) {
                if (which != name && which != "all") continue;
                std::erase(client.Notices, code);
                if (on) client.Notices.push_back(code);
            }
            Queue(client, "200 OK\r\n");
        } else if (command.startsWith(QStringLiteral("SET "))) {
            Queue(client, "200 OK\r\n");
        } else if (command.startsWith(QStringLiteral("CANCEL"))) {
            Queue(client, "200 OK\r\n");
            if (client.Speaking) Notify(client, client.Speaking, Event::Cancel);
            client.Queued.clear();
        } else {
            Queue(client, "300 ERR UNKNOWN COMMAND\r\n");
        }
    }

    void Serve() {
        std::vector<pollfd> fds;
        std::vector<size_t> polled;  // the client behind each pollfd after the first
        while (!stop_) {
            fds.assign(1, pollfd{listening_.Fd(), POLLIN, 0});
            polled.clear();
            for (size_t i = 0; i < clients_.size(); ++i) {
                if (!clients_[i].Open) continue;
                fds.push_back(pollfd{clients_[i].Fd, POLLIN, 0});
                polled.push_back(i);
            }
            ::poll(fds.data(), fds.size(), 5);
            // Events told before a command arrived go out before its answer.
            std::vector<std::pair<qsizetype, Event>> told;
            {
                std::lock_guard lock(mutex_);
                told.swap(told_);
            }
            for (const auto& [text, event] : told) {
                for (Client& client : clients_) {
                    if (client.Open) Notify(client, text, event);
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                Client& client = clients_[polled[i - 1]];
                char buffer[65536];
                const ssize_t n = ::read(client.Fd, buffer, sizeof buffer);
                if (n <= 0) {
                    client.Open = false;  // gone: whatever it still had to hear is dropped
                    std::lock_guard lock(mutex_);
                    outstanding_ -= static_cast<int>(client.Replies.size());
                    client.Replies.clear();
                    continue;
                }
                client.Input.append(buffer, static_cast<size_t>(n));
                size_t end;
                while ((end = client.Input.find("\r\n")) != std::string::npos) {
                    const std::string line = client.Input.substr(0, end);
                    client.Input.erase(0, end + 2);
                    Line(client, line);
                }
            }
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept(listening_.Fd(), nullptr, nullptr);
                if (fd >= 0) {
                    Client client;
                    client.Fd = fd;
                    client.Number = NextClient();
                    clients_.push_back(std::move(client));
                    ++connections_;
                }
            }
            if (held_) continue;
            const Clock::time_point now = Clock::now();
            for (Client& client : clients_) {
                while (!client.Replies.empty() && client.Replies.front().Due <= now) {
                    const std::string& bytes = client.Replies.front().Bytes;
                    (void)!::send(client.Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                    client.Replies.pop_front();
                    std::lock_guard lock(mutex_);
                    --outstanding_;
                }
            }
        }
    }

    HungService listening_;
    const int delayMs_;
    const std::vector<TVoice> voices_;
    const char* const module_;
    std::vector<Client> clients_;
    mutable std::mutex mutex_;
    QStringList commands_;
    QStringList texts_;
    std::vector<std::pair<qsizetype, Event>> told_;
    int outstanding_ = 0;
    std::atomic<bool> refuseNotifications_{false};
    std::atomic<int> atOnce_{0};
    std::atomic<bool> held_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace speech::sapi::test
