// A burst in a busy chat: lines appended to a watched log within one second, read by the
// embedded espeak-ng voice into the sound server's default sink (the null sink of
// scripts/start-audio.sh), through the program's watch control. Measured: the delay from the
// start of the burst to the first sample of the last line, with the speed-up on (and with the
// summary on too) against off, and the lines never begun nor told by a summary (lost), or
// begun twice. The last line is appended on its own once
// the watch has read the others, so it is a text of its own and its first sample is exact.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "NoticeLog.h"
#include "RunWithRatios.h"
#include "ScratchProgram.h"
#include "WaitFor.h"
#include "app/WatchControl.h"
#include "dictionary/Dictionary.h"
#include "platform/Environment.h"
#include "settings/Setup.h"
#include "speech/Pace.h"
#include "speech/Speech.h"
#include "speech/sapi/EspeakRuntime.h"
#include "speech/sapi/Sapi.h"

namespace {

using Clock = std::chrono::steady_clock;

QByteArray Line(int i) {
    // Short chat lines, as a busy chat has them; the marker names the line end to end.
    return QStringLiteral("[2015/06/01 12:34]  Ann (ann.resident): line %1 ok\n").arg(i).toUtf8();
}

// What the engine's thread reports: every text as it begins, and the first sample handed
// over after the last line began.
class Probe {
public:
    void Reset(int lastLine) {
        std::lock_guard lock(mutex_);
        texts_.clear();
        last_ = QStringLiteral("line %1 ok").arg(lastLine);
        lastBegun_ = false;
        heard_ = false;
    }
    void Began(const QString& text) {
        std::lock_guard lock(mutex_);
        texts_.push_back(text);
        if (text.contains(last_)) lastBegun_ = true;
    }
    void Handed() {
        std::lock_guard lock(mutex_);
        if (!lastBegun_ || heard_) return;
        heard_ = true;
        heardAt_ = Clock::now();
    }
    bool Heard(Clock::time_point& at) {
        std::lock_guard lock(mutex_);
        at = heardAt_;
        return heard_;
    }
    std::vector<QString> Texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<QString> texts_;
    QString last_;
    bool lastBegun_ = false;
    bool heard_ = false;
    Clock::time_point heardAt_;
};

Probe probe;

using benchsupport::WaitFor;

// range(0): lines in the burst; range(1): staying live off (0), the speed-up on (1), the
// speed-up and the summary on with its default limit of 30 s (2) or with 10 s (3). The
// speed-up keeps its default limits.
void BM_BurstToLastLine(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const int live = static_cast<int>(state.range(1));
    speech::PaceSet({.SpeedUp = live >= 1,
                     .SpeedUpAfter = 15.0,
                     .MaxSpeed = 2.5,
                     .Summary = live >= 2,
                     .SummaryAfter = live == 3 ? 10.0 : 30.0});
    platform::EnvironmentGuard system;
    system->PlatformVoiceRuntime = []() -> std::unique_ptr<speech::sapi::VoiceRuntime> {
        throw speech::sapi::VoiceError("measured alone");
    };
    system->Sapi5VoiceRuntime = [] {
        speech::sapi::EspeakOptions options;
        options.Began = [](const QString& text, int) { probe.Began(text); };
        options.Handed = [](const short*, int) { probe.Handed(); };
        return std::make_unique<speech::sapi::EspeakRuntime>(options);
    };
    speech::sapi::SapiInit();
    speech::SpeechListBuild();
    int device = -1;
    for (size_t i = 0; i < speech::SpeechItems.size(); ++i) {
        if (speech::SpeechItems[i].Name == u"eSpeak NG - English (America)") device = int(i);
    }
    if (device < 0) {
        state.SkipWithError("no espeak-ng English voice");
        return;
    }
    const QString path = benchsupport::ScratchFolder().filePath(QStringLiteral("burst.txt"));
    double lost = 0, twice = 0, burstMs = 0, texts = 0, summed = 0, heardOnce = 0, reported = 0;
    benchsupport::NoticeLog notices;
    for (auto _ : state) {
        notices.Clear();
        QFile::remove(path);
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)) std::abort();
        }
        settings::TIdSetup& s = settings::IdSetup;
        settings::SetupDefault(s);
        s.SpeechIndex = device;
        s.ChatUse = true;
        s.ChatFile = path;
        s.ChatFilter = 1;
        QString shown;
        app::WatchControl watch;
        QObject::connect(&watch, &app::WatchControl::ShowText,
                         [&shown](const QString& text) { shown += text; });
        if (!watch.Start().isEmpty()) {
            state.SkipWithError("the voice could not be connected");
            break;
        }
        // The greeting is heard out first.
        WaitFor([&] { return speech::SpeechWaiting(device).value_or(0) == 0; }, 10000);
        WaitFor([] { return false; }, 3000);
        probe.Reset(lines);

        const auto start = Clock::now();
        const auto append = [&path](int i) {
            QFile file(path);
            if (!file.open(QIODevice::Append)) std::abort();
            file.write(Line(i));
        };
        // All but the last line spread over 0.9 s, as a busy chat writes them.
        for (int i = 1; i < lines; ++i) {
            const auto due = start + std::chrono::microseconds(900000LL * i / lines);
            while (Clock::now() < due) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            append(i);
        }
        const QString before = QStringLiteral("line %1 ok").arg(lines - 1);
        WaitFor([&] { return shown.contains(before); }, 5000);
        append(lines);
        burstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        Clock::time_point heardAt;
        const bool heard = WaitFor([&] { return probe.Heard(heardAt); }, lines * 4000);
        if (!heard) {
            state.SkipWithError("the last line was never heard");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(heardAt - start).count());

        std::map<int, int> begun;
        static const QRegularExpression marker(QStringLiteral("line (\\d+) ok"));
        static const QRegularExpression summary(QStringLiteral("^(\\d+) more messages? from"));
        const std::vector<QString> began = probe.Texts();
        texts = static_cast<double>(began.size());
        // Every text as it began, to see what the burst became.
        if (qEnvironmentVariableIsSet("LIVE_BENCH_TEXTS")) {
            for (const QString& text : began)
                std::fprintf(stderr, "%5lld %s\n", static_cast<long long>(text.size()),
                             qPrintable(text.left(60)));
        }
        summed = 0;
        for (const QString& text : began) {
            if (const auto told = summary.match(text); told.hasMatch()) {
                summed += told.captured(1).toInt();
                continue;
            }
            for (auto it = marker.globalMatch(text); it.hasNext();)
                ++begun[it.next().captured(1).toInt()];
        }
        const benchsupport::NoticeLog::Reported said = notices.Count(marker);
        std::map<int, int> failed = said.Lines;
        reported = said.Dropped;
        twice = 0;
        heardOnce = 0;
        for (int i = 1; i <= lines; ++i) {
            if (begun[i] == 1 && !failed.count(i)) ++heardOnce;
            if (failed.count(i) && !begun.count(i)) ++reported;
            if (begun[i] + (failed.count(i) ? failed[i] : 0) > 1) ++twice;
        }
        // A summary tells a number of lines, not which: what it told, what was heard and what
        // was reported must make up the burst, nothing less and nothing more.
        lost = lines - heardOnce - summed - reported;
        speech::SpeechSkip(device);
        watch.Stop();
    }
    speech::SpeechListClear();
    speech::sapi::SapiDone();
    // Each line written ends once: read, told by a summary or reported; "none" and "twice"
    // count the lines that did not, and must be 0.
    state.counters["written"] = lines;
    state.counters["read"] = heardOnce;
    state.counters["told"] = summed;
    state.counters["reported"] = reported;
    state.counters["none"] = lost;
    state.counters["twice"] = twice;
    state.counters["burst_ms"] = burstMs;
    state.counters["texts"] = texts;
}
// 30 lines: a quick look (--benchmark_filter=/30/); 300: the figure.
BENCHMARK(BM_BurstToLastLine)
    ->Args({30, 0})
    ->Args({30, 1})
    ->Args({30, 2})
    ->Args({300, 0})
    ->Args({300, 1})
    ->Args({300, 2})
    ->Args({300, 3})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

class Reporter : public benchsupport::TimesReporter {
public:
    void PrintRatios() const {
        for (const int lines : {30, 300}) {
            const std::string name = "BM_BurstToLastLine/" + std::to_string(lines);
            const double off = RealMs(name + "/0");
            const double on = RealMs(name + "/1");
            const double summed = RealMs(name + "/2");
            const double summedSooner = RealMs(name + "/3");
            std::printf("\n%d lines in one second, burst to the last line's first sample:\n",
                        lines);
            if (off > 0 && on > 0) {
                std::printf("  speed-up off %.1f s, on %.1f s: on / off = %.2f\n", off / 1000.0,
                            on / 1000.0, on / off);
            }
            const auto summary = [off](const char* limit, double ms) {
                if (ms <= 0) return;
                std::printf("  speed-up and summary after %s on %.1f s", limit, ms / 1000.0);
                if (off > 0) std::printf(": / off = %.3f", ms / off);
                std::printf("\n");
            };
            summary("30 s", summed);
            summary("10 s", summedSooner);
        }
        std::printf("\n");
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const benchsupport::ScratchProgram scratch;
    return benchsupport::RunWithRatios<Reporter>(argc, argv);
}
