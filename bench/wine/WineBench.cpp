// Windows of programs under Wine, through the bridge: what one request costs (median and 99th
// percentile), what starting a bridge costs once the prefix's Wine runs, what a whole VOICEROID+
// and VOICEROID+ EX hand-over costs beyond its own waits (100 + 500 ms and 100 + 100 + 100 +
// 500 ms), the UI thread's longest block during a hand-over, what a clipboard read costs while
// the bridge and Wine's clipboard owner are stopped, what a FindWindow over three prefixes with
// hung bridges costs, and what making a prefix costs. Runs on a private Xvfb with the tests' prefix
// and stand-ins: build wine_bench and the stand-ins (cmake --build build --target wine_bench).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "UiTicks.h"
#include "WineSession.h"
#include "platform/Clipboard.h"
#include "platform/Environment.h"
#include "platform/WineWindowSystem.h"
#include "speech/SpBase.h"
#include "speech/voiceroid/Voiceroid.h"
#include "speech/voiceroid/VoiceroidEx.h"

namespace {

using platform::WineWindowSystem;
using testsupport::StandIn;
using testsupport::WineSession;

// Median and 99th percentile of the samples, in the state's counters (microseconds).
void Report(benchmark::State& state, std::vector<double> samples, const char* unit = "us") {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))];
    };
    state.counters[std::string("median_") + unit] = at(0.5);
    state.counters[std::string("p99_") + unit] = at(0.99);
    state.counters[std::string("max_") + unit] = samples.back();
}

void BM_Request(benchmark::State& state) {
    StandIn plus(QStringLiteral("plus"));
    if (!plus.Started()) return state.SkipWithError("the stand-in did not start");
    WineWindowSystem windows(WineSession::WindowSystemSetup());
    const platform::WindowHandle main =
        windows.FindWindow(QStringLiteral("TkTopLevel"), QStringLiteral("VOICEROID＋ 結月ゆかり"));
    if (!main) return state.SkipWithError("no window");
    std::vector<double> samples;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        platform::WindowRect r;
        benchmark::DoNotOptimize(windows.GetWindowRect(main, &r));
        samples.push_back(timer.nsecsElapsed() / 1000.0);
    }
    Report(state, samples);
}
BENCHMARK(BM_Request)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_BridgeStart(benchmark::State& state) {
    // Wine already runs in the prefix, as it does while the speech program is open.
    StandIn plus(QStringLiteral("plus"));
    if (!plus.Started()) return state.SkipWithError("the stand-in did not start");
    std::vector<double> samples;
    QElapsedTimer timer;
    for (auto _ : state) {
        WineWindowSystem windows(WineSession::WindowSystemSetup());
        timer.start();
        benchmark::DoNotOptimize(windows.FindWindow(QStringLiteral("TkTopLevel"), std::nullopt));
        samples.push_back(timer.nsecsElapsed() / 1e6);
        state.PauseTiming();
        windows.StopBridges();
        state.ResumeTiming();
    }
    Report(state, samples, "ms");
}
BENCHMARK(BM_BridgeStart)->Iterations(20)->Unit(benchmark::kMillisecond);

// FindWindow where three prefixes have a bridge that greets and then hangs, with the program's
// own one-second time-out: what the whole call holds the caller (three names for the bench's
// prefix stand for three prefixes; every call starts the three bridges afresh). The target is
// at most 1.1 s in all; the ratio is to the time-out.
void BM_FindWindowThreeHungPrefixes(benchmark::State& state) {
    StandIn plus(QStringLiteral("plus"));
    if (!plus.Started()) return state.SkipWithError("the stand-in did not start");
    QTemporaryDir dir;
    WineWindowSystem::Setup setup = WineSession::WindowSystemSetup();
    setup.prefixes.clear();
    for (int i = 0; i < 3; ++i) {
        const QString name = dir.filePath(QStringLiteral("prefix%1").arg(i));
        QFile::link(WineSession::Prefix(), name);
        setup.prefixes << name;
    }
    setup.bridge64 = QStringLiteral(KOEMORI_TEST_HUNG_BRIDGE);
    setup.timeoutMs = 1000;
    setup.retryAfterMs = 0;
    WineWindowSystem windows(setup);
    std::vector<double> samples;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        benchmark::DoNotOptimize(windows.FindWindow(QStringLiteral("TkTopLevel"), std::nullopt));
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    Report(state, samples, "ms");
    state.counters["max_to_timeout_ratio"] =
        *std::max_element(samples.begin(), samples.end()) / setup.timeoutMs;
}
BENCHMARK(BM_FindWindowThreeHungPrefixes)->Iterations(10)->Unit(benchmark::kMillisecond);

// A whole hand-over with its real waits; the counter is the time beyond them.
void HandOver(benchmark::State& state, const QString& layout, int waitsMs,
              const std::function<QString()>& speak) {
    StandIn program(layout);
    if (!program.Started()) return state.SkipWithError("the stand-in did not start");
    WineWindowSystem windows(WineSession::WindowSystemSetup());
    platform::EnvironmentGuard system;
    system->Windows = &windows;
    std::vector<double> beyond;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        benchmark::DoNotOptimize(speak());
        beyond.push_back(timer.nsecsElapsed() / 1e6 - waitsMs);
    }
    Report(state, beyond, "ms_beyond_waits");
}

void BM_HandOverPlus(benchmark::State& state) {
    HandOver(state, QStringLiteral("plus"), 600, [] {
        return speech::voiceroid::Plus().Speak(0, 100, 0,
                                               speech::Unattributed(QStringLiteral("こんにちは")));
    });
}
BENCHMARK(BM_HandOverPlus)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_HandOverEx(benchmark::State& state) {
    HandOver(state, QStringLiteral("ex"), 800, [] {
        return speech::voiceroid::Ex().Speak(0, 100, 0,
                                             speech::Unattributed(QStringLiteral("こんにちは")));
    });
}
BENCHMARK(BM_HandOverEx)->Iterations(10)->Unit(benchmark::kMillisecond);

// The UI thread's longest block during a whole VOICEROID+ hand-over, watched by a timer that
// ticks every millisecond on it: the hand-over lets the event loop run only between its own
// waits, the longest of which is 500 ms. The idle gap is the same loop's longest with nothing
// to do, the machine's own share.
void BM_HandOverLongestUiBlock(benchmark::State& state) {
    StandIn program(QStringLiteral("plus"));
    if (!program.Started()) return state.SkipWithError("the stand-in did not start");
    WineWindowSystem windows(WineSession::WindowSystemSetup());
    platform::EnvironmentGuard system;
    system->Windows = &windows;
    std::vector<double> blocks;
    for (auto _ : state) {
        blocks.push_back(benchsupport::WatchTicks([] {
                             benchmark::DoNotOptimize(speech::voiceroid::Plus().Speak(
                                 0, 100, 0, speech::Unattributed(QStringLiteral("こんにちは"))));
                         }).LongestMs());
    }
    Report(state, blocks, "ms");
    state.counters["own_longest_wait_ms"] = 500;
    state.counters["idle_gap_ms"] = benchsupport::LongestIdleGapMs(1000);
}
BENCHMARK(BM_HandOverLongestUiBlock)->Iterations(10)->Unit(benchmark::kMillisecond);

// A clipboard read while the bridge and Wine's desktop process (the owner of the desktop's
// clipboard once Wine has taken it) are stopped: it holds the caller for the bridge's time-out
// and no more (the desktop's clipboard would add Qt's 5 s wait for an owner). The ratio is to
// the time-out.
void BM_ClipboardReadStoppedOwner(benchmark::State& state) {
    StandIn plus(QStringLiteral("plus"));
    if (!plus.Started()) return state.SkipWithError("the stand-in did not start");
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        WineWindowSystem windows(WineSession::WindowSystemSetup());
        platform::EnvironmentGuard system;
        system->Windows = &windows;
        windows.FindWindow(QStringLiteral("TkTopLevel"), std::nullopt);  // the bridge comes up
        platform::ClipboardSetText(QStringLiteral("user's text"));
        const QList<qint64> stopped = WineSession::WineProcesses(QStringLiteral("explorer.exe")) +
                                      WineSession::WineProcesses(QStringLiteral("koemori-bridge"));
        for (const qint64 pid : stopped) ::kill(static_cast<pid_t>(pid), SIGSTOP);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(platform::ClipboardReadText());
        samples.push_back(timer.nsecsElapsed() / 1e6);
        state.PauseTiming();
        for (const qint64 pid : stopped) ::kill(static_cast<pid_t>(pid), SIGCONT);
        state.ResumeTiming();
    }
    Report(state, samples, "ms");
    state.counters["max_to_timeout_ratio"] = *std::max_element(samples.begin(), samples.end()) /
                                             WineSession::WindowSystemSetup().timeoutMs;
}
BENCHMARK(BM_ClipboardReadStoppedOwner)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PrefixCreation(benchmark::State& state) {
    const QString wineboot = QStandardPaths::findExecutable(QStringLiteral("wineboot"));
    const QString wineserver = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
    std::vector<double> samples;
    for (auto _ : state) {
        QTemporaryDir dir;
        QProcessEnvironment env = WineSession::Environment();
        env.insert(QStringLiteral("WINEPREFIX"), dir.filePath(QStringLiteral("p")));
        QElapsedTimer timer;
        timer.start();
        QProcess boot;
        boot.setProcessEnvironment(env);
        boot.start(wineboot, {QStringLiteral("-i")});
        boot.waitForFinished(180000);
        samples.push_back(timer.nsecsElapsed() / 1e6);
        state.PauseTiming();
        QProcess kill;
        kill.setProcessEnvironment(env);
        kill.start(wineserver, {QStringLiteral("-k")});
        kill.waitForFinished(30000);
        state.ResumeTiming();
    }
    Report(state, samples, "ms");
}
BENCHMARK(BM_PrefixCreation)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const QString why = WineSession::Begin();
    if (!why.isEmpty()) {
        std::fprintf(stderr, "wine_bench needs Wine and the stand-ins: %s\n", qPrintable(why));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 0;
    {
        QApplication app(argc, argv);
        platform::ClipboardSetText(QStringLiteral("user's text"));
        ::benchmark::Initialize(&argc, argv);
        ::benchmark::RunSpecifiedBenchmarks();
        ::benchmark::Shutdown();
    }
    WineSession::End();
    return result;
}
