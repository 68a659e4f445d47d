// A folder of many logs: a viewer keeps one log per partner, for years, and the watch's mask
// (*.txt) matches them all. The time from a line appended to one of them (open, append,
// close, as the viewers write) until the watch's handler is called on the UI thread, in a
// folder of 10 logs against folders of 2,000 and 10,000: the median and worst of 200 appends
// each, and the ratios of the medians, measured in one run.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "RunWithRatios.h"
#include "sources/folderwatch/FolderWatch.h"

namespace {

using sources::folderwatch::FolderWatchStart;
using sources::folderwatch::FolderWatchStop;
using sources::folderwatch::TFolderWatch;

const QByteArray kLine =
    "[2015/06/01 12:34]  Anna Example (anna.example): Hello everyone, how is it going?\n";

// The appends' times in ms, by the number of logs in the folder.
std::map<int, std::vector<double>> latencies;

QString LogName(int i) {
    return QStringLiteral("partner%1.txt").arg(i, 5, 10, QLatin1Char('0'));
}

void BM_AppendInAFolderOfLogs(benchmark::State& state) {
    const int logs = static_cast<int>(state.range(0));
    QTemporaryDir folder;
    if (!folder.isValid()) std::abort();
    // Each log with a little history, which the watch never reports.
    for (int i = 0; i < logs; ++i) {
        QFile file(folder.filePath(LogName(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(kLine) != kLine.size()) std::abort();
    }
    bool called = false;
    std::chrono::steady_clock::time_point calledAt;
    std::unique_ptr<TFolderWatch> watch;
    FolderWatchStart(
        watch, folder.path(), QStringLiteral("*.txt"),
        [&](TFolderWatch*, const QString&, qint64) -> std::optional<qint64> {
            calledAt = std::chrono::steady_clock::now();
            called = true;
            return std::nullopt;
        },
        [] {});
    std::vector<double>& out = latencies[logs];
    out.clear();
    // Ten partners spread over the folder take turns.
    int turn = 0;
    for (auto _ : state) {
        const QString path = folder.filePath(LogName((turn++ % 10) * logs / 10));
        called = false;
        const auto start = std::chrono::steady_clock::now();
        {
            QFile file(path);
            if (!file.open(QIODevice::Append) || file.write(kLine) != kLine.size()) std::abort();
        }
        QDeadlineTimer deadline(5000);
        while (!called && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        if (!called) {
            state.SkipWithError("the handler was never called");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(calledAt - start).count();
        out.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    FolderWatchStop(watch);
}
BENCHMARK(BM_AppendInAFolderOfLogs)
    ->ArgName("logs")
    ->Arg(10)
    ->Arg(2000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

class RatioReporter : public benchsupport::TimesReporter {
public:
    void PrintRatios() const {
        std::printf("\nAppended line to the handler's call, 200 appends per folder:\n");
        const double few = Median(10);
        for (const auto& [logs, times] : latencies) {
            if (times.empty()) continue;
            std::vector<double> sorted = times;
            std::sort(sorted.begin(), sorted.end());
            std::printf("  %6d logs: median %.3f ms, worst %.3f ms", logs, Median(logs),
                        sorted.back());
            if (logs != 10 && few > 0) std::printf(" = %.2f x 10 logs", Median(logs) / few);
            std::printf("\n");
        }
        std::printf("\n");
    }

private:
    static double Median(int logs) {
        const auto it = latencies.find(logs);
        if (it == latencies.end() || it->second.empty()) return 0.0;
        std::vector<double> sorted = it->second;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return benchsupport::RunWithRatios<RatioReporter>(argc, argv);
}
