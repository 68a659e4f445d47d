// The system voices with a real sound server: speech reaches the chosen sink, and with no
// server or no sink the user is told that nothing could be spoken.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <condition_variable>
#include <thread>

#include "EngineSupport.h"
#include "OwnSoundServer.h"
#include "speech/SpBase.h"
#include "speech/sapi/Sapi.h"
#include "speech/sapi/SoundServer.h"

namespace speech {
namespace {

using test::Rms;
using test::WaitIdle;

struct ToolResult {
    bool ok = false;
    QByteArray out;
};

ToolResult RunTool(const QString& program, const QStringList& arguments) {
    ToolResult result;
    if (QStandardPaths::findExecutable(program).isEmpty()) return result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    result.out = process.readAllStandardOutput();
    return result;
}

// Installs a real espeak-ng runtime (with these options) and no speech service, runs
// SapiInit and finds the American English voice.
class SapiWithEngine : public ::testing::Test {
protected:
    void TearDown() override {
        SapiDone();
        SetVoiceRuntimesForTest({}, {});
    }

    void Start(TEspeakOptions options) {
        SetVoiceRuntimesForTest(
            []() -> std::unique_ptr<VoiceRuntime> {
                throw VoiceError("no speech service in this test");
            },
            [this, options] {
                auto runtime = std::make_unique<EspeakRuntime>(options);
                engine = runtime.get();
                return runtime;
            });
        ASSERT_TRUE(SapiInit());
        for (size_t i = 0; i < SapiVoices.size(); ++i) {
            if (SapiVoices[i].Name == QStringLiteral("eSpeak NG - English (America)")) {
                voice = static_cast<int>(i);
            }
        }
        ASSERT_GE(voice, 0);
    }

    EspeakRuntime* engine = nullptr;
    int voice = -1;
};

TEST_F(SapiWithEngine, NoSoundServerGivesTheCantSpeakLine) {
    TEspeakOptions options;
    options.SoundServer = QStringLiteral("unix:/nonexistent/koemori-no-server/native");
    Start(options);
    const QString text = QStringLiteral("nobody hears this");
    EXPECT_EQ(SapiSpeak(voice, 100, 0, text), MsgCantSpeak() + text);
    EXPECT_EQ(SapiConnect(voice, 100, 0), MsgSapiUnavailable());
    QStringList list;
    SapiAudioOutList(voice, list);
    EXPECT_EQ(list, QStringList{QStringLiteral("Default")});
    SapiSetAudioOut(voice, 0);
    EXPECT_EQ(SapiSpeak(voice, 100, 0, text), MsgCantSpeak() + text);
}

// A null sink of this test's own, so that tests running side by side do not hear each other.
class SapiOnNullSink : public SapiWithEngine {
protected:
    void SetUp() override {
        if (!RunTool(QStringLiteral("pactl"), {QStringLiteral("info")}).ok) {
            GTEST_SKIP() << "no PulseAudio server (scripts/start-audio.sh starts one)";
        }
        if (QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty()) {
            GTEST_SKIP() << "parec is not installed (pulseaudio-utils)";
        }
        const QString id = QString::number(QCoreApplication::applicationPid());
        sink = QStringLiteral("koemori_sapi_") + id;
        description = QStringLiteral("KoemoriSapiTest") + id;
        const ToolResult loaded =
            RunTool(QStringLiteral("pactl"),
                    {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                     QStringLiteral("sink_name=") + sink,
                     QStringLiteral("sink_properties=device.description=") + description});
        ASSERT_TRUE(loaded.ok) << "the null sink could not be loaded";
        module = QString::fromUtf8(loaded.out).trimmed();
    }
    void TearDown() override {
        SapiWithEngine::TearDown();
        UnloadSink();
    }
    void UnloadSink() {
        if (!module.isEmpty())
            RunTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
        module.clear();
    }

    // Chooses the test's sink for the voice through the audio output list.
    void ChooseSink() {
        QStringList list;
        SapiAudioOutList(voice, list);
        ASSERT_EQ(list.value(0), QStringLiteral("Default"));
        const int position = list.indexOf(description);
        ASSERT_GT(position, 0) << "the sink is not offered";
        SapiSetAudioOut(voice, position - 1);
    }

    QString sink;
    QString description;
    QString module;
};

TEST_F(SapiOnNullSink, SpokenTextReachesTheChosenSink) {
    Start({});
    ChooseSink();

    QProcess recorder;
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"), sink + QStringLiteral(".monitor"),
                    QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                    QStringLiteral("--channels=1"), QStringLiteral("--rate=22050")});
    ASSERT_TRUE(recorder.waitForStarted(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const QString text = QStringLiteral("Hello from <b>KOEMORI</b>, on the test sink.");
    EXPECT_EQ(SapiSpeak(voice, 100, 0, text), text);
    EXPECT_TRUE(WaitIdle(*engine, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder.terminate();
    recorder.waitForFinished(5000);

    const QByteArray bytes = recorder.readAllStandardOutput();
    std::vector<short> samples(static_cast<size_t>(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    EXPECT_GT(samples.size(), 22050u) << "a second of recording at least";
    EXPECT_GT(Rms(samples), 300.0) << "the sink heard speech";
}

TEST_F(SapiOnNullSink, SinkThatVanishedGivesTheCantSpeakLine) {
    Start({});
    ChooseSink();
    UnloadSink();
    const QString text = QStringLiteral("the sink is gone");
    EXPECT_EQ(SapiSpeak(voice, 100, 0, text), MsgCantSpeak() + text);
    // Back to the default output, speech works again.
    SapiSetAudioOut(voice, -1);
    EXPECT_EQ(SapiSpeak(voice, 100, 0, text), text);
}

TEST_F(SapiOnNullSink, ServerListsTheSinkWithItsDescription) {
    const TSoundServerState state = QuerySoundServer(QString(), 2000);
    EXPECT_TRUE(state.HasSink(sink));
    EXPECT_TRUE(state.HasSink(QString())) << "the server has a default sink";
    EXPECT_FALSE(state.HasSink(QStringLiteral("koemori_no_such_sink")));
}

// Stops a server for as long as it lives, but no longer than a hang would need to show: a
// runtime that waits on the stopped server then fails the test instead of hanging it.
class StoppedServer {
public:
    explicit StoppedServer(test::OwnSoundServer& server) : server_(server) {
        server_.Stop();
        resumer_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            ended_.wait_for(lock, std::chrono::seconds(8), [this] { return end_; });
            server_.Resume();
        });
    }
    ~StoppedServer() {
        {
            std::lock_guard lock(mutex_);
            end_ = true;
        }
        ended_.notify_all();
        resumer_.join();
    }

private:
    test::OwnSoundServer& server_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool end_ = false;
    std::thread resumer_;
};

template <typename Action>
double MsTaken(Action action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

QString LongText() {
    QString text;
    for (int i = 0; i < 40; ++i) {
        text += QStringLiteral("The quick brown fox jumps over the lazy dog number %1. ").arg(i);
    }
    return text;
}

// The server stops answering (SIGSTOP) while a long text plays. Before, a skip, an output
// change and a close each waited for as long as the server stayed stopped.
TEST(EspeakOnStalledServer, SkipOutputChangeAndCloseDoNotWaitForTheServer) {
    test::OwnSoundServer server;
    if (!server.Ok()) GTEST_SKIP() << "no PulseAudio server of the test's own could be started";
    TEspeakOptions options;
    options.SoundServer = server.Address();
    auto runtime = std::make_unique<EspeakRuntime>(options);
    const std::vector<TVoiceToken> voices = runtime->GetVoices();
    runtime->SetVoice(*test::FindVoice(voices, QStringLiteral("English (America)")));
    const TAudioOutputToken sink{test::OwnSoundServer::Sink(), {}};
    runtime->SetAudioOutput(sink);
    constexpr auto kPlaying = std::chrono::milliseconds(500);
    constexpr auto kWaiting = std::chrono::milliseconds(300);  // the player now waits on it

    runtime->Speak(LongText(), SVSFlagsAsync);
    std::this_thread::sleep_for(kPlaying);
    double skipMs = 0, outputMs = 0;
    {
        StoppedServer stopped(server);
        std::this_thread::sleep_for(kWaiting);
        skipMs = MsTaken([&] {
            try {
                runtime->Speak(QStringLiteral("."), SVSFlagsAsync | SVSFPurgeBeforeSpeak);
            } catch (const VoiceError&) {
            }
        });
        outputMs = MsTaken([&] { runtime->SetAudioOutput({}); });
    }
    // The server is back: so is speech.
    runtime->SetAudioOutput(sink);
    EXPECT_NO_THROW(runtime->Speak(QStringLiteral("back again"), SVSFlagsAsync));
    EXPECT_TRUE(WaitIdle(*runtime, 15000));

    runtime->Speak(LongText(), SVSFlagsAsync);
    std::this_thread::sleep_for(kPlaying);
    double closeMs = 0;
    {
        StoppedServer stopped(server);
        std::this_thread::sleep_for(kWaiting);
        closeMs = MsTaken([&] { runtime.reset(); });
    }
    RecordProperty("skip_ms", std::to_string(skipMs));
    RecordProperty("output_change_ms", std::to_string(outputMs));
    RecordProperty("close_ms", std::to_string(closeMs));
    // Only catches the wait on the server (8 s here); bench/sapi measures the figures.
    EXPECT_LT(skipMs, 2000.0);
    EXPECT_LT(outputMs, 2000.0);
    EXPECT_LT(closeMs, 2000.0);
}

}  // namespace
}  // namespace speech
