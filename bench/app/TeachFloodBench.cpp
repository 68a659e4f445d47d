// A chat that teaches word after word: each line "Study(wordN=readingN)" appended to a watched
// log, through the program's watch control (the reader, the teaching command, the dictionary
// over the line and its confirmation, the writer of Dictionary.txt) to Bouyomi-chan on
// loopback. The time from the append to the text leaving for the text box, median of 300
// teachings, with 10 words in the dictionary against 10,000: a teach must cost the same
// however much was taught before.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "BouyomiWatch.h"
#include "ScratchProgram.h"
#include "app/WatchControl.h"
#include "dictionary/Dictionary.h"
#include "platform/Environment.h"
#include "settings/Setup.h"
#include "speech/Speech.h"

namespace {

std::map<int, double>& Medians() {
    static std::map<int, double> medians;
    return medians;
}

// range(0): the words taught before the measured ones.
void BM_TeachThroughTheWatch(benchmark::State& state) {
    const int taught = static_cast<int>(state.range(0));
    const QString path =
        benchsupport::ScratchFolder().filePath(QStringLiteral("teach%1.txt").arg(taught));
    QFile::remove(path);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
    }
    dictionary::TransLists.clear();
    for (int i = 0; i < taught; ++i) {
        dictionary::TransLists.push_back(
            {QStringLiteral("before%1").arg(i), QStringLiteral("reading%1").arg(i)});
    }
    dictionary::TransListSave();

    benchsupport::BouyomiWatch watch(path);
    if (!watch.Start()) {
        state.SkipWithError("Bouyomi-chan on loopback could not be connected");
        return;
    }
    std::vector<double> times;
    int n = 0;
    for (auto _ : state) {
        const QByteArray line = "[2015/06/01 12:34]  Anna Example (anna.example): Study(word" +
                                QByteArray::number(n) + "=reading" + QByteArray::number(n) + ")\n";
        ++n;
        watch.Shown = false;
        const auto start = std::chrono::steady_clock::now();
        {
            QFile file(path);
            if (!file.open(QIODevice::Append) || file.write(line) != line.size()) std::abort();
        }
        QDeadlineTimer deadline(5000);
        while (!watch.Shown && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        if (!watch.Shown) {
            state.SkipWithError("a teaching was never spoken");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(watch.ShownAt - start).count();
        times.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    watch.Watch.Stop();
    dictionary::TransListFlush();
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        Medians()[taught] = times[times.size() / 2];
        state.counters["median_ms"] = times[times.size() / 2];
    }
}
BENCHMARK(BM_TeachThroughTheWatch)
    ->Arg(10)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const benchsupport::ScratchProgram scratch;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto small = Medians().find(10);
    const auto large = Medians().find(10000);
    if (small != Medians().end() && large != Medians().end() && small->second > 0) {
        std::printf(
            "\nA teach from the log to Bouyomi-chan, median of 300: %.3f ms with 10 words, "
            "%.3f ms with 10,000 (%.2fx)\n",
            small->second, large->second, large->second / small->second);
    }
    return 0;
}
