/*
 * Drives the speech client against local TCP peers and a simulated desktop. Each text goes out as
 * one read command on its own connection: a 15-byte header, then the text. The tests check the
 * bytes sent, the display text returned and how quickly failures come back. The fixture sets a
 * Japanese locale and the simulated windows before each test, and TearDown closes the client and
 * resets the global JapaneseSpeech flag, since both outlive a test. Later tests cover peers that
 * never read or never accept, and starting or closing the reader program, decided by its window or
 * by its port answering.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "JapaneseSystem.h"
#include "SimulatedDesktop.h"
#include "TcpPeer.h"
#include "platform/Locale.h"
#include "speech/SpBase.h"
#include "speech/bouyomi/Bouyomi.h"

namespace {

using namespace speech;
using namespace speech::bouyomi;

// Every expected command begins with these ten bytes exactly as given. Header then adds the
// character-code byte and the four length bytes, fifteen bytes in all.
const QByteArray kHeaderStart("\x01\x00\xFF\xFF\xFF\xFF\xFF\xFF\x00\x00", 10);

// code: the character code, 2 for Shift_JIS, 0 for UTF-8.
QByteArray Header(quint32 length, char code = 2) {
    QByteArray h = kHeaderStart;
    h.append(code);
    // The length goes out least significant byte first: 6 gives 06 00 00 00, and 2 << 20 gives 00
    // 00 20 00.
    for (int i = 0; i < 4; ++i) h.append(static_cast<char>((length >> (8 * i)) & 0xFF));
    return h;
}

class BouyomiTest : public ::testing::Test {
protected:
    void SetUp() override {
        system->Locale = QStringLiteral("ja_JP.UTF-8");
        // Window lookups go to the simulated desktop, so the start and close tests can add windows
        // and inspect posted messages.
        system->Windows = &desktop;
    }
    void TearDown() override {
        // As the close tests show, passing false posts nothing to any window, so teardown leaves
        // the simulated desktop as the test left it.
        BouyomiClose(false);
        JapaneseSpeech = false;
    }
    void StartWith(const TcpPeer& peer) {
        system->BouyomiEndpoint = testsupport::Loopback(peer.Port());
        BouyomiStart(false, QString());
    }
    // A port on which nothing listens: bound, then closed.
    static std::uint16_t DeadPort() {
        // The peer is destroyed on return, so its port was just free and nothing listens on it
        // when the client connects.
        TcpPeer peer;
        return peer.Port();
    }
    platform::EnvironmentGuard system;
    platform::SimulatedDesktop desktop;
};

TEST_F(BouyomiTest, EachTextIsOneReadCommandOnItsOwnConnection) {
    TcpPeer peer;
    StartWith(peer);
    struct Case {
        const char* name;
        QString text;
        QByteArray bytes;
        QString display;
    };
    // The first case is Header(2) plus two Shift_JIS bytes, 17 bytes in all, which the check after
    // the loop pins down. A character outside Shift_JIS, such as the emoji or á, switches the
    // whole text to UTF-8 with code 0. For example, Olá あ counts 1+1+2+1+3 = 8 bytes. A lone
    // surrogate is sent as ? and does not switch on its own. The text returned is the text given,
    // markup included, while the bytes carry it stripped.
    const Case cases[] = {
        {"one kana", QStringLiteral("あ"), Header(2) + "\x82\xA0", QStringLiteral("あ")},
        {"length counts bytes", QStringLiteral("テスト"), Header(6) + "\x83\x65\x83\x58\x83\x67",
         QStringLiteral("テスト")},
        {"empty text sends the header", QString(), Header(0), QString()},
        {"markup stripped, shown whole", QStringLiteral("<b>hi</b>"), Header(2) + "hi",
         QStringLiteral("<b>hi</b>")},
        {"emoji goes as UTF-8", QStringLiteral("a\U0001F600"), Header(5, 0) + "a\xF0\x9F\x98\x80",
         QStringLiteral("a\U0001F600")},
        {"accented letters go as UTF-8", QStringLiteral("Olá あ"),
         Header(8, 0) + "Ol\xC3\xA1 \xE3\x81\x82", QStringLiteral("Olá あ")},
        {"lone surrogate is no reason for UTF-8", QStringLiteral("a") + QChar(0xD800),
         Header(2) + "a?", QStringLiteral("a") + QChar(0xD800)},
        {"lone surrogate in a UTF-8 text", QStringLiteral("ú") + QChar(0xDC00),
         Header(3, 0) + "\xC3\xBA?", QStringLiteral("ú") + QChar(0xDC00)},
        {"full-width and Shift_JIS-only signs stay Shift_JIS", QStringLiteral("＜～"),
         Header(4) + "\x81\x83\x81\x60", QStringLiteral("＜～")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BouyomiSpeak(c.text), c.display) << c.name;
    }
    // One connection per text: the peer is expected to see exactly as many connections as cases,
    // compared in the order they were spoken. Comparing in hex with spaces shows a mismatch byte
    // by byte.
    const std::vector<QByteArray> received = peer.WaitForConnections(std::size(cases));
    ASSERT_EQ(received.size(), std::size(cases));
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].toHex(' '), cases[i].bytes.toHex(' ')) << cases[i].name;
    }
    EXPECT_EQ(received[0].size(), 17);
}

// A speaker's voice goes in the read command's voice field, by its number in the reader; the
// device's own voice, or a name the reader does not have, leaves the field 0 (the voice set in
// Bouyomi-chan), exactly as without voices.
TEST_F(BouyomiTest, ASpeakersVoiceIsTheReadCommandsVoiceField) {
    TcpPeer peer;
    StartWith(peer);
    // The reader offers eight voices, and the field holds a voice's position plus one: voices[0]
    // gives 1 and voices[7] gives 8. A voice given by its name text maps the same way.
    const QStringList voices = Bouyomi().SpeakerVoices(0);
    ASSERT_EQ(voices.size(), 8);
    struct Case {
        QString voice;
        QByteArray field;
    };
    const Case cases[] = {
        {QString(), QByteArray("\x00\x00", 2)},
        {voices[0], QByteArray("\x01\x00", 2)},
        {QStringLiteral("ロボット"), QByteArray("\x06\x00", 2)},
        {voices[7], QByteArray("\x08\x00", 2)},
        {QStringLiteral("Alpha Kai (Normal)"), QByteArray("\x00\x00", 2)},
    };
    for (const Case& c : cases) {
        Utterance utterance = Unattributed(QStringLiteral("あ"));
        utterance.Voice = c.voice;
        EXPECT_EQ(Bouyomi().Speak(0, 100, 0, utterance), QStringLiteral("あ"));
    }
    const std::vector<QByteArray> received = peer.WaitForConnections(std::size(cases));
    ASSERT_EQ(received.size(), std::size(cases));
    for (size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(cases[i].voice.toStdString());
        QByteArray expected = Header(2) + "\x82\xA0";
        // Bytes 8 and 9 of the fixed start carry the voice field, least significant byte first.
        // Everything else matches a plain あ command.
        expected.replace(8, 2, cases[i].field);
        EXPECT_EQ(received[i].toHex(' '), expected.toHex(' '));
    }
}

TEST_F(BouyomiTest, ConnectSendsTheGreetingInTheSpeechLanguage) {
    TcpPeer peer;
    StartWith(peer);
    // With the speech language not Japanese the greeting goes out in English, and the header
    // length, 32, is the byte count of that text.
    JapaneseSpeech = false;
    // An empty result means the connect succeeded.
    EXPECT_EQ(BouyomiConnect(), QString());
    const std::vector<QByteArray> received = peer.WaitForConnections(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], Header(32) + "Thank you for using KO-EH-MORI..");
}

TEST_F(BouyomiTest, UnreachablePeerIsReportedByUiLanguage) {
    system->BouyomiEndpoint = testsupport::Loopback(DeadPort());
    BouyomiStart(false, QString());
    struct Case {
        const char* locale;
        QString unreachable;
    };
    const Case cases[] = {
        {"ja_JP.UTF-8",
         QStringLiteral(
             "棒読みちゃんに接続できません。\r\n棒読みちゃんを起動し，\r\n-Socket通信を行う"
             "がTrue，\r\n-ポート番号が50001であることを確認してください。")},
        {"en_US.UTF-8",
         QStringLiteral("KOEMORI couldn't connect Bouyomichan.\r\nPlease boot Bouyomicyan.\r\n And "
                        "set \"Socket通信を行う\" to be checked.\r\n And set \"ポート番号\" to "
                        "\"50001\".")},
    };
    for (const Case& c : cases) {
        system->Locale = QString::fromUtf8(c.locale);
        JapaneseSpeech = true;  // the unreachable text ignores the speech language
        EXPECT_EQ(BouyomiConnect(), c.unreachable) << c.locale;
    }
    JapaneseSpeech = false;
    // Speaking to a dead port returns the text with the prefix, markup kept as given.
    EXPECT_EQ(BouyomiSpeak(QStringLiteral("<i>x</i>")), QStringLiteral("Can't speak: <i>x</i>"));
}

TEST_F(BouyomiTest, AfterCloseNothingIsSentUntilStartedAgain) {
    TcpPeer peer;
    StartWith(peer);
    // After close, neither speaking nor connecting reaches the peer, although it is listening. The
    // only connection the peer receives is the one carrying y, sent after the restart.
    BouyomiClose(false);
    EXPECT_EQ(BouyomiSpeak(QStringLiteral("x")), QStringLiteral("Can't speak: x"));
    EXPECT_EQ(BouyomiConnect(), MsgBouyomiUnreachable());
    BouyomiStart(false, QString());
    EXPECT_EQ(BouyomiSpeak(QStringLiteral("y")), QStringLiteral("y"));
    const std::vector<QByteArray> received = peer.WaitForConnections(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], Header(1) + "y");
}

TEST_F(BouyomiTest, PeerThatNeverReadsCannotHoldTheWindow) {
    TcpPeer peer(/*readData=*/false, /*receiveBuffer=*/4096);
    StartWith(peer);
    // The write time-out is cut to 300 ms so the test ends quickly. The peer never reads, and its
    // receive buffer is only 4096 bytes.
    BouyomiClient->WriteTimeoutMs = 300;
    QElapsedTimer timer;
    timer.start();
    // Far more than the socket buffers hold: the write must give up, not block.
    EXPECT_EQ(BouyomiSpeak(QString(16 << 20, u'a')).left(13), QStringLiteral("Can't speak: "));
    EXPECT_LT(timer.elapsed(), 10000);
}

// A listener that never accepts, its queue filled: further connections are neither taken nor
// refused, as with a hung reader. Each line must cost the short connect time-out, not seconds.
class SilentListener {
public:
    SilentListener() {
        // Binding with a zero port lets the system choose one, read back with getsockname. A
        // backlog of 0 asks for the smallest accept queue.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // On any setup failure port_ stays 0 and full_ stays false, so the test fails on Full
            // instead of running against nothing.
            return;
        }
        port_ = ntohs(address.sin_port);
        // Connect until one hangs: that one shows the queue is full (bounded).
        for (int i = 0; i < 16 && !full_; ++i) {
            // At most 16 non-blocking connects are tried. One that completes at once, or within
            // the 200 ms poll, was queued. One still pending after 200 ms means the queue is full,
            // and the loop stops.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            clients_.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
            pollfd p{fd, POLLOUT, 0};
            full_ = ::poll(&p, 1, 200) == 0;
        }
    }
    ~SilentListener() {
        // The pending connections stay open until here, keeping the queue full for the whole test;
        // the listener is closed last.
        for (const int fd : clients_) ::close(fd);
        ::close(listener_);
    }
    std::uint16_t Port() const { return port_; }
    bool Full() const { return full_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    bool full_ = false;
    std::vector<int> clients_;
};

TEST_F(BouyomiTest, PeerThatNeverAnswersAConnectionCostsLittle) {
    SilentListener silent;
    // Without a full queue, connects would succeed or fail fast, and the timing below would prove
    // nothing.
    ASSERT_TRUE(silent.Full()) << "the listen queue could not be filled";
    system->BouyomiEndpoint = testsupport::Loopback(silent.Port());
    BouyomiStart(false, QString());
    QElapsedTimer timer;
    timer.start();
    // Each attempt must fail with the same message. The 3 s total holds only if each connect gives
    // up in well under a second.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(BouyomiSpeak(QStringLiteral("x")), QStringLiteral("Can't speak: x"));
    }
    // Three lines took 9 s with a 3 s connect time-out.
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST_F(BouyomiTest, MegabyteTextIsSentWhole) {
    TcpPeer peer;
    StartWith(peer);
    // Each あ is two bytes in Shift_JIS, so 1 << 20 characters make 2 << 20 bytes, 2,097,152, and
    // the command is that plus the 15-byte header.
    const QString text(1 << 20, u'あ');
    EXPECT_EQ(BouyomiSpeak(text), text);
    // The wait is raised to 10 s so the two megabytes have time to arrive.
    const std::vector<QByteArray> received = peer.WaitForConnections(1, 10000);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].size(), 15 + (2 << 20));
    EXPECT_EQ(received[0].left(15), Header(2 << 20));
}

TEST_F(BouyomiTest, ProgramIsStartedAndClosedOnlyThroughItsRecognisedWindow) {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("started"));
    const QString exe = dir.filePath(QStringLiteral("BouyomiChan.sh"));
    {
        QFile f(exe);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script only creates the marker file, so the marker existing shows the program was
        // started.
        f.write(QStringLiteral("#!/bin/sh\ntouch \"%1\"\n").arg(marker).toUtf8());
        f.close();
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    }
    auto startedWithin = [&](int ms) {
        for (int waited = 0; waited < ms; waited += 20) {
            if (QFile::exists(marker)) return true;
            QThread::msleep(20);
        }
        return false;
    };
    // The window is recognised by this class and a caption ending in a version. The caption ending
    // in 14 is recognised; those ending in 11 and 17 are not.
    const QString cls = QStringLiteral("WindowsForms10.Window.8.app.0.33c0d9d");
    const QString caption = QStringLiteral("棒読みちゃん Ver0.1.11.0 Beta");
    // Nothing answers on its port: only the window tells that it runs.
    system->BouyomiEndpoint = testsupport::Loopback(DeadPort());

    const platform::WindowHandle running = desktop.Add(0, cls, caption + QStringLiteral("14"));
    // A recognised window counts as running, so starting with the flag launches nothing. Closing
    // without the flag posts nothing, and closing with it posts one WM_CLOSE_ to that window.
    BouyomiStart(true, exe);
    EXPECT_FALSE(startedWithin(300)) << "started although its window exists";
    BouyomiClose(false);
    EXPECT_TRUE(desktop.PostedMessages().empty());
    BouyomiClose(true);
    ASSERT_EQ(desktop.PostedMessages().size(), 1u);
    EXPECT_EQ(desktop.PostedMessages()[0].window, running);
    EXPECT_EQ(desktop.PostedMessages()[0].message, platform::WM_CLOSE_);

    desktop.Remove(running);
    desktop.Add(0, cls, caption + QStringLiteral("17"));
    desktop.Add(0, cls, caption + QStringLiteral("11"));
    desktop.ClearPosted();
    BouyomiClose(true);
    EXPECT_TRUE(desktop.PostedMessages().empty()) << "versions 11 and 17 are not recognised";
    BouyomiStart(false, exe);
    EXPECT_FALSE(startedWithin(200)) << "started without the flag";
    // A missing program file starts nothing and does not prevent the next start. That start runs
    // the script within 5 s, since only unrecognised windows remain.
    BouyomiStart(true, dir.filePath(QStringLiteral("missing.exe")));
    BouyomiStart(true, exe);
    EXPECT_TRUE(startedWithin(5000));
}

TEST_F(BouyomiTest, ReaderAnsweringOnItsPortIsNotStartedAgain) {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("started"));
    const QString exe = dir.filePath(QStringLiteral("BouyomiChan.sh"));
    {
        QFile f(exe);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // This script appends a line on each run, so the line count is the number of starts, and 0
        // when it never ran.
        f.write(QStringLiteral("#!/bin/sh\necho >> \"%1\"\n").arg(marker).toUtf8());
        f.close();
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    }
    auto starts = [&](int ms) {
        // The count is taken after the wait, so a start still on its way is included.
        QThread::msleep(static_cast<unsigned long>(ms));
        QFile f(marker);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    };

    // No window can be seen, as under Wine; the reader listens on its port.
    {
        TcpPeer reader;
        system->BouyomiEndpoint = testsupport::Loopback(reader.Port());
        // The port answers while the peer listens. BouyomiStart then launches nothing, though no
        // window can be found, and its own probe is the second empty connection checked below.
        EXPECT_TRUE(BouyomiPortAnswers(BouyomiPeer{QStringLiteral("127.0.0.1"), reader.Port()}));
        BouyomiStart(true, exe);
        EXPECT_EQ(starts(300), 0) << "a second copy was started";
        // Each look was only a connection: the reader was told nothing.
        const std::vector<QByteArray> received = reader.WaitForConnections(2);
        ASSERT_EQ(received.size(), 2u);
        EXPECT_TRUE(received[0].isEmpty());
        EXPECT_TRUE(received[1].isEmpty());
        // Automatic close has no window to ask and leaves the reader running.
        BouyomiClose(true);
        EXPECT_TRUE(desktop.PostedMessages().empty());
    }
    // The reader has gone: its port refuses, and automatic start starts it once.
    const std::uint16_t closed = DeadPort();
    system->BouyomiEndpoint = testsupport::Loopback(closed);
    // Once the port refuses, the check fails quickly, and automatic start runs the program exactly
    // once within the 2 s wait.
    EXPECT_FALSE(BouyomiPortAnswers(BouyomiPeer{QStringLiteral("127.0.0.1"), closed}));
    QElapsedTimer timer;
    timer.start();
    BouyomiStart(true, exe);
    EXPECT_LT(timer.elapsed(), 900) << "a refused port must not cost the time-out";
    EXPECT_EQ(starts(2000), 1);
}

}  // namespace
