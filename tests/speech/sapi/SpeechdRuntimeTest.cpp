// The speech-dispatcher runtime: a hung or absent service is given up in time and
// contributes no voices; the real service lists plain voices only and remembers them.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <thread>

#include "HungService.h"
#include "RecordingRuntime.h"
#include "common/ListFile.h"
#include "speech/sapi/Sapi.h"
#include "speech/sapi/SoundServer.h"
#include "speech/sapi/SpeechdRuntime.h"

namespace speech {
namespace {

TSpeechdOptions Unreachable(const QString& socketPath) {
    TSpeechdOptions options;
    options.SocketPath = socketPath;
    options.Autospawn = false;
    options.ConnectTimeoutMs = 200;
    options.CommandTimeoutMs = 200;
    options.CheckSoundServer = false;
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
        SetVoiceRuntimesForTest(
            [&] { return std::make_unique<SpeechdRuntime>(Unreachable(c.socket)); },
            [] {
                return std::make_unique<test::RecordingRuntime>(
                    std::vector<TVoiceToken>{{QStringLiteral("e"),
                                              QStringLiteral("e"),
                                              QStringLiteral("engine voice"),
                                              {}}},
                    std::vector<TAudioOutputToken>{}, TAudioOutputToken{});
            });
        EXPECT_TRUE(SapiInit());
        ASSERT_EQ(SapiVoices.size(), 1u);
        EXPECT_EQ(SapiVoices[0].Kind, 5);
        SapiDone();
        SetVoiceRuntimesForTest({}, {});
    }
}

TEST(SpeechdRuntime, ServiceStillStartingOffersTheRememberedVoices) {
    // Stored device positions must name the same voices whether or not the service was up
    // when the program started; texts fail until it is.
    test::HungService hung;
    ASSERT_TRUE(hung.Ok());
    QTemporaryDir dir;
    TSpeechdOptions options = Unreachable(hung.Path());
    options.VoiceCacheFile = dir.filePath(QStringLiteral("SpeechdVoices.txt"));
    common::WriteListFile(options.VoiceCacheFile, SpeechdRuntime::VoiceCacheHeader(),
                          {QStringLiteral("Japanese\tja")});
    auto runtime = std::make_unique<SpeechdRuntime>(options);
    const std::vector<TVoiceToken> voices = runtime->GetVoices();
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
    TSpeechdOptions options = Unreachable(service.Path());
    options.VoiceCacheFile = dir.filePath(QStringLiteral("SpeechdVoices.txt"));
    common::WriteListFile(
        options.VoiceCacheFile, SpeechdRuntime::VoiceCacheHeader(),
        {QStringLiteral("Japanese\tja"), QStringLiteral("English (America)\ten-us")});

    SpeechdRuntime runtime(options);
    ASSERT_TRUE(runtime.WaitConnected(5000));
    // The service never lists its voices; the remembered ones stand in.
    const std::vector<TVoiceToken> voices = runtime.GetVoices();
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
        TSpeechdOptions options = Unreachable(service.Path());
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
    TSpeechdOptions options;
    options.VoiceCacheFile = dir.filePath(QStringLiteral("SpeechdVoices.txt"));
    options.ConnectTimeoutMs = 20000;  // starting the service and listing take seconds
    options.CommandTimeoutMs = 2000;
    SpeechdRuntime first(options);
    std::vector<TVoiceToken> voices;
    try {
        voices = first.GetVoices();
    } catch (const VoiceError& error) {
        GTEST_SKIP() << "speech-dispatcher did not answer: " << error.what();
    }
    ASSERT_FALSE(voices.empty());
    // Thousands of variants are left out; a person chooses from the plain voices.
    EXPECT_LT(voices.size(), 1000u);
    bool japanese = false;
    for (const TVoiceToken& voice : voices) {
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
    std::vector<TVoiceToken> again;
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

}  // namespace
}  // namespace speech
