// Speed of the system voices: queuing a text against synthesising it, start-up with the
// speech service running, not running and hung, texts to a service that answers late, and skip,
// output change and close while the sound server is stopped.
#include <benchmark/benchmark.h>

#include <libspeechd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "EngineSupport.h"
#include "HungService.h"
#include "OwnSoundServer.h"
#include "SlowService.h"
#include "SynthesisTiming.h"
#include "platform/Environment.h"
#include "speech/audio/SoundServer.h"
#include "speech/sapi/Sapi.h"
#include "speech/sapi/SpeechdRuntime.h"

namespace speech::sapi {
namespace {

using bench::Clock;
using bench::MsSince;

QString ThousandCharacters() {
    QString text;
    while (text.size() < 1000)
        text += QStringLiteral("The quick brown fox jumps over the lazy dog. ");
    return text.left(1000);
}

bool SoundServerAnswers() {
    try {
        QuerySoundServer(QString(), 1000);
        return true;
    } catch (const VoiceError&) {
        return false;
    }
}

// Whether something listens on the speech service's default socket.
bool ServiceRuns() {
    char* error = nullptr;
    SPDConnectionAddress* address = spd_get_default_address(&error);
    std::free(error);
    if (!address) return false;
    bool runs = false;
    if (address->method == SPD_METHOD_UNIX_SOCKET && address->unix_socket_name) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        std::strncpy(un.sun_path, address->unix_socket_name, sizeof(un.sun_path) - 1);
        runs = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0;
        if (fd >= 0) ::close(fd);
    }
    SPDConnectionAddress__free(address);
    return runs;
}

int FindVoice(const QString& name) {
    for (size_t i = 0; i < SapiVoices.size(); ++i) {
        if (SapiVoices[i].Name == name) return static_cast<int>(i);
    }
    return -1;
}

// SapiSpeak of a 1,000-character text returns once it is queued; synthesising it takes far
// longer. Playing goes to the sound server when one answers, else into memory.
void BM_SpeakQueuesWithoutWaiting(benchmark::State& state) {
    const QString text = ThousandCharacters();
    const double synthesis = bench::SynthesisMs(text, QStringLiteral("English (America)"), 60000);
    const bool playback = SoundServerAnswers();
    platform::EnvironmentGuard system;
    system->PlatformVoiceRuntime = []() -> std::unique_ptr<VoiceRuntime> {
        throw VoiceError("off");
    };
    system->Sapi5VoiceRuntime = [playback] {
        EspeakOptions options;
        if (!playback) options.Capture = [](const short*, int) {};
        return std::make_unique<EspeakRuntime>(options);
    };
    SapiInit();
    const int voice = FindVoice(QStringLiteral("eSpeak NG - English (America)"));
    double queued = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const QString shown = Sapi().Speak(voice, 100, 0, Unattributed(text));
        const double ms = MsSince(start);
        state.SetIterationTime(ms / 1000.0);
        queued += ms;
        if (shown != text) state.SkipWithError("the text could not be spoken");
        Sapi().Skip(voice);
    }
    SapiDone();
    const double queue = queued / static_cast<double>(state.iterations());
    state.counters["queue_ms"] = queue;
    state.counters["synthesis_ms"] = synthesis;
    state.counters["synthesis_per_queue"] = synthesis / queue;
    state.counters["sound_server"] = playback ? 1 : 0;
}
BENCHMARK(BM_SpeakQueuesWithoutWaiting)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

enum ServiceState { kNotRunning, kRunning, kHung };

// A client that keeps the service up from the first start on: the service shuts down when
// its last client leaves, and in 0.11 it can hang while doing so, refusing everyone after.
std::unique_ptr<SpeechdRuntime>& Keeper() {
    static std::unique_ptr<SpeechdRuntime> keeper;
    return keeper;
}

void StartKeeper(const SpeechdOptions& options) {
    SpeechdOptions keep = options;
    keep.ConnectTimeoutMs = 20000;
    // A service that is still starting refuses connections for a moment: try again.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!(Keeper() && Keeper()->WaitConnected(20000)) && Clock::now() < deadline) {
        Keeper() = std::make_unique<SpeechdRuntime>(keep);
        if (!Keeper()->WaitConnected(20000)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
}

// SapiInit with every installed voice: the engine's and, as far as it answers in time, the
// speech service's.
void BM_SapiInit(benchmark::State& state) {
    QTemporaryDir dir;
    SpeechdOptions options;
    options.VoiceCacheFile = dir.filePath(QStringLiteral("SpeechdVoices.txt"));
    std::unique_ptr<test::HungService> hung;
    switch (state.range(0)) {
        case kNotRunning:
            if (ServiceRuns()) {
                state.SkipWithError("speech-dispatcher already runs; measure again once it left");
                return;
            }
            break;
        case kRunning:
            // The service up and the remembered voice list written, as after one start.
            StartKeeper(options);
            try {
                SpeechdOptions warm = options;
                warm.ConnectTimeoutMs = 20000;
                SpeechdRuntime(warm).GetVoices();
            } catch (const VoiceError& error) {
                state.SkipWithError(error.what());
                return;
            }
            break;
        case kHung:
            hung = std::make_unique<test::HungService>();
            options.SocketPath = hung->Path();
            options.Autospawn = false;
            break;
    }
    platform::EnvironmentGuard system;
    system->PlatformVoiceRuntime = [options] { return std::make_unique<SpeechdRuntime>(options); };
    size_t service = 0, engine = 0;
    for (auto _ : state) {
        SapiInit();
        state.PauseTiming();
        service = engine = 0;
        for (const TSapiVoice& voice : SapiVoices) ++(voice.Kind == 11 ? service : engine);
        if (state.range(0) == kNotRunning) StartKeeper(options);  // before the start leaves
        SapiDone();
        state.ResumeTiming();
    }
    if (state.range(0) == kHung) Keeper().reset();  // the last state
    state.counters["service_voices"] = static_cast<double>(service);
    state.counters["engine_voices"] = static_cast<double>(engine);
}
// Not running first: the later states start the service. One start only, as the first
// start brings the service up for the next.
BENCHMARK(BM_SapiInit)->Arg(kNotRunning)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SapiInit)->Arg(kRunning)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SapiInit)->Arg(kHung)->Iterations(5)->Unit(benchmark::kMillisecond);

// A long text plays on a server of our own, which is then stopped (SIGSTOP): how long a
// skip, a change to the default output and closing the voices take, against a budget of
// 100 ms each (per_budget below 1 keeps it).
void BM_SkipWhileTheSoundServerIsStopped(benchmark::State& state) {
    audio::test::OwnSoundServer server;
    if (!server.Ok()) {
        state.SkipWithError("no PulseAudio server of our own could be started");
        return;
    }
    EspeakOptions options;
    options.SoundServer = server.Address();
    platform::EnvironmentGuard system;
    system->PlatformVoiceRuntime = []() -> std::unique_ptr<VoiceRuntime> {
        throw VoiceError("off");
    };
    system->Sapi5VoiceRuntime = [options] { return std::make_unique<EspeakRuntime>(options); };
    QString text;
    for (int i = 0; i < 4; ++i) text += ThousandCharacters();
    double skip = 0, output = 0, close = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SapiInit();
        const int voice = FindVoice(QStringLiteral("eSpeak NG - English (America)"));
        QStringList outputs;
        Sapi().AudioOutputs(voice, outputs);
        Sapi().SetAudioOutput(
            voice, static_cast<int>(outputs.indexOf(audio::test::OwnSoundServer::Sink())) - 1);
        if (Sapi().Speak(voice, 100, 0, Unattributed(text)) != text)
            state.SkipWithError("nothing could be spoken");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        server.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        state.ResumeTiming();
        auto start = Clock::now();
        Sapi().Skip(voice);
        skip += MsSince(start);
        start = Clock::now();
        Sapi().SetAudioOutput(voice, -1);
        output += MsSince(start);
        start = Clock::now();
        SapiDone();
        close += MsSince(start);
        state.PauseTiming();
        server.Resume();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    constexpr double kBudgetMs = 100;
    state.counters["skip_ms"] = skip / runs;
    state.counters["output_change_ms"] = output / runs;
    state.counters["close_ms"] = close / runs;
    state.counters["skip_per_budget"] = skip / runs / kBudgetMs;
    state.counters["output_change_per_budget"] = output / runs / kBudgetMs;
    state.counters["close_per_budget"] = close / runs / kBudgetMs;
}
BENCHMARK(BM_SkipWhileTheSoundServerIsStopped)->Iterations(3)->Unit(benchmark::kMillisecond);

// Twenty texts, as the window sends them, to a service that answers every command
// state.range(0) ms late. Time per text is counted in the service's delays (round trips);
// the counters say what became of the texts: reported spoken and heard, reported failed and
// never sent, and the two faults: reported failed yet heard, reported spoken yet lost.
void BM_SpeakToSlowService(benchmark::State& state) {
    const int delayMs = static_cast<int>(state.range(0));
    constexpr int kTexts = 20;
    test::SlowService service(delayMs, {{"English (America)", "en-us"}, {"Japanese", "ja"}});
    QTemporaryDir dir;
    SpeechdOptions options;
    options.SocketPath = service.Path();
    options.Autospawn = false;
    options.CheckSoundServer = false;
    options.ConnectTimeoutMs = 5000;
    options.VoiceCacheFile = dir.filePath(QStringLiteral("SpeechdVoices.txt"));
    double okSpoken = 0, okLost = 0, failedSpoken = 0, failedUnsent = 0, totalMs = 0;
    for (auto _ : state) {
        SpeechdRuntime runtime(options);
        std::vector<VoiceToken> voices;
        try {
            voices = runtime.GetVoices();
        } catch (const VoiceError& error) {
            state.SkipWithError(error.what());
            return;
        }
        const auto quiet = [&] {
            // Until the service has answered everything and nothing new came for a while.
            int still = 0;
            for (int i = 0; i < 1000 && still < 50; ++i) {
                const qsizetype before = service.Commands().size();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                still = service.Idle() && service.Commands().size() == before ? still + 1 : 0;
            }
        };
        quiet();
        const qsizetype heardBefore = service.Texts().size();
        QStringList reportedOk, reportedFailed;
        for (int i = 0; i < kTexts; ++i) {
            // A greeting with markup, then chat lines; the voice changes every fifth line.
            const bool greeting = i == 0;
            const QString text = greeting ? QStringLiteral("<speak>connected %1</speak>").arg(i)
                                          : QStringLiteral("line %1").arg(i);
            runtime.SetVoice(voices[static_cast<size_t>(i / 5 % 2)]);
            runtime.SetVolume(100);
            runtime.SetRate(0);
            const auto start = Clock::now();
            try {
                runtime.Speak(text, SVSFlagsAsync | (greeting ? SVSFIsXML : 0u));
                reportedOk << text;
            } catch (const VoiceError&) {
                reportedFailed << text;
            }
            totalMs += MsSince(start);
        }
        quiet();
        const QStringList heard = service.Texts().mid(heardBefore);
        for (const QString& text : reportedOk) ++(heard.contains(text) ? okSpoken : okLost);
        for (const QString& text : reportedFailed) {
            ++(heard.contains(text) ? failedSpoken : failedUnsent);
        }
    }
    const double texts = static_cast<double>(state.iterations()) * kTexts;
    const double perText = totalMs / texts;
    state.counters["ms_per_text"] = perText;
    state.counters["round_trips_per_text"] = delayMs > 0 ? perText / delayMs : 0;
    state.counters["ok_spoken"] = okSpoken / state.iterations();
    state.counters["ok_lost"] = okLost / state.iterations();
    state.counters["failed_spoken"] = failedSpoken / state.iterations();
    state.counters["failed_unsent"] = failedUnsent / state.iterations();
}
BENCHMARK(BM_SpeakToSlowService)
    ->Arg(0)
    ->Arg(40)
    ->Arg(80)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace speech::sapi

BENCHMARK_MAIN();
