// The speech-dispatcher runtime: a hung or absent service is given up in time and
// contributes no voices; the real service lists plain voices only and remembers them; a slow
// service gets every text, each with the settings that changed only, and a text reported as
// failed is never heard; remembered voices come in the order live ones do.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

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
    // A text long enough that looking up its readings takes longer than the service may.
    const QString longText = QStringLiteral("今日は良い天気ですね。").repeated(25000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SlowService service(0, {}, c.module);
        ASSERT_TRUE(service.Ok());
        QTemporaryDir dir;
        SpeechdOptions options = WithTwoVoices(service.Path(), dir);
        options.CommandTimeoutMs = 50;
        SpeechdRuntime runtime(options);
        const std::vector<VoiceToken> voices = runtime.GetVoices();
        ASSERT_EQ(voices.size(), 2u);
        ASSERT_EQ(voices[1].Language, QStringLiteral("ja"));
        WaitQuiet(service, 100);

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
            const auto start = std::chrono::steady_clock::now();
            EXPECT_NO_THROW(runtime.Speak(t.text, t.flags)) << t.text.left(20).toStdString();
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
            expected << (c.readings ? t.reading : t.text);
        }
        WaitQuiet(service, 300);
        const QStringList heard = service.Texts();
        ASSERT_EQ(heard.size(), expected.size());
        for (qsizetype i = 0; i < heard.size(); ++i) {
            EXPECT_TRUE(heard[i] == expected[i]) << i << ": " << heard[i].left(40).toStdString();
        }
    }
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
    if (QStandardPaths::findExecutable(QStringLiteral("speech-dispatcher")).isEmpty()) {
        GTEST_SKIP() << "speech-dispatcher is not installed";
    }
    if (const std::string problem = SoundServerProblem(); !problem.empty()) {
        GTEST_SKIP() << "no sound server, the service would not play: " << problem;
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
