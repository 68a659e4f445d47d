#include "speech/bouyomi/Bouyomi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <limits>

#include "platform/AnsiCodePage.h"
#include "platform/Environment.h"
#include "platform/Locale.h"
#include "platform/Shell.h"
#include "platform/WineWindowSystem.h"
#include "speech/SpBase.h"

namespace speech::bouyomi {

std::unique_ptr<BouyomiPeer> BouyomiClient;

namespace {

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Whether fd became ready for events in time; timedOut tells a time-out from an error.
bool WaitFor(int fd, short events, int timeoutMs, bool* timedOut = nullptr) {
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (timedOut) *timedOut = rc == 0;
    return rc == 1 && (p.revents & events) && !(p.revents & (POLLERR | POLLNVAL));
}

// Connects with a time-out, so a dead or slow peer cannot hold the window for long. With
// timedOut given, it tells whether the last address neither took nor refused the connection
// in time.
int ConnectTo(const BouyomiPeer& client, int timeoutMs, bool* timedOut = nullptr) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray host = client.Host.toUtf8();
    const QByteArray port = QByteArray::number(client.Port);
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0) return -1;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    for (addrinfo* a = found; a; a = a->ai_next) {
        FdCloser s{
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol)};
        if (s.fd < 0) continue;
        if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) continue;
            if (!WaitFor(s.fd, POLLOUT, timeoutMs, timedOut)) continue;
            int error = 0;
            socklen_t len = sizeof error;
            if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) continue;
        }
        const int fd = s.fd;
        s.fd = -1;
        return fd;
    }
    return -1;
}

bool WriteAll(int fd, const char* data, qsizetype size, int timeoutMs) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= n;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A peer that takes the connection but never reads fills the buffers: give up
            // after the time-out instead of freezing the window.
            if (!WaitFor(fd, POLLOUT, timeoutMs)) return false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// UTF-8 with a lone surrogate as "?", as the code page has it: it is no character, and a
// replacement character would be read out by name.
QByteArray Utf8Of(const QString& text) {
    QString clean = text;
    const qsizetype n = clean.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar unit = clean.at(i);
        if (unit.isHighSurrogate() && i + 1 < n && clean.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (unit.isSurrogate()) {
            clean[i] = u'?';
        }
    }
    return clean.toUtf8();
}

}  // namespace

const QStringList& BouyomiVoices() {
    static const QStringList voices = {
        QStringLiteral("女性1"), QStringLiteral("女性2"), QStringLiteral("男性1"),
        QStringLiteral("男性2"), QStringLiteral("中性"),  QStringLiteral("ロボット"),
        QStringLiteral("機械1"), QStringLiteral("機械2"),
    };
    return voices;
}

QByteArray BouyomiCommand(const QString& text, int voice) {
    // Shift_JIS (code 2) is what every reader version takes; a text it cannot carry ("Olá",
    // an emoji) would be heard with "?" in it, so that text goes as UTF-8 (code 0) instead.
    bool lost = false;
    QByteArray body = platform::ToAnsi(text, &lost);
    char code = 2;
    if (lost) {
        body = Utf8Of(text);
        code = 0;
    }
    const auto length = static_cast<std::uint32_t>(body.size());
    QByteArray command;
    command.reserve(15 + body.size());
    // Read; speed, tone and volume as set in the reader; the voice, little-endian.
    command.append("\x01\x00\xFF\xFF\xFF\xFF\xFF\xFF", 8);
    command.append(static_cast<char>(voice & 0xFF));
    command.append(static_cast<char>((voice >> 8) & 0xFF));
    command.append(code);
    for (int shift = 0; shift < 32; shift += 8) {
        command.append(static_cast<char>((length >> shift) & 0xFF));
    }
    command.append(body);
    return command;
}

bool BouyomiSend(const QString& text, int voice) {
    // The length field is a signed 32-bit count; a text that large is refused, not wrapped.
    const QByteArray command = BouyomiCommand(text, voice);
    if (command.size() - 15 > std::numeric_limits<std::int32_t>::max()) return false;
    if (!BouyomiClient) return false;
    FdCloser socket{ConnectTo(*BouyomiClient, BouyomiClient->ConnectTimeoutMs)};
    if (socket.fd < 0) return false;
    const int timeout = BouyomiClient->WriteTimeoutMs;
    if (!WriteAll(socket.fd, command.constData(), 15, timeout)) return false;
    if (!WriteAll(socket.fd, command.constData() + 15, command.size() - 15, timeout)) return false;
    ::shutdown(socket.fd, SHUT_WR);
    return true;
}

platform::WindowHandle BouyomiFindWindow() {
    const QString className = QStringLiteral("WindowsForms10.Window.8.app.0.33c0d9d");
    for (int n = 12; n <= 16; ++n) {
        const QString caption =
            QStringLiteral("棒読みちゃん Ver0.1.11.0 Beta") + QString::number(n);
        if (const platform::WindowHandle w = platform::Windows().FindWindow(className, caption)) {
            return w;
        }
    }
    return 0;
}

bool BouyomiPortAnswers(const BouyomiPeer& client) {
    // On the loopback a closed port refuses at once; a connection that neither completes nor
    // is refused in time has a listener behind it that is busy, which is a running reader all
    // the same. Nothing is sent: the reader sees a connection that closes empty.
    bool timedOut = false;
    FdCloser socket{ConnectTo(client, 1000, &timedOut)};
    return socket.fd >= 0 || timedOut;
}

void BouyomiStart(bool autoStart, const QString& exePath) {
    BouyomiClient = std::make_unique<BouyomiPeer>();
    if (const auto env = platform::CurrentEnvironment(); env->BouyomiEndpoint) {
        BouyomiClient->Host = env->BouyomiEndpoint->Host;
        BouyomiClient->Port = env->BouyomiEndpoint->Port;
    }
    // Under Wine its window lives in the prefix that holds its program file.
    if (!exePath.isEmpty()) platform::NoteWindowsProgram(exePath);
    // A reader whose window cannot be seen (another prefix, or Wine unreachable) but that
    // answers on its port counts as running too.
    if (autoStart && !exePath.isEmpty() && QFileInfo(exePath).isFile() && !BouyomiFindWindow() &&
        !BouyomiPortAnswers(*BouyomiClient)) {
        platform::ShellRun(exePath);
    }
}

void BouyomiClose(bool autoClose) {
    BouyomiClient.reset();
    if (!autoClose) return;
    if (const platform::WindowHandle w = BouyomiFindWindow()) {
        platform::Windows().PostMessage(w, platform::WM_CLOSE_, 0, 0);
    }
}

QString MsgBouyomiUnreachable() {
    if (platform::IsJapaneseUI()) {
        return QStringLiteral(
            "棒読みちゃんに接続できません。\r\n棒読みちゃんを起動し，\r\n-Socket通信を行うがTrue，"
            "\r\n-ポート番号が50001であることを確認してください。");
    }
    return QStringLiteral(
        "KOEMORI couldn't connect Bouyomichan.\r\nPlease boot Bouyomicyan.\r\n And set "
        "\"Socket通信を行う\" to be checked.\r\n And set \"ポート番号\" to \"50001\".");
}

QString BouyomiConnect() {
    return BouyomiSend(MsgConnected()) ? QString() : MsgBouyomiUnreachable();
}

QString BouyomiSpeak(const QString& text, int voice) {
    return BouyomiSend(MarkupStrip(text), voice) ? text : MsgCantSpeak() + text;
}

BouyomiBackend& Bouyomi() {
    static BouyomiBackend backend;
    return backend;
}

SpeechCapabilities BouyomiBackend::Capabilities() const {
    // No skip: the reader takes no command to stop.
    return {.Program = true, .ProgramFile = true};
}

void BouyomiBackend::BuildDevices(TSpeechItems& items) {
    if (platform::IsJapaneseUI()) items.push_back({QStringLiteral("BouyomiChan"), Type(), 0, true});
}

QString BouyomiBackend::Connect(int, int, int) {
    return BouyomiConnect();
}

QString BouyomiBackend::Speak(int, int, int, const Utterance& utterance) {
    // A voice it does not know leaves the reader's own, as no voice does.
    return BouyomiSpeak(utterance.Text,
                        static_cast<int>(BouyomiVoices().indexOf(utterance.Voice)) + 1);
}

QStringList BouyomiBackend::SpeakerVoices(int) const {
    return BouyomiVoices();
}

void BouyomiBackend::AutoStart(int, bool autoStart, const QString& programFile) {
    BouyomiStart(autoStart, programFile);
}

void BouyomiBackend::AutoClose(int, bool autoClose) {
    BouyomiClose(autoClose);
}

}  // namespace speech::bouyomi
