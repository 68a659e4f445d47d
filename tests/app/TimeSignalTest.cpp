/*
 * Tests the time signal: how WatchControl works out the wait to its next tick, how confirmed
 * settings re-arm it, and how ticks and the Time tile speak through Bouyomi-chan or a recording
 * voice runtime. The fixture fakes a Japanese system whose clock, program folder and Bouyomi
 * endpoint it controls. Bouyomi commands go to a local TcpPeer, where each closed connection
 * counts as one spoken text. The clock does not move by itself, so tests set it with ClockAt
 * before each schedule or tick.
 */
#define QTEST_QPA_MOUSE_HANDLING
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <limits>
#include <memory>

#include "JapaneseSystem.h"
#include "RecordingRuntime.h"
#include "SpeechDevices.h"
#include "TcpPeer.h"
#include "app/FlatBtn.h"
#include "app/FrmMain.h"
#include "app/WatchControl.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "settings/Setup.h"
#include "speech/SpBase.h"
#include "speech/Speech.h"
#include "speech/bouyomi/Bouyomi.h"
#include "speech/sapi/Sapi.h"

using testsupport::DeviceOfType;

namespace {

// A Japanese system with a fresh program folder; settings at their defaults.
class TimeSignalTest : public ::testing::Test {
protected:
    // Runs once for the suite, before any window exists, and is undone after the last test.
    static void SetUpTestSuite() { app::FlatBtnUnitInit(); }
    static void TearDownTestSuite() { app::FlatBtnUnitDone(); }

    void SetUp() override {
        ASSERT_TRUE(program.isValid());
        system->ProgramFolder = program.path();
        system->Locale = QStringLiteral("ja_JP.UTF-8");
        system->BouyomiEndpoint = testsupport::Loopback(peer.Port());
        // The folder, locale and endpoint are set first, so the speech list and the default
        // settings are built against this system.
        speech::SpeechListBuild();
        settings::SetupDefault(settings::IdSetup);
    }
    void TearDown() override {
        // The window is released before the speech units it used are shut down.
        window.reset();
        speech::sapi::SapiDone();
        speech::JapaneseSpeech = false;
    }

    // The clock stands still at that local time of an ordinary day.
    void ClockAt(int hour, int minute, int second, int msec = 0) {
        system->Now = QDateTime(QDate(2026, 12, 13), QTime(hour, minute, second, msec));
    }

    void Settings(int device, int timeSignal) {
        // Call this before constructing TFrmMain, as the speaking test does.
        QFile ini(program.filePath(QStringLiteral("Setup.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Device]\r\nIndex=" + QByteArray::number(device) +
                  "\r\n[TimeSignal]\r\nInterval=" + QByteArray::number(timeSignal) + "\r\n");
    }

    // The texts Bouyomi-chan has been asked to read so far; the window's events run while
    // the expected number has not arrived.
    std::vector<QString> Spoken(size_t expected, int timeoutMs = 3000) {
        QElapsedTimer timer;
        timer.start();
        // Waits in 20 ms steps until enough connections have closed or the timeout passes, so the
        // result may hold fewer texts than expected.
        while (peer.ClosedConnections() < expected && timer.elapsed() < timeoutMs) {
            QTest::qWait(20);
        }
        std::vector<QString> texts;
        for (const QByteArray& command : peer.WaitForConnections(peer.ClosedConnections(), 100)) {
            texts.push_back(ReadCommandText(command));
        }
        return texts;
    }

    // Lets the armed timer fire by itself (it was armed for its floor of one second).
    void NextTick() {
        // The caller must schedule within the second before a boundary. For example, at
        // hh:mm:59.800 the wait is 200 + 500 ms, which is raised to the 1000 ms floor. The tick
        // then fires in real time.
        ASSERT_TRUE(window->TimerTimeSignal->isActive());
        ASSERT_EQ(window->TimerTimeSignal->interval(), 1000);
        QSignalSpy ticked(window->TimerTimeSignal, &QTimer::timeout);
        ASSERT_TRUE(ticked.wait(3000));
    }

    platform::EnvironmentGuard system;
    QTemporaryDir program;
    TcpPeer peer;
    std::unique_ptr<app::TFrmMain> window;
};

TEST_F(TimeSignalTest, WaitRunsToHalfASecondPastTheNextBoundary) {
    struct Case {
        const char* name;
        int timeSignal;
        QTime now;
        int wait;  // ms; 0: the timer is left as it was
    };
    // A period too long for a millisecond int is expected to be clamped to the largest int.
    constexpr int kMax = std::numeric_limits<int>::max();
    // Expected wait is the time to the next boundary counted from the hour, plus 500 ms, with 1000
    // as the minimum. For ten minutes at 10:07:30 that is 150000 + 500. For seven minutes at 10:50
    // the boundaries fall at 49 and 56, so 360000 + 500. For 120 minutes at 10:15 the next
    // boundary is 12:00, so 6300000 + 500.
    const Case cases[] = {
        {"hourly, 200 ms before the hour: the floor", 60, QTime(10, 59, 59, 800), 1000},
        {"hourly, exactly on the hour: a whole period", 60, QTime(11, 0, 0), 3600500},
        {"hourly, half a second past the hour", 60, QTime(11, 0, 0, 500), 3600000},
        {"ten minutes, mid-period", 10, QTime(10, 7, 30), 150500},
        {"ten minutes, on a boundary inside the hour: the floor", 10, QTime(10, 10, 0), 1000},
        {"half-hourly, just past the half hour", 30, QTime(10, 30, 0, 1), 1800499},
        {"five minutes, the hour's last moment", 5, QTime(10, 59, 59, 999), 1000},
        {"every minute, 0.4 s before the minute: the floor", 1, QTime(10, 7, 59, 600), 1000},
        {"every minute, 0.6 s before the minute", 1, QTime(10, 7, 59, 400), 1100},
        {"a period that does not divide the hour", 7, QTime(10, 50, 0), 360500},
        {"a period beyond the hour counts from the hour", 120, QTime(10, 15, 0), 6300500},
        {"a period beyond the timer's range", 100000, QTime(10, 15, 0), kMax},
        {"none", 0, QTime(10, 7, 30), 0},
        {"negative", -5, QTime(10, 7, 30), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::WatchControl watch;
        // An earlier schedule, to show that no time signal leaves it alone.
        watch.TimerTimeSignal->setInterval(4242);
        watch.TimerTimeSignal->start();
        settings::IdSetup.TimeSignal = c.timeSignal;
        system->Now = QDateTime(QDate(2026, 12, 13), c.now);
        watch.TimeSignalSchedule();
        EXPECT_TRUE(watch.TimerTimeSignal->isActive());
        // With no valid period the 4242 ms schedule must still be running untouched.
        EXPECT_EQ(watch.TimerTimeSignal->interval(), c.wait ? c.wait : 4242);
    }
}

TEST_F(TimeSignalTest, ConfirmedSettingTakesEffectAtOnce) {
    app::WatchControl watch;
    ClockAt(10, 7, 30);
    settings::IdSetup.TimeSignal = 0;
    settings::SetupValidate();
    EXPECT_FALSE(watch.TimerTimeSignal->isActive());

    // Switched on: armed now, not at the next program start.
    settings::IdSetup.TimeSignal = 10;
    settings::SetupValidate();
    EXPECT_TRUE(watch.TimerTimeSignal->isActive());
    // From 10:07:30 to 10:10:00 is 150000 ms, plus the half second.
    EXPECT_EQ(watch.TimerTimeSignal->interval(), 150500);

    // The same period confirmed again keeps the pending tick.
    ClockAt(10, 8, 0);
    settings::SetupValidate();
    // Recomputing at 10:08:00 would give 120500, so the unchanged 150500 shows the timer was not
    // restarted.
    EXPECT_EQ(watch.TimerTimeSignal->interval(), 150500);

    // A new period counts from now.
    settings::IdSetup.TimeSignal = 1;
    settings::SetupValidate();
    // 10:08:00 lies on a minute boundary, which gives the 1000 ms floor, as in the boundary case
    // of the schedule test.
    EXPECT_EQ(watch.TimerTimeSignal->interval(), 1000);

    // Switched off: the pending tick is dropped.
    settings::IdSetup.TimeSignal = 0;
    settings::SetupValidate();
    EXPECT_FALSE(watch.TimerTimeSignal->isActive());
}

TEST_F(TimeSignalTest, TimeTileSpeaksTheTimeAndTheSignalSpeaksOnlyWhileWatching) {
    const int bouyomi = DeviceOfType(speech::TSpeechType::stBouyomi);
    ASSERT_GE(bouyomi, 0);
    Settings(bouyomi, 1);
    ClockAt(10, 7, 30);
    window = std::make_unique<app::TFrmMain>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Armed as the window is created.
    EXPECT_TRUE(window->TimerTimeSignal->isActive());
    // Every minute from 10:07:30: 30000 ms to 10:08, plus 500.
    EXPECT_EQ(window->TimerTimeSignal->interval(), 30500);

    // Stopped: the tick says nothing but the timer goes on.
    ClockAt(10, 7, 59, 800);
    window->TimeSignalSchedule();
    // The clock moves past the boundary before the tick fires, so the tick re-arms from
    // 10:08:00.500 with 59500 + 500 = 60000.
    ClockAt(10, 8, 0, 500);
    NextTick();
    EXPECT_EQ(window->Memo1->toPlainText(), QString());
    // The timeout is short because no text is expected.
    EXPECT_TRUE(Spoken(1, 500).empty());
    EXPECT_TRUE(window->TimerTimeSignal->isActive());
    EXPECT_EQ(window->TimerTimeSignal->interval(), 60000);
    EXPECT_FALSE(window->FbTime->isEnabled());

    // Watching: the Time tile and the signal speak and show their texts.
    QTest::mouseClick(window->FbStart, Qt::LeftButton);
    ASSERT_EQ(window->FbStart->Text(), QStringLiteral("Stop"));
    // The greeting at Start is the first text, so the Time tile's text is the second.
    ASSERT_EQ(Spoken(1).size(), 1u) << "the greeting";
    ClockAt(10, 8, 15);
    ASSERT_TRUE(window->FbTime->isEnabled());
    QTest::mouseClick(window->FbTime, Qt::LeftButton);
    const QString now = QStringLiteral("ただいま 午前 10時 8分 15秒 です。");
    std::vector<QString> spoken = Spoken(2);
    ASSERT_EQ(spoken.size(), 2u);
    EXPECT_EQ(spoken[1], now);
    EXPECT_EQ(window->Memo1->toPlainText(), now);

    ClockAt(10, 8, 59, 800);
    window->TimeSignalSchedule();
    ClockAt(10, 9, 0, 500);
    NextTick();
    const QString signal = QStringLiteral("コエモリ が 午前 10時 9分 を，おつたえします。");
    spoken = Spoken(3);
    ASSERT_EQ(spoken.size(), 3u);
    EXPECT_EQ(spoken[2], signal);
    EXPECT_EQ(window->Memo1->toPlainText(), signal);
    EXPECT_EQ(window->TimerTimeSignal->interval(), 60000);

    // Stopped again: silent, still ticking.
    QTest::mouseClick(window->FbStart, Qt::LeftButton);
    ASSERT_EQ(window->FbStart->Text(), QStringLiteral("Start"));
    ClockAt(10, 9, 59, 800);
    window->TimeSignalSchedule();
    ClockAt(10, 10, 0, 500);
    NextTick();
    // A fourth text would mean the stopped tick spoke, so the count must stay at three.
    EXPECT_EQ(Spoken(4, 500).size(), 3u);
    EXPECT_EQ(window->Memo1->toPlainText(), signal);
    EXPECT_TRUE(window->TimerTimeSignal->isActive());
}

TEST_F(TimeSignalTest, AVoiceThatFailsDoesNotSilenceLaterSignals) {
    // A system voice whose runtime breaks after it connected.
    speech::sapi::test::RecordingRuntime* voice = nullptr;
    // The platform runtime throws, and voice stays null unless the SAPI 5 factory below runs,
    // which the check after SapiInit confirms.
    system->PlatformVoiceRuntime = []() -> std::unique_ptr<speech::sapi::VoiceRuntime> {
        throw speech::sapi::VoiceError("not installed");
    };
    system->Sapi5VoiceRuntime = [&voice]() -> std::unique_ptr<speech::sapi::VoiceRuntime> {
        auto runtime = std::make_unique<speech::sapi::test::RecordingRuntime>(
            std::vector<speech::sapi::VoiceToken>{{QStringLiteral("ja"), QStringLiteral("Japanese"),
                                                   QStringLiteral("Japanese"),
                                                   QStringLiteral("ja")}},
            std::vector<speech::sapi::AudioOutputToken>{}, speech::sapi::AudioOutputToken{});
        voice = runtime.get();
        return runtime;
    };
    speech::sapi::SapiInit();
    speech::SpeechListBuild();
    ASSERT_NE(voice, nullptr);
    settings::IdSetup.SpeechIndex = DeviceOfType(speech::TSpeechType::stSpeechLib);
    settings::IdSetup.TimeSignal = 30;
    // Prepared as at the window's first show: this sets the speech language.
    speech::SpeechAutoStart(settings::IdSetup.SpeechIndex, false, QString());

    app::WatchControl watch;
    QStringList shown;
    QObject::connect(&watch, &app::WatchControl::ShowText,
                     [&shown](const QString& text) { shown.append(text); });
    ASSERT_EQ(watch.Start(), QString());
    // Set only after Start succeeded, so only the tick meets the failure.
    voice->FailChoose = true;

    ClockAt(10, 30, 0, 500);
    // The error reaches the caller, yet the timer must already be re-armed. From 10:30:00.500 with
    // a 30-minute period, 1799500 ms to 11:00 plus 500 gives 1800000.
    EXPECT_THROW(watch.TimerTimeSignalTimer(), speech::sapi::VoiceError);
    EXPECT_TRUE(watch.TimerTimeSignal->isActive()) << "re-armed despite the failure";
    EXPECT_EQ(watch.TimerTimeSignal->interval(), 1800000);

    voice->FailChoose = false;
    ClockAt(11, 0, 0, 500);
    watch.TimerTimeSignalTimer();
    ASSERT_FALSE(voice->Taken.empty());
    EXPECT_EQ(voice->Taken.back().Text,
              QStringLiteral("コエモリ が 午前 11時 ちょうど を，おつたえします。"));
    EXPECT_EQ(shown.back(), voice->Taken.back().Text);
    EXPECT_TRUE(watch.TimerTimeSignal->isActive());
}

}  // namespace
