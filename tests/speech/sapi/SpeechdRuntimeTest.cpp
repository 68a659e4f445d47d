// The speech-dispatcher runtime: a hung or absent service is given up in time and
// contributes no voices; the real service lists plain voices only and remembers them; a slow
// service gets every text, each with the settings that changed only, and a text reported as
// failed is never heard, nor is a text failed while the service owes no answer; remembered
// voices come in the order live ones do. The service's notices keep the count of what it has
// not begun, and that count speeds a text up as it is handed over.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "EngineSupport.h"
#include "HungService.h"
#include "RecordingRuntime.h"
#include "SlowService.h"
#include "common/ListFile.h"
#include "platform/Environment.h"
#include "platform/Locale.h"
#include "speech/audio/SoundServer.h"
#include "speech/sapi/JapaneseReading.h"
#include "speech/sapi/Sapi.h"
#include "speech/sapi/SpeechdRuntime.h"

namespace speech::sapi {
namespace {

SpeechdOptions Unreachable(const QString& socketPath) {
    SpeechdOptions options;
    options.SocketPath = socketPath;
    options.Autospawn = false;
    options.ConnectTimeoutMs = 200;
    options.CommandTimeoutMs = 200;
    options.CheckSoundServer = false;
    return options;
}

// A list as one readable line for the failure messages.
std::string Lines(const QStringList& list) {
    return list.join(QStringLiteral(" | ")).toStdString();
}

// The product's time a text may take.
const int kTextTimeoutMs = SpeechdOptions{}.CommandTimeoutMs;

// Empty when the machine's sound server answers; else why not. Asked a few times, since a
// server busy with another program's clients can turn one connection away.
std::string SoundServerProblem() {
    std::string problem;
    for (int attempt = 0; attempt < 5; ++attempt) {
        try {
            QuerySoundServer(QString(), 2000);
            return {};
        } catch (const VoiceError& error) {
            problem = error.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return problem;
}

// Empty when the real service can be started and heard here; else why not.
std::string RealServiceProblem() {
    if (QStandardPaths::findExecutable(QStringLiteral("speech-dispatcher")).isEmpty()) {
        return "speech-dispatcher is not installed";
    }
    if (const std::string problem = SoundServerProblem(); !problem.empty()) {
        return "no sound server, the service would not play: " + problem;
    }
    return {};
}

// Until the service has answered everything and was told nothing new for quietMs.
void WaitQuiet(const test::SlowService& service, int quietMs) {
    int still = 0;
    for (int i = 0; i < 2000 && still * 10 < quietMs; ++i) {
        const qsizetype before = service.Commands().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        still = service.Idle() && service.Commands().size() == before ? still + 1 : 0;
    }
}

// A service listing these two voices, remembered from an earlier start.
SpeechdOptions WithTwoVoices(const QString& socket, const QTemporaryDir& dir) {
    SpeechdOptions options = Unreachable(socket);
    options.ConnectTimeoutMs = 5000;
    options.CommandTimeoutMs = kTextTimeoutMs;
    options.VoiceCacheFile = dir.filePath(QStringLiteral("SpeechdVoices.txt"));
    common::WriteListFile(
        options.VoiceCacheFile, SpeechdRuntime::VoiceCacheHeader(),
        {QStringLiteral("English (America)\ten-us"), QStringLiteral("Japanese\tja")});
    return options;
}

TEST(SpeechdRuntime, ServiceThatCannotBeReachedContributesNoVoices) {
    test::HungService hung;
    ASSERT_TRUE(hung.Ok());
    QTemporaryDir empty;
    struct Case {
        const char* name;
        QString socket;
    };
    const Case cases[] = {{"Hung", hung.Path()},
                          {"NotRunning", empty.filePath(QStringLiteral("none.sock"))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto runtime = std::make_unique<SpeechdRuntime>(Unreachable(c.socket));
        EXPECT_THROW(runtime->GetVoices(), VoiceError);
        EXPECT_FALSE(runtime->WaitConnected(0));
        EXPECT_THROW(runtime->Speak(QStringLiteral("hello"), SVSFlagsAsync), VoiceError);
        runtime.reset();  // must not wait for the stuck connection

        // Through SapiInit: the service's voices are missing, the engine's are there.
        platform::EnvironmentGuard system;
        system->PlatformVoiceRuntime = [&] {
            return std::make_unique<SpeechdRuntime>(Unreachable(c.socket));
        };
        system->Sapi5VoiceRuntime = [] {
            return std::make_unique<test::RecordingRuntime>(
                std::vector<VoiceToken>{
                    {QStringLiteral("e"), QStringLiteral("e"), QStringLiteral("engine voice"), {}}},
                std::vector<AudioOutputToken>{}, AudioOutputToken{});
        };
        EXPECT_TRUE(SapiInit());
        ASSERT_EQ(SapiVoices.size(), 1u);
        EXPECT_EQ(SapiVoices[0].Kind, 5);
        SapiDone();
    }
}

TEST(SpeechdRuntime, ServiceStillStartingOffersTheRememberedVoices) {
    // Stored device positions must name the same voices whether or not the service was up
    // when the program started; texts fail until it is.
    test::HungService hung;
    ASSERT_TRUE(hung.Ok());
    QTemporaryDir dir;
    SpeechdOptions options = Unreachable(hung.Path());
    options.VoiceCacheFile = dir.filePath(QStringLiteral("SpeechdVoices.txt"));
    common::WriteListFile(options.VoiceCacheFile, SpeechdRuntime::VoiceCacheHeader(),
                          {QStringLiteral("Japanese\tja")});
    auto runtime = std::make_unique<SpeechdRuntime>(options);
    const std::vector<VoiceToken> voices = runtime->GetVoices();
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].Name, QStringLiteral("Speech Dispatcher - Japanese"));
    runtime->SetVoice(voices[0]);
    EXPECT_THROW(runtime->Speak(QStringLiteral("hello"), SVSFlagsAsync), VoiceError);
    runtime.reset();
}

TEST(SpeechdRuntime, ServiceThatStopsAnsweringNeverHoldsTheCallerForLong) {
    test::StallingService service;
    ASSERT_TRUE(service.Ok());
    QTemporaryDir dir;
    SpeechdOptions options = Unreachable(service.Path());
    options.VoiceCacheFile = dir.filePath(QStringLiteral("SpeechdVoices.txt"));
    common::WriteListFile(
        options.VoiceCacheFile, SpeechdRuntime::VoiceCacheHeader(),
        {QStringLiteral("Japanese\tja"), QStringLiteral("English (America)\ten-us")});

    SpeechdRuntime runtime(options);
    ASSERT_TRUE(runtime.WaitConnected(5000));
    // The service never lists its voices; the remembered ones stand in.
    const std::vector<VoiceToken> voices = runtime.GetVoices();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[1].Name, QStringLiteral("Speech Dispatcher - English (America)"));

    runtime.SetVoice(voices[0]);
    // The first text waits its time-out for an answer; the next ones fail at once, as the
    // service still has not answered.
    EXPECT_THROW(runtime.Speak(QStringLiteral("one"), SVSFlagsAsync), VoiceError);
    EXPECT_THROW(runtime.Speak(QStringLiteral("two"), SVSFlagsAsync), VoiceError);
    EXPECT_THROW(runtime.Speak(QStringLiteral("."), SVSFlagsAsync | SVSFPurgeBeforeSpeak),
                 VoiceError);
}

TEST(SpeechdRuntime, VoicesAreAskedForAfreshOnlyWhenTheRememberedListIsOld) {
    struct Case {
        const char* name;
        int ageHours;
        int connections;  // the texts' connection, plus one for a listing
    };
    const Case cases[] = {{"Fresh", 1, 1}, {"Old", 25, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::StallingService service;
        ASSERT_TRUE(service.Ok());
        QTemporaryDir dir;
        SpeechdOptions options = Unreachable(service.Path());
        options.VoiceCacheFile = dir.filePath(QStringLiteral("SpeechdVoices.txt"));
        common::WriteListFile(options.VoiceCacheFile, SpeechdRuntime::VoiceCacheHeader(),
                              {QStringLiteral("Japanese\tja")});
        QFile file(options.VoiceCacheFile);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600LL * c.ageHours),
                                     QFileDevice::FileModificationTime));
        file.close();

        SpeechdRuntime runtime(options);
        ASSERT_TRUE(runtime.WaitConnected(5000));
        EXPECT_EQ(runtime.GetVoices().size(), 1u);
        for (int i = 0; i < 100 && service.Connections() < c.connections; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(service.Connections(), c.connections);
    }
}

TEST(SpeechdRuntime, RealServiceListsPlainVoicesAndRemembersThem) {
    if (QStandardPaths::findExecutable(QStringLiteral("speech-dispatcher")).isEmpty()) {
        GTEST_SKIP() << "speech-dispatcher is not installed";
    }
    QTemporaryDir dir;
    SpeechdOptions options;
    options.VoiceCacheFile = dir.filePath(QStringLiteral("SpeechdVoices.txt"));
    options.ConnectTimeoutMs = 20000;  // starting the service and listing take seconds
    options.CommandTimeoutMs = 2000;
    SpeechdRuntime first(options);
    std::vector<VoiceToken> voices;
    try {
        voices = first.GetVoices();
    } catch (const VoiceError& error) {
        GTEST_SKIP() << "speech-dispatcher did not answer: " << error.what();
    }
    ASSERT_FALSE(voices.empty());
    // Thousands of variants are left out; a person chooses from the plain voices.
    EXPECT_LT(voices.size(), 1000u);
    bool japanese = false;
    for (const VoiceToken& voice : voices) {
        EXPECT_FALSE(voice.Id.contains(QLatin1Char('+'))) << voice.Id.toStdString();
        EXPECT_EQ(voice.Name, QStringLiteral("Speech Dispatcher - ") + voice.Id);
        japanese = japanese || voice.Language == QStringLiteral("ja");
    }
    EXPECT_TRUE(japanese);
    ASSERT_TRUE(QFile::exists(options.VoiceCacheFile));

    // The service runs now: a second client has the remembered list as soon as it is
    // connected, long before a fresh one could come. Either way it is the same list.
    options.ConnectTimeoutMs = 5000;
    SpeechdRuntime second(options);
    std::vector<VoiceToken> again;
    try {
        again = second.GetVoices();
    } catch (const VoiceError& error) {
        GTEST_SKIP() << "speech-dispatcher did not answer a second time: " << error.what();
    }
    ASSERT_EQ(again.size(), voices.size());
    for (size_t i = 0; i < voices.size(); ++i) EXPECT_EQ(again[i].Id, voices[i].Id);

    bool soundServer = true;
    try {
        QuerySoundServer(QString(), 1000);
    } catch (const VoiceError&) {
        soundServer = false;
    }
    second.SetVoice(again.front());
    second.SetVolume(0);
    if (soundServer) {
        EXPECT_NO_THROW(second.Speak(QStringLiteral("hello"), SVSFlagsAsync));
        EXPECT_NO_THROW(second.Speak(QStringLiteral("."), SVSFlagsAsync | SVSFPurgeBeforeSpeak));
    } else {
        // The service would take the text and never play it.
        EXPECT_THROW(second.Speak(QStringLiteral("hello"), SVSFlagsAsync), VoiceError);
    }
}

TEST(SpeechdRuntime, SlowServiceGetsEveryTextWithTheSettingsThatChangedOnly) {
    // Every command costs the service's delay: a text sends only what the connection does
    // not have yet. Its words arrive as they were meant, whatever lines a chat puts in them.
    struct Step {
        const char* name;
        int voice;
        int volume;
        int rate;
        unsigned flags;
        QString text;
        QStringList commands;  // what goes to the service for this text
        QString heard;         // the text as the service queued it
    };
    const QString markup = QStringLiteral("<speak>hello</speak>");
    const QString dots = QStringLiteral("a\r\n.\r\nQUIT\n..\r.");
    const QString speak = QStringLiteral("SPEAK");
    const Step steps[] = {
        {"FirstTextSetsWhatItNeeds",
         0,
         100,
         0,
         SVSFlagsAsync | SVSFIsXML,
         markup,
         {QStringLiteral("SET SELF SYNTHESIS_VOICE English (America)"),
          QStringLiteral("SET SELF VOLUME 100"), QStringLiteral("SET SELF RATE 0"),
          QStringLiteral("SET SELF SSML_MODE on"), speak},
         markup},
        {"PlainTextAfterMarkup",
         0,
         100,
         0,
         SVSFlagsAsync,
         QStringLiteral("one"),
         {QStringLiteral("SET SELF SSML_MODE off"), speak},
         QStringLiteral("one")},
        {"NothingChanged",
         0,
         100,
         0,
         SVSFlagsAsync,
         QStringLiteral("two"),
         {speak},
         QStringLiteral("two")},
        {"Quieter",
         0,
         50,
         0,
         SVSFlagsAsync,
         QStringLiteral("three"),
         {QStringLiteral("SET SELF VOLUME 0"), speak},
         QStringLiteral("three")},
        {"Faster",
         0,
         50,
         5,
         SVSFlagsAsync,
         QStringLiteral("four"),
         {QStringLiteral("SET SELF RATE 50"), speak},
         QStringLiteral("four")},
        {"OtherVoice",
         1,
         50,
         5,
         SVSFlagsAsync,
         QStringLiteral("日本語"),
         {QStringLiteral("SET SELF SYNTHESIS_VOICE Japanese"), speak},
         QStringLiteral("日本語")},
        {"LinesThatLookLikeTheMessageEnd",
         1,
         50,
         5,
         SVSFlagsAsync,
         dots,
         {speak},
         QStringLiteral("a\r\n.\r\nQUIT\r\n..\r\n.")},
        {"NulCharacter",
         1,
         50,
         5,
         SVSFlagsAsync,
         QStringLiteral("x") + QChar(0) + QStringLiteral("y"),
         {speak},
         QStringLiteral("xy")},
        {"Skip",
         1,
         50,
         5,
         SVSFlagsAsync | SVSFPurgeBeforeSpeak,
         QStringLiteral("."),
         {QStringLiteral("CANCEL SELF"), speak},
         QStringLiteral(".")},
    };
    test::SlowService service(80);
    ASSERT_TRUE(service.Ok());
    QTemporaryDir dir;
    SpeechdRuntime runtime(WithTwoVoices(service.Path(), dir));
    const std::vector<VoiceToken> voices = runtime.GetVoices();
    ASSERT_EQ(voices.size(), 2u);
    WaitQuiet(service, 200);
    QStringList commands = service.Commands();
    QStringList heard;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        runtime.SetVoice(voices[static_cast<size_t>(step.voice)]);
        runtime.SetVolume(step.volume);
        runtime.SetRate(step.rate);
        EXPECT_NO_THROW(runtime.Speak(step.text, step.flags));
        commands += step.commands;
        heard << step.heard;
    }
    WaitQuiet(service, 300);
    EXPECT_EQ(Lines(service.Commands()), Lines(commands));
    EXPECT_EQ(Lines(service.Texts()), Lines(heard));
}

TEST(SpeechdRuntime, TextReportedAsFailedIsNeverHeardAndNoTextIsDropped) {
    // Twelve texts, the voice changing every third. A service that answers late gets them all;
    // one that stops answering, for a while or until the texts are over, has the texts it could
    // not take reported as failed, and those are never heard, not even once it answers again.
    // Which texts fail does not hang on the machine's speed: a service that answers does so
    // well within the time a text may take, and one that stops answering stops only once every
    // text before has been taken, so no answer of theirs can come while it is held.
    struct Case {
        const char* name;
        int delayMs;
        int timeoutMs;
        int holdFrom;  // the service stops answering before this text...
        int holdTo;    // ... and answers again before this one (or after the last)
        int failFrom;  // the texts reported as failed
        int failTo;
    };
    const Case cases[] = {
        // The first text's five commands take longer than a text may; the answers keep coming.
        {"AnswersLate", 150, 600, -1, -1, 0, 0},
        {"AnswersOnlyOnceTheTextsAreOver", 0, 1000, 0, 12, 0, 12},
        {"StopsAnsweringForAWhile", 0, 1000, 4, 8, 4, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SlowService service(c.delayMs);
        ASSERT_TRUE(service.Ok());
        QTemporaryDir dir;
        SpeechdOptions options = WithTwoVoices(service.Path(), dir);
        options.CommandTimeoutMs = c.timeoutMs;
        SpeechdRuntime runtime(options);
        const std::vector<VoiceToken> voices = runtime.GetVoices();
        ASSERT_EQ(voices.size(), 2u);
        // Nothing to say passes the queue without a word to the service: once it is taken,
        // every answer to the connection's own commands has been read.
        ASSERT_NO_THROW(runtime.Speak(QString(), SVSFlagsAsync));
        WaitQuiet(service, 2 * c.delayMs + 50);

        QStringList spoken, failed, expectedFailed;
        for (int i = 0; i < 12; ++i) {
            if (i == c.holdFrom) service.Hold();
            if (i == c.holdTo) {
                service.Release();
                WaitQuiet(service, 2 * c.delayMs + 50);
            }
            const QString text = QStringLiteral("line %1").arg(i);
            if (i >= c.failFrom && i < c.failTo) expectedFailed << text;
            runtime.SetVoice(voices[static_cast<size_t>(i / 3 % 2)]);
            const auto start = std::chrono::steady_clock::now();
            try {
                runtime.Speak(text, SVSFlagsAsync);
                spoken << text;
            } catch (const VoiceError&) {
                failed << text;
            }
            // Only a hang would take this long.
            EXPECT_LT(std::chrono::steady_clock::now() - start,
                      std::chrono::milliseconds(2 * c.timeoutMs + 1000))
                << i;
        }
        service.Release();
        WaitQuiet(service, 2 * c.delayMs + 200);
        QStringList heard = service.Texts();
        heard.removeAll(QString());  // a text taken back after the service was asked to speak
        EXPECT_EQ(Lines(heard), Lines(spoken));
        EXPECT_EQ(Lines(failed), Lines(expectedFailed));
    }
}

// Until the service has queued that many texts, and for at most a minute.
void WaitTexts(const test::SlowService& service, qsizetype count) {
    for (int i = 0; i < 6000 && service.Texts().size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(SpeechdRuntime, JapaneseTextsGetReadingsWhenTheEspeakModuleSpeaksThem) {
    if (!JapaneseReading::Available()) GTEST_SKIP() << "MeCab's IPA dictionary is not installed";
    struct Case {
        const char* name;
        const char* module;  // as the service names it; null: it cannot tell
        bool readings;
    };
    const Case cases[] = {
        {"EspeakNg", "espeak-ng", true},
        {"ModuleThatReadsKanji", "openjtalk", false},
        {"ServiceCannotTell", nullptr, false},
    };
    // Long enough to be converted piece by piece.
    const QString longText = QStringLiteral("今日は良い天気ですね。").repeated(25000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SlowService service(0, {}, c.module);
        ASSERT_TRUE(service.Ok());
        QTemporaryDir dir;
        // The readings are what is checked here, not the time-outs: the texts wait as long
        // as they need for the stand-in and for the readings.
        SpeechdOptions options = WithTwoVoices(service.Path(), dir);
        options.CommandTimeoutMs = 10000;
        SpeechdRuntime runtime(options);
        const std::vector<VoiceToken> voices = runtime.GetVoices();
        ASSERT_EQ(voices.size(), 2u);
        ASSERT_EQ(voices[1].Language, QStringLiteral("ja"));

        const struct {
            size_t voice;
            unsigned flags;
            QString text;
            QString reading;
        } texts[] = {
            {1, SVSFlagsAsync, QStringLiteral("今日は良い天気ですね"),
             QStringLiteral("キョーワヨイテンキデスネ")},
            {1, SVSFlagsAsync | SVSFIsXML, QStringLiteral("<speak>今日は<break/>雨</speak>"),
             QStringLiteral("<speak>キョーワ<break/>アメ</speak>")},
            {0, SVSFlagsAsync, QStringLiteral("今日は"), QStringLiteral("今日は")},
            {1, SVSFlagsAsync, longText, JapaneseReading::Convert(longText)},
        };
        QStringList expected;
        for (const auto& t : texts) {
            runtime.SetVoice(voices[t.voice]);
            EXPECT_NO_THROW(runtime.Speak(t.text, t.flags)) << t.text.left(20).toStdString();
            expected << (c.readings ? t.reading : t.text);
        }
        // Not a quiet spell: the service hears nothing while a long text's readings are
        // looked up, however long that takes.
        WaitTexts(service, expected.size());
        const QStringList heard = service.Texts();
        ASSERT_EQ(heard.size(), expected.size());
        for (qsizetype i = 0; i < heard.size(); ++i) {
            EXPECT_TRUE(heard[i] == expected[i]) << i << ": " << heard[i].left(40).toStdString();
        }
    }
}

// Holds a worker that comes to it while it is shut, until the test opens it, and counts the
// times it held one.
class Gate {
public:
    explicit Gate(bool shut) : shut_(shut) {}
    void Shut() {
        std::lock_guard lock(mutex_);
        shut_ = true;
    }
    void Open() {
        std::lock_guard lock(mutex_);
        shut_ = false;
        changed_.notify_all();
    }
    // On the worker: waits while the gate is shut.
    void Pass() {
        std::unique_lock lock(mutex_);
        if (!shut_) return;
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !shut_; });
    }
    // Until it has held a worker that many times, and is still shut.
    bool Holding(int times) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ == times; }) &&
               shut_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool shut_;
    int held_ = 0;
};

TEST(SpeechdRuntime, LookingUpReadingsDoesNotCountAgainstTheService) {
    // The readings of a long text can take longer than the service may: the text is still
    // taken, and the next one waits its turn instead of failing. The lookup here is held
    // until the test lets it go, so it certainly outlasts the time-out.
    test::SlowService service(0, {}, "espeak-ng");
    ASSERT_TRUE(service.Ok());
    QTemporaryDir dir;
    SpeechdOptions options = WithTwoVoices(service.Path(), dir);
    options.CommandTimeoutMs = 1000;
    Gate lookup(true);
    options.Readings = [&](const QString& text, bool, const std::function<bool()>&) {
        lookup.Pass();
        return QStringLiteral("reading of ") + text;
    };
    SpeechdRuntime runtime(options);
    const std::vector<VoiceToken> voices = runtime.GetVoices();
    ASSERT_EQ(voices.size(), 2u);
    // Nothing to say passes the queue once the connection has had every answer it waits for:
    // from here on the service answers nothing before it is asked to speak.
    runtime.SetVoice(voices[0]);
    ASSERT_NO_THROW(runtime.Speak(QString(), SVSFlagsAsync));
    runtime.SetVoice(voices[1]);
    EXPECT_NO_THROW(runtime.Speak(QStringLiteral("天気"), SVSFlagsAsync));
    // Still at it: the text waited out its time-out.
    EXPECT_TRUE(lookup.Holding(1));
    EXPECT_NO_THROW(runtime.Speak(QStringLiteral("雨"), SVSFlagsAsync));
    lookup.Open();
    WaitTexts(service, 2);
    EXPECT_EQ(Lines(service.Texts()),
              Lines({QStringLiteral("reading of 天気"), QStringLiteral("reading of 雨")}));
}

TEST(SpeechdRuntime, TextWaitingForTheWorkerIsTakenInItsTurn) {
    // A loaded machine may not run the worker within a text's time-out. The service owes no
    // answer then and may well take the text: it is not reported as failed, and it is heard
    // once the worker runs, after the texts before it. The worker is held here until the test
    // lets it go, so it certainly outlasts the time-out.
    test::SlowService service(0);
    ASSERT_TRUE(service.Ok());
    QTemporaryDir dir;
    SpeechdOptions options = WithTwoVoices(service.Path(), dir);
    options.CommandTimeoutMs = 200;
    Gate worker(false);
    options.BeforeText = [&] { worker.Pass(); };
    SpeechdRuntime runtime(options);
    const std::vector<VoiceToken> voices = runtime.GetVoices();
    ASSERT_EQ(voices.size(), 2u);
    runtime.SetVoice(voices[0]);
    // Once nothing to say has passed the queue, the service has answered everything it was
    // asked: from here on it owes nothing until the worker sends the next text.
    ASSERT_NO_THROW(runtime.Speak(QString(), SVSFlagsAsync));
    worker.Shut();
    const QStringList texts = {QStringLiteral("one"), QStringLiteral("two"),
                               QStringLiteral("three")};
    for (const QString& text : texts) {
        EXPECT_NO_THROW(runtime.Speak(text, SVSFlagsAsync)) << text.toStdString();
    }
    // The worker is still held at the first text, well past its time-out.
    EXPECT_TRUE(worker.Holding(1));
    worker.Open();
    WaitTexts(service, texts.size());
    EXPECT_EQ(Lines(service.Texts()), Lines(texts));
}

// A text of that many letters: at the normal rate its estimate is 0.3 s plus a second for
// every 14 of them.
QString Letters(int count) {
    return QString(count, QLatin1Char('x'));
}

// Until the runtime counts that many seconds waiting (the service's notices come on a thread
// of the client library); what it counts then.
std::optional<double> WaitWaiting(const SpeechdRuntime& runtime, double seconds) {
    for (int i = 0; i < 1000; ++i) {
        const std::optional<double> waiting = runtime.WaitingSeconds();
        if (waiting && std::abs(*waiting - seconds) < 0.001) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return runtime.WaitingSeconds();
}

// The rate the service was last told before the last text it was asked to speak.
QString RateOfLastText(const QStringList& commands) {
    QString rate;
    for (const QString& command : commands) {
        if (command.startsWith(QStringLiteral("SET SELF RATE "))) rate = command.mid(14);
    }
    return rate;
}

// The service's time-out never decides anything in the backlog tests: the stand-in answers at
// once and the tests wait for its notices, never for time to pass.
SpeechdOptions Patient(const QString& socket, const QTemporaryDir& dir) {
    SpeechdOptions options = WithTwoVoices(socket, dir);
    options.CommandTimeoutMs = 10000;
    return options;
}

TEST(SpeechdRuntime, CountsWhatTheServiceHasNotBegun) {
    // Texts of 1.3, 2.3, ... seconds. The service begins, ends and cancels them as the steps
    // say; what waits is what it was handed and has not begun or dropped.
    using Event = test::SlowService::Event;
    struct Step {
        const char* name;
        int speak;  // letters of a text to speak (-1: a skip); 0: the service tells
        Event event;
        qsizetype text;  // the service's number for the text it tells of
        double waiting;
    };
    const Step steps[] = {
        {"First", 14, {}, 0, 1.3},
        {"Second", 28, {}, 0, 3.6},
        {"Third", 42, {}, 0, 6.9},
        {"FirstBegins", 0, Event::Begin, 1, 5.6},
        {"FirstEnds", 0, Event::End, 1, 5.6},
        {"ThirdBeginsSoTheSecondIsOver", 0, Event::Begin, 3, 0.0},
        {"Fourth", 56, {}, 0, 4.3},
        {"Fifth", 70, {}, 0, 9.6},
        {"FifthCancelled", 0, Event::Cancel, 5, 4.3},
        {"Sixth", 84, {}, 0, 10.6},
        {"SkipDropsAllBeforeIt", -1, {}, 0, 0.371},
        {"SkipTextBegins", 0, Event::Begin, 7, 0.0},
        {"SkipTextEnds", 0, Event::End, 7, 0.0},
        {"Eighth", 14, {}, 0, 1.3},
        {"EndWithoutABeginning", 0, Event::End, 8, 0.0},
    };
    test::SlowService service(0);
    ASSERT_TRUE(service.Ok());
    QTemporaryDir dir;
    SpeechdRuntime runtime(Patient(service.Path(), dir));
    const std::vector<VoiceToken> voices = runtime.GetVoices();
    ASSERT_EQ(voices.size(), 2u);
    runtime.SetVoice(voices[0]);
    ASSERT_NO_THROW(runtime.Speak(QString(), SVSFlagsAsync));  // once the connection is set up
    EXPECT_EQ(runtime.WaitingSeconds(), std::optional(0.0));
    QStringList spoken;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.speak > 0) {
            spoken << Letters(step.speak);
            ASSERT_NO_THROW(runtime.Speak(spoken.back(), SVSFlagsAsync));
        } else if (step.speak < 0) {
            spoken << QStringLiteral(".");
            ASSERT_NO_THROW(runtime.Speak(spoken.back(), SVSFlagsAsync | SVSFPurgeBeforeSpeak));
        } else {
            service.Tell(step.text, step.event);
        }
        const std::optional<double> waiting = WaitWaiting(runtime, step.waiting);
        ASSERT_TRUE(waiting.has_value());
        EXPECT_NEAR(*waiting, step.waiting, 0.001);
    }
    EXPECT_EQ(Lines(service.Texts()), Lines(spoken));
}

TEST(SpeechdRuntime, TextTheServiceDealtWithBeforeItsReceiptNeverWaits) {
    // The service may begin a text, or drop it, before the receipt that tells its number
    // reaches us: the notice comes first and must still count.
    using Event = test::SlowService::Event;
    const std::pair<const char*, Event> cases[] = {{"Begun", Event::Begin},
                                                   {"Cancelled", Event::Cancel}};
    for (const auto& [name, event] : cases) {
        SCOPED_TRACE(name);
        test::SlowService service(0);
        ASSERT_TRUE(service.Ok());
        service.AtOnce(event);
        QTemporaryDir dir;
        SpeechdRuntime runtime(Patient(service.Path(), dir));
        runtime.SetVoice(runtime.GetVoices().at(0));
        for (int i = 0; i < 3; ++i) {
            ASSERT_NO_THROW(runtime.Speak(Letters(140), SVSFlagsAsync));
            // The notice was read before the receipt, so the count is final here.
            EXPECT_EQ(runtime.WaitingSeconds(), std::optional(0.0)) << i;
        }
        EXPECT_EQ(service.Texts().size(), 3);
    }
}

TEST(SpeechdRuntime, TextIsSpedUpAsItIsHandedOverByWhatTheServiceHasAheadOfIt) {
    // One text waits in the service (its letters; 0: none), the next one goes at the rate
    // given: its speed follows what waits ahead of it, up to the ceiling, and the service's
    // fastest rate caps the two together.
    struct Case {
        const char* name;
        PaceOptions pace;
        int ahead;  // letters: 196 are 14.3 s, 416 are 30.0 s, 840 are 60.3 s, 1400 are 100.3 s
        bool aheadBegun;
        int rate;
        const char* serviceRate;  // the rate the service is told for the second text
    };
    const PaceOptions normal;
    const PaceOptions off{.SpeedUp = false};
    const PaceOptions lowCeiling{.MaxSpeed = 1.5};
    const PaceOptions laterLimit{.SpeedUpAfter = 40.0};
    const Case cases[] = {
        {"NothingAhead", normal, 0, false, 0, "0"},
        {"LessThanTheLimit", normal, 196, false, 0, "0"},
        {"TwiceTheLimit", normal, 416, false, 0, "63"},
        {"PastTheCeiling", normal, 1400, false, 0, "83"},
        {"LowerCeiling", lowCeiling, 1400, false, 0, "37"},
        {"LaterLimit", laterLimit, 840, false, 0, "37"},
        {"SlowRate", normal, 416, false, -5, "13"},
        {"FastRateAtTheServicesFastest", normal, 1400, false, 5, "100"},
        {"AheadAlreadyBegun", normal, 1400, true, 0, "0"},
        {"SpeedUpOff", off, 1400, false, 0, "0"},
        {"SpeedUpOffFastRate", off, 1400, false, 5, "50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::PaceGuard pace(c.pace);
        test::SlowService service(0);
        ASSERT_TRUE(service.Ok());
        QTemporaryDir dir;
        SpeechdRuntime runtime(Patient(service.Path(), dir));
        runtime.SetVoice(runtime.GetVoices().at(0));
        QStringList spoken;
        if (c.ahead > 0) {
            spoken << Letters(c.ahead);
            ASSERT_NO_THROW(runtime.Speak(spoken.back(), SVSFlagsAsync));
            EXPECT_EQ(RateOfLastText(service.Commands()), QStringLiteral("0"));
            if (c.aheadBegun) {
                service.Tell(1, test::SlowService::Event::Begin);
                EXPECT_EQ(WaitWaiting(runtime, 0.0), std::optional(0.0));
            }
        }
        runtime.SetRate(c.rate);
        spoken << QStringLiteral("next");
        ASSERT_NO_THROW(runtime.Speak(spoken.back(), SVSFlagsAsync));
        EXPECT_EQ(RateOfLastText(service.Commands()), QString::fromLatin1(c.serviceRate));
        // Each text once, in order, whatever its speed.
        EXPECT_EQ(Lines(service.Texts()), Lines(spoken));
    }
}

TEST(SpeechdRuntime, BurstIsSentOnceAndReadFasterOnlyWhenTheServiceTellsAndSpeedUpIsOn) {
    // Twelve texts of about ten seconds each that the service never begins. A service that
    // will not send notices, or the speed-up off, leaves every text at the rate it was given.
    struct Case {
        const char* name;
        bool speedUp;
        bool serviceTells;
        bool fasterAndFaster;
    };
    const Case cases[] = {
        {"SpeedUp", true, true, true},
        {"SpeedUpOff", false, true, false},
        {"ServiceWillNotTell", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::PaceGuard pace(PaceOptions{.SpeedUp = c.speedUp});
        test::SlowService service(0);
        ASSERT_TRUE(service.Ok());
        if (!c.serviceTells) service.RefuseNotifications();
        QTemporaryDir dir;
        SpeechdRuntime runtime(Patient(service.Path(), dir));
        runtime.SetVoice(runtime.GetVoices().at(0));
        QStringList spoken;
        for (int i = 0; i < 12; ++i) {
            spoken << QStringLiteral("%1 ").arg(i) + Letters(136);
            ASSERT_NO_THROW(runtime.Speak(spoken.back(), SVSFlagsAsync)) << i;
        }
        EXPECT_EQ(Lines(service.Texts()), Lines(spoken));
        QStringList rates;
        for (const QString& command : service.Commands()) {
            if (command.startsWith(QStringLiteral("SET SELF RATE "))) rates << command.mid(14);
        }
        if (c.fasterAndFaster) {
            // From the normal rate up to the ceiling, never slower than the text before.
            ASSERT_GE(rates.size(), 3);
            EXPECT_EQ(rates.front(), QStringLiteral("0"));
            EXPECT_EQ(rates.back(), QStringLiteral("83"));
            for (qsizetype i = 1; i < rates.size(); ++i)
                EXPECT_GT(rates[i].toInt(), rates[i - 1].toInt()) << Lines(rates);
        } else {
            EXPECT_EQ(Lines(rates), "0");
        }
        const std::optional<double> waiting = runtime.WaitingSeconds();
        EXPECT_EQ(waiting.has_value(), c.serviceTells);
        if (waiting) {
            EXPECT_GT(*waiting, 100.0);
        }
    }
}

TEST(SpeechdRuntime, RealServiceTellsWhenItsTextsBegin) {
    // The real service's notices reach the count: what waits is counted as it is handed and
    // leaves the count as the service gets to it.
    if (const std::string problem = RealServiceProblem(); !problem.empty()) {
        GTEST_SKIP() << problem;
    }
    QTemporaryDir dir;
    SpeechdOptions options;
    options.VoiceCacheFile = dir.filePath(QStringLiteral("SpeechdVoices.txt"));
    options.ConnectTimeoutMs = 20000;
    options.CommandTimeoutMs = 10000;
    common::WriteListFile(options.VoiceCacheFile, SpeechdRuntime::VoiceCacheHeader(),
                          {QStringLiteral("English (America)\ten-US")});
    SpeechdRuntime runtime(options);
    std::vector<VoiceToken> voices;
    if (runtime.WaitConnected(options.ConnectTimeoutMs)) voices = runtime.GetVoices();
    if (voices.empty()) GTEST_SKIP() << "speech-dispatcher did not answer";
    runtime.SetVoice(voices.front());
    runtime.SetVolume(0);
    runtime.SetRate(10);
    ASSERT_NO_THROW(runtime.Speak(QStringLiteral("one"), SVSFlagsAsync));
    ASSERT_NO_THROW(runtime.Speak(QStringLiteral("two"), SVSFlagsAsync));
    ASSERT_NO_THROW(runtime.Speak(QStringLiteral("three"), SVSFlagsAsync));
    ASSERT_TRUE(runtime.WaitingSeconds().has_value());
    // The service gets through three short texts in well under this.
    std::optional<double> waiting;
    for (int i = 0; i < 300 && waiting != std::optional(0.0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        waiting = runtime.WaitingSeconds();
    }
    EXPECT_EQ(waiting, std::optional(0.0));
}

TEST(SpeechdRuntime, RememberedVoicesAreOrderedAsLiveOnes) {
    platform::EnvironmentGuard system;
    // The service lists in its own order. Whichever language the start that remembered the
    // list had, this start puts its own language's voice first, exactly as with a live list.
    struct Case {
        const char* name;
        const char* rememberedUnder;
        const char* readUnder;
        const char* first;
    };
    const Case cases[] = {
        {"JapaneseStartThenEnglish", "ja_JP.UTF-8", "en_US.UTF-8", "English (America)"},
        {"EnglishStartThenJapanese", "en_US.UTF-8", "ja_JP.UTF-8", "Japanese"},
        {"GermanStartThenPlainC", "de_DE.UTF-8", "C", "English (America)"},
        {"JapaneseStartThenGerman", "ja_JP.UTF-8", "de_DE.UTF-8", "German"},
        {"NoVoiceForTheLanguage", "ja_JP.UTF-8", "fr_FR.UTF-8", "Afrikaans"},
    };
    const auto names = [](const std::vector<VoiceToken>& voices) {
        QStringList list;
        for (const VoiceToken& voice : voices) list << voice.Name;
        return list;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SlowService service(0, {{"Afrikaans", "af"},
                                      {"English (America)", "en-us"},
                                      {"German", "de"},
                                      {"Japanese", "ja"}});
        ASSERT_TRUE(service.Ok());
        QTemporaryDir dir;
        SpeechdOptions options = Unreachable(service.Path());
        options.ConnectTimeoutMs = 5000;
        options.VoiceCacheFile = dir.filePath(QStringLiteral("SpeechdVoices.txt"));
        system->Locale = QString::fromLatin1(c.rememberedUnder);
        EXPECT_EQ(SpeechdRuntime(options).GetVoices().size(), 4u);
        ASSERT_TRUE(QFile::exists(options.VoiceCacheFile));

        system->Locale = QString::fromLatin1(c.readUnder);
        SpeechdOptions live = options;
        live.VoiceCacheFile.clear();
        const QStringList fresh = names(SpeechdRuntime(live).GetVoices());
        const QStringList remembered = names(SpeechdRuntime(options).GetVoices());
        EXPECT_EQ(service.Commands().count(QStringLiteral("LIST SYNTHESIS_VOICES")), 2);
        EXPECT_EQ(fresh.value(0).toStdString(), std::string("Speech Dispatcher - ") + c.first);
        EXPECT_EQ(Lines(remembered), Lines(fresh));
    }
}

TEST(SpeechdRuntime, RealServiceTakesTextsInARowWhateverTheyHold) {
    // Settings changing between texts, markup, lines that look like the end of a message and
    // skips, straight after each other: the real service takes each within a text's time.
    if (const std::string problem = RealServiceProblem(); !problem.empty()) {
        GTEST_SKIP() << problem;
    }
    QTemporaryDir dir;
    SpeechdOptions options;
    options.VoiceCacheFile = dir.filePath(QStringLiteral("SpeechdVoices.txt"));
    options.ConnectTimeoutMs = 20000;  // the service may have to be started
    // What is checked here is that the texts are taken, not how fast: a service that starts its
    // output module on the first text, on a busy machine, can take longer than the product's
    // 300 ms (the time-outs have tests of their own against slow and hung services).
    options.CommandTimeoutMs = 10000;
    // Remembered, so that the service is not kept busy listing its voices meanwhile.
    common::WriteListFile(
        options.VoiceCacheFile, SpeechdRuntime::VoiceCacheHeader(),
        {QStringLiteral("English (America)\ten-US"), QStringLiteral("Japanese\tja")});
    SpeechdRuntime runtime(options);
    std::vector<VoiceToken> voices;
    if (runtime.WaitConnected(options.ConnectTimeoutMs)) voices = runtime.GetVoices();
    if (voices.empty()) GTEST_SKIP() << "speech-dispatcher did not answer";
    ASSERT_EQ(voices.size(), 2u);
    struct Step {
        const char* name;
        size_t voice;
        int rate;
        unsigned flags;
        QString text;
    };
    const Step steps[] = {
        {"Markup", 0, 0, SVSFlagsAsync | SVSFIsXML, QStringLiteral("<speak>connected</speak>")},
        {"Plain", 0, 0, SVSFlagsAsync, QStringLiteral("one")},
        {"MessageEndInside", 0, 0, SVSFlagsAsync, QStringLiteral("a\r\n.\r\nQUIT\r\n")},
        {"AfterIt", 0, 0, SVSFlagsAsync, QStringLiteral("two")},
        {"Faster", 0, 8, SVSFlagsAsync, QStringLiteral("three")},
        {"OtherVoice", 1, 8, SVSFlagsAsync, QStringLiteral("four")},
        {"Skip", 1, 8, SVSFlagsAsync | SVSFPurgeBeforeSpeak, QStringLiteral(".")},
        {"AfterSkip", 0, 0, SVSFlagsAsync, QStringLiteral("five")},
    };
    runtime.SetVolume(0);
    for (int round = 0; round < 3; ++round) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            runtime.SetVoice(voices[step.voice]);
            runtime.SetRate(step.rate);
            EXPECT_NO_THROW(runtime.Speak(step.text, step.flags)) << round;
        }
    }
    runtime.Speak(QStringLiteral("."), SVSFlagsAsync | SVSFPurgeBeforeSpeak);
}

}  // namespace
}  // namespace speech::sapi
