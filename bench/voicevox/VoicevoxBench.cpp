// From SpeechSpeak to the first samples handed to the sound server, for a text of three
// sentences, against a loopback stand-in engine whose synthesis takes 300 ms a sentence. The
// text is synthesised sentence by sentence, so the first sound should come one sentence's
// synthesis after the call (plus the query, the WAV check and opening the stream), not three.
// Plays into a null sink of a PulseAudio server of the benchmark's own.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "OwnSoundServer.h"
#include "RunWithRatios.h"
#include "StandInEngine.h"
#include "platform/Environment.h"
#include "speech/Speech.h"
#include "speech/voicevox/EngineAddress.h"
#include "speech/voicevox/Voicevox.h"

namespace {

using speech::voicevox::test::StandInEngine;

constexpr int kSynthesisMs = 300;

std::mutex handedMutex;
std::condition_variable handedSignal;
bool handed = false;

bool WaitFirstSound() {
    std::unique_lock lock(handedMutex);
    return handedSignal.wait_for(lock, std::chrono::seconds(30), [] { return handed; });
}

bool WaitIdle() {
    for (int i = 0; i < 3000 && speech::voicevox::VoicevoxBusy(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !speech::voicevox::VoicevoxBusy();
}

void BM_FirstSoundOfThreeSentences(benchmark::State& state) {
    speech::audio::test::OwnSoundServer sound;
    StandInEngine engine;
    QTemporaryDir folder;
    if (!sound.Ok() || !engine.Ok() || !folder.isValid()) {
        state.SkipWithError("no sound server or stand-in engine");
        return;
    }
    engine.SetSynthesisDelayMs(kSynthesisMs);
    platform::EnvironmentGuard system;
    system->ProgramFolder = folder.path();
    system->Locale = QStringLiteral("en_US.UTF-8");
    system->Voicevox = [&sound](speech::voicevox::VoicevoxOptions& options) {
        options.SoundServer = sound.Address();
        options.Handed = [](const short*, int, int) {
            {
                std::lock_guard lock(handedMutex);
                handed = true;
            }
            handedSignal.notify_all();
        };
    };
    QFile ini(folder.filePath(QStringLiteral("Setup.ini")));
    if (!ini.open(QIODevice::WriteOnly)) {
        state.SkipWithError("Setup.ini cannot be written");
        return;
    }
    ini.write("[VOICEVOX]\r\nEngines=Bench=" + engine.Address().toUtf8() + "\r\n");
    ini.close();
    speech::SpeechListBuild();
    int device = -1;
    for (size_t i = 0; i < speech::SpeechItems.size(); ++i) {
        if (speech::SpeechItems[i].SPType == speech::TSpeechType::stVOICEVOX) {
            device = static_cast<int>(i);
            break;
        }
    }
    if (device < 0) {
        state.SkipWithError("the stand-in engine was not listed");
        return;
    }
    const QString text = QStringLiteral(
        "きょうは朝から雨が降っていましたが、昼には晴れました。"
        "午後は公園を散歩して、夕方に家へ帰りました。"
        "夜は静かに本を読んで過ごしました。");
    // The player's first stream and the engine's first connection are made once, as in use.
    speech::SpeechSpeak(device, 100, 0, QStringLiteral("準備"));
    WaitIdle();
    for (auto _ : state) {
        {
            std::lock_guard lock(handedMutex);
            handed = false;
        }
        const auto start = std::chrono::steady_clock::now();
        speech::SpeechSpeak(device, 100, 0, text);
        const bool heard = WaitFirstSound();
        const auto end = std::chrono::steady_clock::now();
        if (!heard) {
            state.SkipWithError("no sound within 30 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        speech::SpeechSkip(device);
        WaitIdle();
    }
    speech::SpeechListClear();
}
BENCHMARK(BM_FirstSoundOfThreeSentences)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Building the device list: with no engine running (every connection refused at once) and
// with one engine that takes connections but never answers (its ListTimeoutMs, 1 s).
void BM_ListBuild(benchmark::State& state) {
    const bool hung = state.range(0) == 1;
    StandInEngine engine;
    QTemporaryDir folder;
    if (!engine.Ok() || !folder.isValid()) {
        state.SkipWithError("no stand-in engine");
        return;
    }
    engine.SetAnswer(StandInEngine::Endpoint::Speakers, StandInEngine::Answer::Hang);
    QString setting = speech::voicevox::DefaultEngineSetting();
    if (hung) setting += QStringLiteral(", Hung=") + engine.Address();
    platform::EnvironmentGuard system;
    system->ProgramFolder = folder.path();
    system->Locale = QStringLiteral("en_US.UTF-8");
    QFile ini(folder.filePath(QStringLiteral("Setup.ini")));
    if (!ini.open(QIODevice::WriteOnly)) {
        state.SkipWithError("Setup.ini cannot be written");
        return;
    }
    ini.write("[VOICEVOX]\r\nEngines=" + setting.toUtf8() + "\r\n");
    ini.close();
    for (auto _ : state) {
        speech::SpeechListBuild();
        state.PauseTiming();
        speech::SpeechListClear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListBuild)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchsupport::TimesReporter {
public:
    void PrintRatios() const {
        const double first = RealMs("BM_FirstSoundOfThreeSentences/");
        if (first <= 0) return;
        std::printf(
            "\nFirst sound of three sentences at %d ms of synthesis each: %.1f ms = %.3f x one "
            "sentence's synthesis (%.1f ms beyond it; target 20 ms or less)\n",
            kSynthesisMs, first, first / kSynthesisMs, first - kSynthesisMs);
        std::printf(
            "Device list with the four usual engines not running: %.1f ms; with one more "
            "engine that hangs: %.0f ms\n",
            RealMs("BM_ListBuild/0"), RealMs("BM_ListBuild/1"));
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return benchsupport::RunWithRatios<RatioReporter>(argc, argv);
}
