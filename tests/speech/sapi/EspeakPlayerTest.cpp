// The espeak-ng runtime on a PulseAudio server of the test's own that stops answering. Built
// with AddressSanitizer too, as the player's threads meet here.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "EngineSupport.h"
#include "OwnSoundServer.h"

namespace speech::sapi {
namespace {

using test::WaitIdle;

// Stops a server for as long as it lives, but no longer than a hang would need to show: a
// runtime that waits on the stopped server then fails the test instead of hanging it.
class StoppedServer {
public:
    explicit StoppedServer(audio::test::OwnSoundServer& server) : server_(server) {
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
    audio::test::OwnSoundServer& server_;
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
    audio::test::OwnSoundServer server;
    if (!server.Ok()) GTEST_SKIP() << "no PulseAudio server of the test's own could be started";
    EspeakOptions options;
    options.SoundServer = server.Address();
    auto runtime = std::make_unique<EspeakRuntime>(options);
    const std::vector<VoiceToken> voices = runtime->GetVoices();
    runtime->SetVoice(*test::FindVoice(voices, QStringLiteral("English (America)")));
    const AudioOutputToken sink{audio::test::OwnSoundServer::Sink(), {}};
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
}  // namespace speech::sapi
