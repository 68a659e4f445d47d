// The chat log followed through the real main window: Start and Stop on the tile, a second
// writer appending to the log as the viewers do (open, append, close), Bouyomi-chan as a
// loopback peer that records every utterance, and the text box.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <sys/inotify.h>

#include <cerrno>

#include "FakeBackend.h"
#include "JapaneseSystem.h"
#include "SpeechDevices.h"
#include "TcpPeer.h"
#include "app/FlatBtn.h"
#include "app/FrmMain.h"
#include "app/WatchControl.h"
#include "dictionary/Dictionary.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "settings/Setup.h"
#include "sources/folderwatch/FolderWatch.h"
#include "sources/textchat/TextChat.h"
#include "speech/SpBase.h"
#include "speech/Speech.h"
#include "speech/bouyomi/Bouyomi.h"

using app::TFrmMain;

using testsupport::BouyomiIndex;

namespace {

// Another thread opens the log, appends and closes it, as a viewer writes each message.
void SecondWriterAppends(const QString& path, const QByteArray& bytes) {
    bool written = false;
    std::thread writer([&] {
        QFile file(path);
        written = file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
    });
    writer.join();
    ASSERT_TRUE(written) << qPrintable(path);
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QString Shown(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The longest time the window's event loop went without running a 1 ms timer.
class LoopBlockMeter {
public:
    LoopBlockMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, clock_.restart()); });
        clock_.start();
        timer_.start();
    }
    qint64 LongestMs() const { return std::max(longest_, clock_.elapsed()); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// A fresh program folder and home folder, a Japanese system, Bouyomi-chan as a loopback peer,
// and a log folder with chat.txt holding text from before the start.
class ChatWatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app::FlatBtnUnitInit(); }
    static void TearDownTestSuite() { app::FlatBtnUnitDone(); }

    void SetUp() override {
        ASSERT_TRUE(program.isValid() && home.isValid() && logs.isValid());
        system->BouyomiEndpoint = testsupport::Loopback(peer.Port());
        speech::SpeechListBuild();
        dictionary::TransLists.clear();
        settings::SetupDefault(settings::IdSetup);
        chat = logs.filePath(QStringLiteral("chat.txt"));
        WriteFile(chat,
                  "\xEF\xBB\xBF[2015/06/01 12:00]  Old Timer (old.timer): before the start\n");
    }
    void TearDown() override { window.reset(); }

    // Setup.ini: Bouyomi-chan, Skype off, the chat log watched: by default chat.txt with the
    // Second Life filter; keys given here replace or add to those of [TextChat].
    void Settings(std::map<QByteArray, QByteArray> textChat = {}, const QByteArray& secondLife = {},
                  int device = BouyomiIndex()) {
        textChat.try_emplace("Use", "1");
        textChat.try_emplace("FileType", "0");
        textChat.try_emplace("TexType", "1");
        textChat.try_emplace("TargetFile", chat.toUtf8());
        QByteArray ini = "[Skype]\r\nUse=0\r\n[Device]\r\nIndex=" + QByteArray::number(device) +
                         "\r\n[TextChat]\r\n";
        for (const auto& [key, value] : textChat) ini += key + '=' + value + "\r\n";
        WriteFile(program.filePath(QStringLiteral("Setup.ini")),
                  ini + "[SecondLife]\r\n" + secondLife);
    }

    // A Firestorm x64 account anna_example that keeps its logs in the log folder, with display
    // names on or off; returns the account's log folder, which holds an empty chat.txt.
    QString ViewerAccount(bool displayNames) {
        const QString viewer = home.filePath(QStringLiteral(".firestorm_x64"));
        WriteFile(viewer + QStringLiteral("/anna_example/settings_per_account.xml"),
                  "<llsd>\n<map>\n<key>InstantMessageLogPath</key>\n<map>\n<key>Comment</key>\n"
                  "<string>Path to your log files.</string>\n<key>Value</key>\n<string>" +
                      logs.path().toUtf8() + "</string>\n</map>\n</map>\n</llsd>\n");
        WriteFile(viewer + QStringLiteral("/user_settings/settings.xml"),
                  QByteArray("<llsd>\n<map>\n<key>UseDisplayNames</key>\n<map>\n<key>Value</key>\n"
                             "<integer>") +
                      (displayNames ? "1" : "0") + "</integer>\n</map>\n</map>\n</llsd>\n");
        const QString accountLogs = logs.filePath(QStringLiteral("anna_example"));
        WriteFile(accountLogs + QStringLiteral("/chat.txt"), "");
        return accountLogs;
    }
    void ViewerSettings(bool allChats) {
        Settings({{"FileType", "1"}}, QByteArray("Viewer=2\r\nAvatar=anna_example\r\nAllChats=") +
                                          (allChats ? "1" : "0") + "\r\n");
    }

    void Open(const app::WatchOptions& watch = {}) {
        window = std::make_unique<TFrmMain>(nullptr, watch);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Start, and the greeting heard.
    void StartWatching() {
        const size_t before = peer.ClosedConnections();
        window->FbStartClick();
        ASSERT_EQ(window->FbStart->Text(), QStringLiteral("Stop"));
        ASSERT_NE(window->Watch->FolderWatch(), nullptr);
        ASSERT_EQ(Spoken(before + 1).size(), before + 1);
    }

    // Every text Bouyomi-chan was asked to read so far, waiting (bounded) for expected of
    // them; the window's events run meanwhile.
    std::vector<QString> Spoken(size_t expected, int timeoutMs = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (peer.ClosedConnections() < expected && timer.elapsed() < timeoutMs) {
            QTest::qWait(10);
        }
        std::vector<QString> texts;
        for (const QByteArray& command : peer.WaitForConnections(expected, 100)) {
            texts.push_back(ReadCommandText(command));
        }
        return texts;
    }

    // Lets the watch and the window run for a while, for steps that expect nothing.
    static void Idle(int ms = 600) { QTest::qWait(ms); }

    QTemporaryDir program;
    QTemporaryDir home;
    testsupport::JapaneseSystem system{program.path(), home.path()};
    QTemporaryDir logs;
    QString chat;
    TcpPeer peer;
    std::unique_ptr<TFrmMain> window;
};

const QByteArray kAnna = "[2015/06/01 12:34]  Anna Example (anna.example): Hello\n";

// Each appended block is one utterance, shown as it is spoken; the options of the Second Life
// filter follow every settings repair, the other settings are read at each change; after Stop
// nothing is read, and a new Start begins at the end of the log.
TEST_F(ChatWatchTest, EachAppendedBlockSpokenAndShownUntilStop) {
    Settings();
    Open();
    StartWatching();
    EXPECT_TRUE(window->Memo1->toPlainText().isEmpty()) << "the old text is not read";

    struct Step {
        const char* name;
        QByteArray block;
        QString spoken;
        std::function<void()> before;
    };
    const Step steps[] = {
        {"one line", kAnna, QStringLiteral("Anna Example : Hello"), {}},
        {"two entries and a continuation line",
         "[2015/06/01 12:35]  Bob Builder (bob.builder): one\n"
         "[2015/06/01 12:35]  Anna Example (anna.example): two\n and more\n",
         QStringLiteral("Bob Builder : one\r\nAnna Example : two and more"),
         {}},
        {"avatar names after a repair", kAnna, QStringLiteral("anna example : Hello"),
         [] {
             settings::IdSetup.SLReadName = 1;
             settings::SetupValidate();
         }},
        {"translation chosen after a repair",
         "[2015/06/01 12:36]  Anna Example (anna.example): Hello (Bonjour)\n",
         QStringLiteral("anna example : Bonjour"),
         [] {
             settings::IdSetup.SLTranslate = 1;
             settings::SetupValidate();
         }},
        {"filter kind read at the change", kAnna,
         QStringLiteral("Anna Example (anna.example): Hello"),
         [] { settings::IdSetup.ChatFilter = 0; }},
    };
    size_t heard = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.before) step.before();
        SecondWriterAppends(chat, step.block);
        const std::vector<QString> spoken = Spoken(++heard);
        ASSERT_EQ(spoken.size(), heard);
        EXPECT_EQ(spoken.back(), step.spoken);
        EXPECT_EQ(window->Memo1->toPlainText(), Shown(step.spoken));
    }
    Idle();
    EXPECT_EQ(peer.ClosedConnections(), heard) << "nothing spoken twice";

    window->FbStartClick();
    EXPECT_EQ(window->FbStart->Text(), QStringLiteral("Start"));
    EXPECT_EQ(window->Watch->FolderWatch(), nullptr);
    const QString shown = window->Memo1->toPlainText();
    SecondWriterAppends(chat, "[2015/06/01 12:40]  Anna Example (anna.example): unheard\n");
    Idle();
    EXPECT_EQ(peer.ClosedConnections(), heard);
    EXPECT_EQ(window->Memo1->toPlainText(), shown);

    // What was written while stopped stays unspoken; what comes after the new Start is read.
    StartWatching();
    ++heard;
    SecondWriterAppends(chat, "[2015/06/01 12:41]  Anna Example (anna.example): again\n");
    const std::vector<QString> spoken = Spoken(++heard);
    ASSERT_EQ(spoken.size(), heard);
    EXPECT_EQ(spoken.back(), QStringLiteral("Anna Example (anna.example): again"));
}

// A viewer account: the log is found through the account's settings, every log of the account
// with "Watch all chats", and the name style through the viewer's own settings.
TEST_F(ChatWatchTest, ViewerAccountLogs) {
    const QString accountLogs = ViewerAccount(false);
    const QString nearby = accountLogs + QStringLiteral("/chat.txt");
    const QString dated = accountLogs + QStringLiteral("/chat-2015-06-01.txt");
    WriteFile(dated, "");

    struct Case {
        const char* name;
        bool allChats;
        size_t datedHeard;  // utterances of a line appended to the dated log
    } cases[] = {{"nearby chat only", false, 0}, {"all chats", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerSettings(c.allChats);
        Open();
        StartWatching();
        const size_t before = peer.ClosedConnections();
        // Without display names the speaker is everything before the first colon.
        SecondWriterAppends(nearby, "[2015/06/01 12:34]  Anna Example: Hello\n");
        std::vector<QString> spoken = Spoken(before + 1);
        ASSERT_EQ(spoken.size(), before + 1);
        EXPECT_EQ(spoken.back(), QStringLiteral("Anna Example : Hello"));
        SecondWriterAppends(dated, "[2015/06/01 12:35]  Bob: dated\n");
        spoken = Spoken(before + 1 + c.datedHeard, c.datedHeard ? 5000 : 600);
        EXPECT_EQ(spoken.size(), before + 1 + c.datedHeard);
        if (c.datedHeard) {
            EXPECT_EQ(spoken.back(), QStringLiteral("Bob : dated"));
        }
        window.reset();
    }
}

// At Start the lists are read afresh: a blacklisted user hears the warning (spoken and shown)
// and is not read aloud; a list that cannot be read is reported and leaves the window stopped,
// with nothing polling or watching behind the Start tile.
TEST_F(ChatWatchTest, ListsAtStart) {
    Settings({}, "Avatar=anna_example\r\n");
    WriteFile(program.filePath(QStringLiteral("BlackList.txt")),
              "\xEF\xBB\xBF# MIRUKA WORKS KOEMORI User List Format V 1.0\r\nanna.example\r\n");
    Open();
    window->FbStartClick();
    ASSERT_EQ(window->FbStart->Text(), QStringLiteral("Stop"));
    std::vector<QString> spoken = Spoken(2);
    ASSERT_EQ(spoken.size(), 2u);
    const QString warning = QStringLiteral(
        u"あなたの名前がブラックリストにありますので，コエモリはあなたのチャットを話しません。");
    EXPECT_EQ(spoken[1], warning);
    EXPECT_EQ(window->Memo1->toPlainText(), Shown(warning));
    SecondWriterAppends(chat, kAnna + "[2015/06/01 12:35]  Bob Builder (bob.builder): hi\n");
    spoken = Spoken(3);
    ASSERT_EQ(spoken.size(), 3u);
    EXPECT_EQ(spoken[2], QStringLiteral("Bob Builder : hi"));
    window->FbStartClick();

    WriteFile(program.filePath(QStringLiteral("WhiteList.txt")),
              "# MIRUKA WORKS KOEMORI User List Format V 1.0\r\n\xFF\xFE\r\n");
    settings::IdSetup.SkypeUse = true;
    EXPECT_THROW(window->FbStartClick(), std::runtime_error);
    EXPECT_EQ(window->FbStart->Text(), QStringLiteral("Start"));
    EXPECT_TRUE(window->FbStart->isEnabled());
    EXPECT_TRUE(window->FbTool->isEnabled());
    EXPECT_FALSE(window->Watch->Watching());
    EXPECT_FALSE(window->TimerSkype->isActive());
    EXPECT_EQ(window->Watch->FolderWatch(), nullptr);
    spoken = Spoken(4);
    ASSERT_EQ(spoken.size(), 4u);
    EXPECT_EQ(spoken[3], speech::MsgConnected()) << "the failed Start had connected";
    SecondWriterAppends(chat, "[2015/06/01 12:36]  Bob Builder (bob.builder): unheard\n");
    Idle();
    EXPECT_EQ(peer.ClosedConnections(), 4u);
}

// Bad input through the window: 100 MB appended in one write is refused with one line, and
// copied in 128 KB at a time (as cat does) it is refused or read in bounded blocks; either way
// the window keeps running its events and the chat goes on after it.
TEST_F(ChatWatchTest, HugeAppendWithoutFreezingTheWindow) {
    const qint64 hundredMb = 100LL * 1024 * 1024;
    struct Case {
        const char* name;
        qint64 chunk;      // bytes per write
        QByteArray after;  // what ends the text appended before the next line
    } cases[] = {{"one write", hundredMb, "\n"}, {"128 KB at a time", 128 * 1024, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings();
        Open();
        StartWatching();
        LoopBlockMeter meter;
        std::atomic<bool> written{false};
        std::atomic<bool> failed{false};
        std::thread writer([&] {
            QByteArray chunk;
            if (c.chunk == hundredMb) {
                chunk = QByteArray(hundredMb, 'a');
            } else {
                while (chunk.size() + kAnna.size() <= c.chunk) chunk += kAnna;
            }
            QFile file(chat);
            if (!file.open(QIODevice::Append | QIODevice::Unbuffered)) failed = true;
            for (qint64 n = 0; n < hundredMb && !failed; n += chunk.size()) {
                if (file.write(chunk) != chunk.size()) failed = true;
            }
            written = true;
        });
        QElapsedTimer timer;
        timer.start();
        while (!written && timer.elapsed() < 30000) QTest::qWait(10);
        writer.join();
        ASSERT_FALSE(failed);
        Idle();
        const qint64 longest = meter.LongestMs();
        std::printf("100 MB appended, %s: longest event-loop block %lld ms\n", c.name,
                    static_cast<long long>(longest));
        // Only a hang fails here; the figure is for the record.
        EXPECT_LT(longest, 2000);
        if (c.chunk == hundredMb) {
            EXPECT_EQ(window->Memo1->toPlainText(),
                      QStringLiteral(
                          "chat.txt: 100.0 MB appended at once, too much to read aloud; skipped."));
        }

        const size_t before = peer.ClosedConnections();
        SecondWriterAppends(chat, c.after + kAnna);
        const std::vector<QString> spoken = Spoken(before + 1);
        ASSERT_EQ(spoken.size(), before + 1);
        EXPECT_EQ(spoken.back(), QStringLiteral("Anna Example : Hello"));
        window.reset();
    }
}

TEST_F(ChatWatchTest, WatchedFileDeletedAndFolderRemoved) {
    const QString accountLogs = ViewerAccount(true);
    const QString nearby = accountLogs + QStringLiteral("/chat.txt");
    ViewerSettings(true);
    Open();
    StartWatching();
    SecondWriterAppends(nearby, kAnna);
    ASSERT_EQ(Spoken(2).size(), 2u);

    // The log goes away; another log of the account is still followed.
    ASSERT_TRUE(QFile::remove(nearby));
    Idle(300);
    SecondWriterAppends(accountLogs + QStringLiteral("/chat-2015-06-01.txt"),
                        "[2015/06/01 12:35]  Bob Builder (bob.builder): still here\n");
    std::vector<QString> spoken = Spoken(3);
    ASSERT_EQ(spoken.size(), 3u);
    EXPECT_EQ(spoken[2], QStringLiteral("Bob Builder : still here"));

    // The folder goes away: said once, and the window stays watching.
    ASSERT_TRUE(QDir(accountLogs).removeRecursively());
    const QString gone = QStringLiteral(
                             "The chat log folder %1 is gone; its logs are read again "
                             "when it is back.")
                             .arg(accountLogs);
    QElapsedTimer waited;
    waited.start();
    while (window->Memo1->toPlainText() != gone && waited.elapsed() < 5000) QTest::qWait(10);
    EXPECT_EQ(window->Memo1->toPlainText(), gone);
    EXPECT_EQ(window->FbStart->Text(), QStringLiteral("Stop"));
    EXPECT_EQ(peer.ClosedConnections(), 3u);
    // The folder made anew is watched again, its log read from the start. (A log made anew
    // with the very bytes read before would be taken for the same log, restored.)
    WriteFile(nearby, "[2015/06/01 12:35]  Anna Example (anna.example): Hello again\n");
    spoken = Spoken(4);
    ASSERT_EQ(spoken.size(), 4u);
    EXPECT_EQ(spoken[3], QStringLiteral("Anna Example : Hello again"));

    QElapsedTimer timer;
    timer.start();
    window->FbStartClick();
    EXPECT_EQ(window->FbStart->Text(), QStringLiteral("Start"));
    EXPECT_LT(timer.elapsed(), 2000);
    // The next Start follows the folder from its end.
    StartWatching();
    SecondWriterAppends(nearby, "[2015/06/01 12:36]  Anna Example (anna.example): back\n");
    spoken = Spoken(6);
    ASSERT_EQ(spoken.size(), 6u);
    EXPECT_EQ(spoken[5], QStringLiteral("Anna Example : back"));
}

// A file that holds only the latest message, written again in place to the same size (over
// its bytes, or truncated and written again): each new message is heard once.
TEST_F(ChatWatchTest, LatestMessageWrittenAgainInPlaceIsHeardEachTime) {
    const QString latest = logs.filePath(QStringLiteral("latest.txt"));
    WriteFile(latest, "latest: ok\n");
    Settings({{"TargetFile", latest.toUtf8()}, {"TexType", "0"}});
    Open();
    StartWatching();
    struct Step {
        const char* message;
        bool truncate;
    };
    const Step steps[] = {
        {"latest: no\n", false},
        {"latest: hi\n", false},
        {"latest: ok\n", true},
    };
    size_t heard = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.message);
        bool written = false;
        std::thread writer([&] {
            QFile file(latest);
            const QIODevice::OpenMode mode =
                step.truncate ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::ReadWrite;
            written = file.open(mode) && file.write(step.message) == 11;
        });
        writer.join();
        ASSERT_TRUE(written);
        const std::vector<QString> spoken = Spoken(++heard);
        ASSERT_EQ(spoken.size(), heard);
        EXPECT_EQ(spoken.back(), QString::fromLatin1(step.message).trimmed());
    }
    Idle();
    EXPECT_EQ(peer.ClosedConnections(), heard) << "nothing heard twice";
}

// A Latin-1 line among UTF-8 lines, a log rotated to a new empty one with its last line
// unfinished, and a log renamed away just before Stop: every line is heard, once.
TEST_F(ChatWatchTest, LinesOfRotatedLogsAndLatinLinesAreHeardOnce) {
    Settings();
    Open();
    StartWatching();
    const auto renameAway = [&](const char* suffix) {
        ASSERT_TRUE(QFile::rename(chat, chat + QString::fromLatin1(suffix)));
    };
    struct Step {
        const char* name;
        std::function<void()> action;
        QString spoken;
    };
    const Step steps[] = {
        {"a Latin-1 line between two UTF-8 lines",
         [&] {
             SecondWriterAppends(chat,
                                 "[2015/06/01 12:35]  Bob Builder (bob.builder): one\n"
                                 "[2015/06/01 12:35]  Eve Example (eve.example): caf\xE9\n"
                                 "[2015/06/01 12:35]  Anna Example (anna.example): two\n");
         },
         QString::fromUtf8("Bob Builder : one\r\nEve Example : café\r\nAnna Example : two")},
        {"rotated to a new empty log, the old one's last line unfinished",
         [&] {
             SecondWriterAppends(chat, "[2015/06/01 12:36]  Anna Example (anna.example): half");
             renameAway(".1");
             SecondWriterAppends(chat, "");
         },
         QStringLiteral("Anna Example : half")},
        {"the new log",
         [&] {
             SecondWriterAppends(chat, "[2015/06/01 12:37]  Bob Builder (bob.builder): new log\n");
         },
         QStringLiteral("Bob Builder : new log")},
        {"renamed away, then Stop at once",
         [&] {
             SecondWriterAppends(chat, "[2015/06/01 12:38]  Anna Example (anna.example): last\n");
             renameAway(".2");
             window->FbStartClick();
             EXPECT_EQ(window->FbStart->Text(), QStringLiteral("Start"));
         },
         QStringLiteral("Anna Example : last")},
    };
    size_t heard = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        const std::vector<QString> spoken = Spoken(++heard);
        ASSERT_EQ(spoken.size(), heard);
        EXPECT_EQ(spoken.back(), step.spoken);
    }
    Idle();
    EXPECT_EQ(peer.ClosedConnections(), heard) << "nothing heard twice";
}

// A back end the test puts in the list hears the chat through the whole road: a line appended
// to the log while the real watch runs reaches it as one utterance, with who said it.
TEST_F(ChatWatchTest, AppendedLineReachesTheBackEndWithItsSpeaker) {
    testsupport::FakeBackend fake;
    {
        speech::SpeechBackendsGuard backends({&fake});
        speech::SpeechListBuild();
        ASSERT_EQ(speech::SpeechItems.size(), 1u);
        Settings({}, {}, 0);
        Open();
        window->FbStartClick();
        ASSERT_EQ(window->FbStart->Text(), QStringLiteral("Stop"));
        EXPECT_EQ(fake.Connects, 1);
        EXPECT_TRUE(fake.Heard.empty()) << "the text from before the start";

        SecondWriterAppends(chat,
                            "[2015/06/01 12:35]  Bob Builder (bob.builder): one\n"
                            "[2015/06/01 12:35]  Anna Example (anna.example): two\n");
        ASSERT_EQ(fake.WaitHeard(1), 1u);
        // One read, one utterance: under the speaker who began it.
        EXPECT_EQ(fake.Heard[0].Text, QStringLiteral("Bob Builder : one\r\nAnna Example : two"));
        EXPECT_EQ(fake.Heard[0].SpeakerId, QStringLiteral("bob.builder"));
        EXPECT_EQ(fake.Heard[0].SpeakerName, QStringLiteral("Bob Builder"));

        SecondWriterAppends(chat, kAnna);
        ASSERT_EQ(fake.WaitHeard(2), 2u);
        EXPECT_EQ(fake.Heard[1].Text, QStringLiteral("Anna Example : Hello"));
        EXPECT_EQ(fake.Heard[1].SpeakerId, QStringLiteral("anna.example"));
        EXPECT_EQ(fake.Heard[1].SpeakerName, QStringLiteral("Anna Example"));
        // What the device said it spoke is what the window shows.
        EXPECT_EQ(window->Memo1->toPlainText(), QStringLiteral("Anna Example : Hello"));
        window.reset();
    }
    // The list is the program's own again, and the stand-in was let go with its devices.
    EXPECT_TRUE(speech::SpeechItems.empty());
    EXPECT_GE(fake.Dones, 1);
    speech::SpeechListBuild();
    EXPECT_NE(BouyomiIndex(), -1);
}

// Watching a log folder that is there fails (here the system's limit of watches is reached):
// the text box says so once, the window stays watching, and the log is read once the folder
// can be watched.
std::atomic<bool> gWatchesExhausted{false};
int ExhaustedAddWatch(int fd, const char* path, uint32_t mask) {
    if (gWatchesExhausted) {
        errno = ENOSPC;
        return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
}

TEST_F(ChatWatchTest, FolderThatCannotBeWatchedIsSaid) {
    struct Restore {
        ~Restore() { gWatchesExhausted = false; }
    } restore;
    gWatchesExhausted = true;
    Settings();
    app::WatchOptions watch;
    watch.ChatWatch.AddWatch = &ExhaustedAddWatch;
    Open(watch);
    int shown = 0;
    QObject::connect(window->Watch, &app::WatchControl::ShowText, [&] { ++shown; });
    StartWatching();
    const QString said = QStringLiteral(
                             "The chat log folder %1 cannot be watched: the system's limit of "
                             "watched folders is reached (fs.inotify.max_user_watches). It is "
                             "tried again until it can be.")
                             .arg(logs.path());
    QElapsedTimer waited;
    waited.start();
    while (window->Memo1->toPlainText() != said && waited.elapsed() < 5000) QTest::qWait(10);
    EXPECT_EQ(window->Memo1->toPlainText(), said);
    Idle(300);
    EXPECT_EQ(shown, 1) << "said once";
    EXPECT_EQ(window->FbStart->Text(), QStringLiteral("Stop"));

    gWatchesExhausted = false;
    SecondWriterAppends(chat, kAnna);
    const std::vector<QString> spoken = Spoken(2);
    ASSERT_EQ(spoken.size(), 2u);
    EXPECT_EQ(spoken[1], QStringLiteral("Anna Example : Hello"));
}

// Closing the window while watching ends the watch first; a change the watch already saw may
// still be spoken on the way out, but nothing is read after the window has gone.
TEST_F(ChatWatchTest, ClosingWhileWatchingStopsTheWatch) {
    Settings();
    Open();
    StartWatching();
    SecondWriterAppends(chat, kAnna);
    QElapsedTimer timer;
    timer.start();
    window.reset();
    EXPECT_LT(timer.elapsed(), 2000);
    Idle();
    const size_t heard = peer.ClosedConnections();
    EXPECT_LE(heard, 2u);
    SecondWriterAppends(chat, kAnna);
    Idle();
    EXPECT_EQ(peer.ClosedConnections(), heard);
}

}  // namespace
