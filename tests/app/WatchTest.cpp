#define QTEST_QPA_MOUSE_HANDLING
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "FakeBackend.h"
#include "JapaneseSystem.h"
#include "MainDb.h"
#include "SpeechDevices.h"
#include "TcpPeer.h"
#include "app/FlatBtn.h"
#include "app/FrmMain.h"
#include "dictionary/Dictionary.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "platform/Resources.h"
#include "settings/Setup.h"
#include "sources/skype/SkypeDB.h"
#include "speech/SpBase.h"
#include "speech/Speech.h"
#include "speech/bouyomi/Bouyomi.h"

using app::TFrmMain;

using testsupport::BouyomiIndex;

namespace {

// The program as it starts, with the Skype reader made after the window: a fresh program
// folder and home folder, a Japanese system, Bouyomi-chan as a loopback peer, and the
// account "me" whose main.db has the contact alice ("Alice").
class WatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app::FlatBtnUnitInit(); }
    static void TearDownTestSuite() { app::FlatBtnUnitDone(); }

    void SetUp() override {
        ASSERT_TRUE(program.isValid() && home.isValid());
        system->BouyomiEndpoint = testsupport::Loopback(peer.Port());
        speech::SpeechListBuild();
        dictionary::TransLists.clear();
        settings::SetupDefault(settings::IdSetup);
        FreshMainDb();
    }
    void FreshMainDb() {
        mainDb.reset();
        mainDb = std::make_unique<MainDb>(home.filePath(QStringLiteral(".Skype/me/main.db")));
        mainDb->AddContact(QStringLiteral("alice"), QStringLiteral("Alice"));
    }
    void TearDown() override {
        window.reset();
        skypeDB.reset();
    }

    void Settings(int interval, bool use, const char* user = "me", int device = BouyomiIndex()) {
        QFile ini(program.filePath(QStringLiteral("Setup.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Skype]\r\nUser=" + QByteArray(user) +
                  "\r\nInterval=" + QByteArray::number(interval) + "\r\nUse=" + (use ? "1" : "0") +
                  "\r\n[Device]\r\nIndex=" + QByteArray::number(device) + "\r\n");
    }

    void Open() {
        window = std::make_unique<TFrmMain>();
        skypeDB = std::make_unique<sources::skype::TSkypeDB>();
        window->Watch->SetSkypeDB(skypeDB.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Messages that arrived together, each a second after the previous one, with main.db
    // modified long after the reader started.
    void Arrives(const std::vector<std::pair<QString, QString>>& messages) {
        QString sql;
        for (const auto& [author, body] : messages) {
            sql +=
                QStringLiteral(
                    "insert into Messages (author, timestamp, body_xml) values ('%1', %2, '%3');")
                    .arg(author)
                    .arg(++sent)
                    .arg(body);
        }
        mainDb->Exec(sql);
        mainDb->Touch(QDateTime::currentDateTime().addSecs(3600 + sent - start));
    }
    void Arrives(const QString& author, const QString& body) { Arrives({{author, body}}); }

    // The texts Bouyomi-chan was asked to read; the window's events run meanwhile.
    std::vector<QString> Spoken(size_t expected, int timeoutMs = 3000) {
        QElapsedTimer timer;
        timer.start();
        while (peer.ClosedConnections() < expected && timer.elapsed() < timeoutMs) {
            QTest::qWait(20);
        }
        std::vector<QString> texts;
        for (const QByteArray& command : peer.WaitForConnections(expected, 100)) {
            texts.push_back(ReadCommandText(command));
        }
        return texts;
    }

    // Start's first look at main.db runs on the reader's thread: what is written before it
    // ends is taken as there at the start unless stamped in the seconds after it.
    void WaitForTheFirstLook() {
        QElapsedTimer timer;
        timer.start();
        while ((!skypeDB->Started() || skypeDB->Busy()) && timer.elapsed() < 10000) {
            QTest::qWait(10);
        }
        ASSERT_TRUE(skypeDB->Started());
    }

    // One poll tick, run to its end.
    void Poll() {
        QSignalSpy polled(window->Watch, &app::WatchControl::SkypePolled);
        window->TimerSkypeTimer();
        if (polled.isEmpty()) {
            ASSERT_TRUE(polled.wait(5000));
        }
    }

    void ExpectWatching(bool watching) {
        EXPECT_EQ(window->FbStart->Text(),
                  watching ? QStringLiteral("Stop") : QStringLiteral("Start"));
        EXPECT_EQ(window->FbStart->Color(), watching ? 0xFFE51400 : 0xFF1BA1E2);
        QImage mouth;
        ASSERT_TRUE(platform::BitmapLoadResource(
            mouth, watching ? QStringLiteral("MOUTH0") : QStringLiteral("MOUTH1")));
        EXPECT_EQ(window->FbStart->BgBitmap(), mouth);
        EXPECT_EQ(window->FbTool->isEnabled(), !watching);
        EXPECT_EQ(window->FbTime->isEnabled(), watching);
        EXPECT_TRUE(window->FbStart->isEnabled());
        EXPECT_EQ(window->Watch->Watching(), watching);
    }

    QTemporaryDir program;
    QTemporaryDir home;
    testsupport::JapaneseSystem system{program.path(), home.path()};
    TcpPeer peer;
    std::unique_ptr<MainDb> mainDb;
    std::unique_ptr<TFrmMain> window;
    std::unique_ptr<sources::skype::TSkypeDB> skypeDB;
    const qint64 start = QDateTime::currentSecsSinceEpoch();
    // Message times lie ahead of both the real and the test clock's start.
    qint64 sent = start + 100;
};

TEST_F(WatchTest, StartSpeaksNewMessagesUntilStop) {
    Settings(1, true);
    Open();
    EXPECT_EQ(window->Memo1->toPlainText(), QString()) << "contacts read without a failure";

    window->FbStartClick();
    ExpectWatching(true);
    EXPECT_TRUE(window->TimerSkype->isActive());
    EXPECT_EQ(window->TimerSkype->interval(), 1000);
    std::vector<QString> spoken = Spoken(1);
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_EQ(spoken[0], speech::MsgConnected()) << "the greeting";
    WaitForTheFirstLook();

    // The timer itself polls.
    Arrives({{QStringLiteral("alice"), QStringLiteral("hello")},
             {QStringLiteral("bob"), QStringLiteral("<b>hi</b>")}});
    spoken = Spoken(2);
    ASSERT_EQ(spoken.size(), 2u);
    EXPECT_EQ(spoken[1], QStringLiteral("Alice: hello\r\nbob: hi"));
    QTest::qWait(50);
    EXPECT_EQ(window->Memo1->toPlainText(),
              QStringLiteral("skype> Alice: hello\nskype> bob: hi\n"));
    EXPECT_TRUE(window->TimerSkype->isActive());

    window->FbStartClick();
    ExpectWatching(false);
    EXPECT_FALSE(window->TimerSkype->isActive());
    QSignalSpy polled(window->Watch, &app::WatchControl::SkypePolled);
    Arrives(QStringLiteral("alice"), QStringLiteral("unheard"));
    QTest::qWait(2500);
    EXPECT_TRUE(polled.isEmpty());
    EXPECT_EQ(peer.ClosedConnections(), 2u);

    // What came while stopped is not spoken at the next Start either; what comes after is.
    window->FbStartClick();
    ASSERT_EQ(Spoken(3).size(), 3u) << "the greeting";
    WaitForTheFirstLook();
    Poll();
    Arrives(QStringLiteral("alice"), QStringLiteral("heard"));
    Poll();
    spoken = Spoken(4);
    ASSERT_EQ(spoken.size(), 4u);
    EXPECT_EQ(spoken[3], QStringLiteral("Alice: heard"));
}

// A back end the test puts in the list hears a Skype poll as one utterance, under the contact
// who wrote first.
TEST_F(WatchTest, NewMessagesReachTheBackEndWithTheirSpeaker) {
    testsupport::FakeBackend fake;
    speech::SpeechBackendsGuard backends({&fake});
    speech::SpeechListBuild();
    Settings(1, true, "me", 0);
    Open();
    window->FbStartClick();
    ExpectWatching(true);
    WaitForTheFirstLook();
    Arrives({{QStringLiteral("alice"), QStringLiteral("hello")},
             {QStringLiteral("bob"), QStringLiteral("hi")}});
    ASSERT_EQ(fake.WaitHeard(1), 1u);
    EXPECT_EQ(fake.Heard[0].Text, QStringLiteral("Alice: hello\r\nbob: hi"));
    EXPECT_EQ(fake.Heard[0].SpeakerId, QStringLiteral("alice"));
    EXPECT_EQ(fake.Heard[0].SpeakerName, QStringLiteral("Alice"));
    // What a summary would tell of it, should it wait too long: both messages, both speakers.
    EXPECT_EQ(fake.Heard[0].Messages, 2);
    EXPECT_EQ(fake.Heard[0].Speakers,
              (QStringList{QStringLiteral("Alice"), QStringLiteral("bob")}));
    window->FbStartClick();
    window.reset();
    skypeDB.reset();
}

// A Skype contact and a chat log's speaker of the same name are two people: a pin that names
// Skype is for the contact alone, a pin without a source for the other. Bouyomi-chan is told
// each voice in its read command.
TEST_F(WatchTest, ANameInSkypeAndInAChatLogIsTwoPeople) {
    const QString chat = home.filePath(QStringLiteral("chat.txt"));
    {
        QFile log(chat);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        QFile ini(program.filePath(QStringLiteral("Setup.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Skype]\r\nUser=me\r\nInterval=1\r\nUse=1\r\n[Device]\r\nIndex=" +
                  QByteArray::number(BouyomiIndex()) +
                  "\r\n[TextChat]\r\nUse=1\r\nFileType=0\r\nTexType=1\r\nTargetFile=" +
                  chat.toUtf8() + "\r\n[SpeakerVoices]\r\nUse=1\r\nCount=1\r\nVoice1=ロボット\r\n");
        QFile pins(program.filePath(QStringLiteral("SpeakerVoices.txt")));
        ASSERT_TRUE(pins.open(QIODevice::WriteOnly));
        pins.write("# KOEMORI Speaker Voices V 1.0\r\nSkype\tbob\t女性2\r\nbob\t男性1\r\n");
    }
    Open();
    window->FbStartClick();
    ExpectWatching(true);
    ASSERT_EQ(Spoken(1, 10000).size(), 1u) << "the greeting";
    WaitForTheFirstLook();

    Arrives(QStringLiteral("bob"), QStringLiteral("from Skype"));
    ASSERT_EQ(Spoken(2, 10000).size(), 2u);
    {
        QFile log(chat);
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write("[2015/06/01 12:34] bob: from the log\n");
    }
    ASSERT_EQ(Spoken(3, 10000).size(), 3u);
    const std::vector<QByteArray> commands = peer.WaitForConnections(3, 100);
    ASSERT_EQ(commands.size(), 3u);
    // The voice: bytes 8 and 9, little-endian, one past its place in the reader's list.
    const auto voice = [](const QByteArray& command) {
        const int index = (uchar(command[8]) | uchar(command[9]) << 8) - 1;
        return index >= 0 && index < speech::bouyomi::BouyomiVoices().size()
                   ? speech::bouyomi::BouyomiVoices()[index]
                   : QString();
    };
    EXPECT_TRUE(ReadCommandText(commands[1]).contains(QStringLiteral("from Skype")));
    EXPECT_EQ(voice(commands[1]), QStringLiteral("女性2"));
    EXPECT_TRUE(ReadCommandText(commands[2]).contains(QStringLiteral("from the log")));
    EXPECT_EQ(voice(commands[2]), QStringLiteral("男性1"));
    window->FbStartClick();
}

TEST_F(WatchTest, StartWithoutSkypeStillConnectsAndWatches) {
    Settings(3, false);
    Open();
    window->FbStartClick();
    ExpectWatching(true);
    EXPECT_FALSE(window->TimerSkype->isActive());
    EXPECT_EQ(Spoken(1).size(), 1u);
    // Every Start connects again, so the greeting is heard each time.
    window->FbStartClick();
    window->FbStartClick();
    EXPECT_EQ(Spoken(2).size(), 2u);
}

TEST_F(WatchTest, FailedConnectStaysStopped) {
    Settings(3, true);
    system->BouyomiEndpoint = testsupport::Loopback(1);  // nobody listens
    Open();
    window->FbStartClick();
    ExpectWatching(false);
    EXPECT_FALSE(window->TimerSkype->isActive());
    EXPECT_EQ(window->Memo1->toPlainText(), speech::bouyomi::MsgBouyomiUnreachable().replace(
                                                QStringLiteral("\r\n"), QStringLiteral("\n")));
}

TEST_F(WatchTest, ShortIntervalKeptForTheBoostTimeAfterEachMessage) {
    struct Step {
        int second;    // after Start
        bool message;  // whether the poll finds one
        int interval;  // the timer's interval after the poll, ms
    };
    struct Case {
        int skypeInterval;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {3,
         {{300, false, 3000},
          {601, false, 5000},
          {602, true, 3000},
          {1201, false, 3000},
          {1203, false, 5000}}},
        {1, {{601, false, 5000}, {700, true, 1000}}},
        {5, {{601, false, 5000}, {602, true, 5000}, {1300, false, 5000}}},
        {10, {{601, false, 10000}, {602, true, 10000}}},
    };
    const QDateTime started = QDateTime::currentDateTime();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skypeInterval);
        FreshMainDb();
        system->Now = started;
        Settings(c.skypeInterval, true);
        Open();
        window->FbStartClick();
        WaitForTheFirstLook();
        ASSERT_EQ(window->TimerSkype->interval(), c.skypeInterval * 1000);
        EXPECT_EQ(window->Watch->SkypeDateTime, started.addSecs(600));
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.second);
            system->Now = started.addSecs(step.second);
            if (step.message) Arrives(QStringLiteral("alice"), QStringLiteral("ping"));
            Poll();
            EXPECT_EQ(window->TimerSkype->interval(), step.interval);
            EXPECT_TRUE(window->TimerSkype->isActive());
        }
        window.reset();
        skypeDB.reset();
    }
}

TEST_F(WatchTest, StopDuringAPollLeavesTheTimerOff) {
    Settings(3, true);
    Open();
    window->FbStartClick();
    ASSERT_EQ(Spoken(1).size(), 1u);
    WaitForTheFirstLook();
    Arrives(QStringLiteral("alice"), QStringLiteral("during"));

    // A client holds main.db: the copy waits on the reader's thread, never on the window's.
    WriteLock client(mainDb->Path());
    QSignalSpy polled(window->Watch, &app::WatchControl::SkypePolled);
    QElapsedTimer timer;
    timer.start();
    window->TimerSkypeTimer();
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_TRUE(polled.isEmpty());
    window->FbStartClick();
    ExpectWatching(false);
    client.Release();

    // The poll ends as it began: what it read is spoken and shown, and the timer stays off.
    ASSERT_TRUE(polled.wait(5000));
    EXPECT_FALSE(window->TimerSkype->isActive());
    const std::vector<QString> spoken = Spoken(2);
    ASSERT_EQ(spoken.size(), 2u);
    EXPECT_EQ(spoken[1], QStringLiteral("Alice: during"));
    EXPECT_EQ(window->Memo1->toPlainText(), QStringLiteral("skype> Alice: during\n"));
}

TEST_F(WatchTest, ClosingDuringAPollDoesNotWaitForTheCopy) {
    Settings(3, true);
    Open();
    window->FbStartClick();
    WaitForTheFirstLook();
    Arrives(QStringLiteral("alice"), QStringLiteral("never"));
    WriteLock client(mainDb->Path());
    window->TimerSkypeTimer();
    ASSERT_TRUE(skypeDB->Reading());
    QElapsedTimer timer;
    timer.start();
    window.reset();
    skypeDB.reset();
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(WatchTest, FirstShowReadsTheContacts) {
    QFile flags(program.filePath(QStringLiteral("SkypeContact.ini")));
    ASSERT_TRUE(flags.open(QIODevice::WriteOnly));
    flags.write("[IsSpeak]\r\nalice=0\r\n");
    flags.close();
    mainDb->AddContact(QStringLiteral("bob"), QStringLiteral("Bob"));

    Settings(3, true);
    Open();
    EXPECT_EQ(skypeDB->SkypeDBPath, mainDb->Path());
    // Read on the reader's thread; the flags come on top when the list arrives.
    for (int i = 0; i < 250 && skypeDB->Busy(); ++i) QTest::qWait(20);
    ASSERT_EQ(skypeDB->SkypeContacts.size(), 2u);
    EXPECT_FALSE(skypeDB->SkypeContacts[0].isSpeak);
    EXPECT_TRUE(skypeDB->SkypeContacts[1].isSpeak);
    EXPECT_EQ(window->Memo1->toPlainText(), QString());
    window.reset();
    skypeDB.reset();

    // An account whose main.db is missing: no path, and the first show says so.
    Settings(3, true, "gone");
    Open();
    EXPECT_EQ(skypeDB->SkypeDBPath, QString());
    EXPECT_EQ(window->Memo1->toPlainText(), QStringLiteral("SkypeDB: Databese not found.\n"));

    // Repaired settings bring the reader the path of the account they name.
    settings::IdSetup.SkypeUser = QStringLiteral("me");
    settings::SetupValidate();
    EXPECT_EQ(skypeDB->SkypeDBPath, mainDb->Path());
}

}  // namespace
