// The chat log path: reading, decoding and filtering a 10 MB appended block against reading
// the same bytes once, a block where every fourth line is Latin-1 against one all in UTF-8, and the
// time from a line appended to a watched log until it is handed to speech (median and worst of 200
// appends), by the reader behind a bare folder watch and through the program's watch control with a
// real device (Bouyomi-chan on loopback). Prints the ratios and figures at the end.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BouyomiWatch.h"
#include "RunWithRatios.h"
#include "ScratchProgram.h"
#include "TcpPeer.h"
#include "app/ChatRules.h"
#include "app/WatchControl.h"
#include "dictionary/Dictionary.h"
#include "platform/Environment.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "settings/Setup.h"
#include "sources/folderwatch/FolderWatch.h"
#include "sources/textchat/TextChat.h"
#include "speech/Speech.h"
#include "speech/bouyomi/Bouyomi.h"

namespace {

constexpr qint64 kBlockBytes = 10LL * 1024 * 1024;

// A log with a short history and then 10 MB appended in the viewers' format: stamped lines
// with display names, Japanese and Latin text, some continuation lines and translations.
struct Log {
    QString path;
    qint64 old = 0;
    qint64 size = 0;
};

// latin: every fourth line is written in Latin-1, which is decoded line by line.
const Log& BigLog(bool latin = false) {
    static Log logs[2];
    Log& log = logs[latin ? 1 : 0];
    if (!log.path.isEmpty()) return log;
    log.path = benchsupport::ScratchFolder().filePath(latin ? QStringLiteral("latin.txt")
                                                            : QStringLiteral("chat.txt"));
    QFile file(log.path);
    if (!file.open(QIODevice::WriteOnly)) std::abort();
    file.write("\xEF\xBB\xBF[2015/06/01 12:00]  Old Timer (old.timer): before the start\n");
    log.old = file.pos();
    const QByteArray lines[] = {
        "[2015/06/01 12:34]  Anna Example (anna.example): Hello everyone, how is the build "
        "going?\n",
        "[2015/06/01 12:35]  \xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86 (taro.resident): "
        "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x81"
        "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF\xE6\x9A\x91\xE3\x81\x84\xE3\x81\xAD (Hello, "
        "hot today)\n",
        "[2015/06/01 12:36]  Bob (bob.resident): a message on\n two lines\n",
    };
    const QByteArray latinLine =
        "[2015/06/01 12:37]  Eve (eve.resident): caf\xE9 cr\xE8me br\xFBl\xE9"
        "e, Latin-1\n";
    qint64 written = 0;
    for (int i = 0; written < kBlockBytes; ++i) {
        const QByteArray& line = latin && i % 4 == 3 ? latinLine : lines[i % 3];
        file.write(line);
        written += line.size();
    }
    log.size = file.pos();
    return log;
}

// Reading the appended bytes once, with nothing else: the floor for any reader.
void BM_ReadOnce(benchmark::State& state) {
    const Log& log = BigLog();
    for (auto _ : state) {
        QFile file(log.path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(log.old)) std::abort();
        const QByteArray bytes = file.readAll();
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.SetBytesProcessed(state.iterations() * (log.size - log.old));
}
BENCHMARK(BM_ReadOnce)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

// The reader on the same block: decoding, lines, filter, teaching commands and dictionary.
void BM_TextChatRead(benchmark::State& state) {
    const Log& log = BigLog();
    // The block is larger than the program ever reads at once: this measures the cost per
    // byte that the limit keeps bounded.
    sources::textchat::TextChat chat({.MaxBlockBytes = 2 * kBlockBytes});
    chat.SLLogOptions.UseDisplayNames = true;
    chat.SLLogOptions.Translate = 1;
    const int kind = static_cast<int>(state.range(0));
    qsizetype spoken = 0;
    for (auto _ : state) {
        const sources::textchat::TextChatReadResult result =
            chat.TextChatRead(log.path, log.old, 0, kind, QStringLiteral("^\\[.*?\\]\\s+"),
                              app::ChatRules(), [&](const sources::MessageBatch& batch) {
                                  spoken = batch.Text.size();
                                  return QString();
                              });
        benchmark::DoNotOptimize(result.Next);
    }
    if (spoken == 0) state.SkipWithError("nothing spoken");
    state.SetBytesProcessed(state.iterations() * (log.size - log.old));
}
BENCHMARK(BM_TextChatRead)
    ->ArgName("kind")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(3);

// The Second Life filter on a block of the same size where every fourth line is Latin-1: the
// block is decoded line by line, each Latin-1 line as CP1252.
void BM_TextChatReadLatin(benchmark::State& state) {
    const Log& log = BigLog(true);
    sources::textchat::TextChat chat({.MaxBlockBytes = 2 * kBlockBytes});
    chat.SLLogOptions.UseDisplayNames = true;
    qsizetype spoken = 0;
    for (auto _ : state) {
        const sources::textchat::TextChatReadResult result =
            chat.TextChatRead(log.path, log.old, 0, 1, QString(), app::ChatRules(),
                              [&](const sources::MessageBatch& batch) {
                                  spoken = batch.Text.size();
                                  return QString();
                              });
        benchmark::DoNotOptimize(result.Next);
    }
    if (spoken == 0) state.SkipWithError("nothing spoken");
    state.SetBytesProcessed(state.iterations() * (log.size - log.old));
}
BENCHMARK(BM_TextChatReadLatin)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);

// From a line appended (open, append, close, as the viewers write) to the reader handing it
// to speech, through a real folder watch. Each iteration is one append.
std::vector<double> latencies;
std::vector<double> watchControlLatencies;

const QByteArray kLine =
    "[2015/06/01 12:34]  Anna Example (anna.example): Hello everyone, how is it going?\n";

// Appends kLine 200 times (open, append, close) and waits each time until heard is set.
void TimeAppends(benchmark::State& state, const QString& path, bool& heard,
                 std::chrono::steady_clock::time_point& heardAt, std::vector<double>& out) {
    out.clear();
    for (auto _ : state) {
        heard = false;
        const auto start = std::chrono::steady_clock::now();
        {
            QFile file(path);
            if (!file.open(QIODevice::Append) || file.write(kLine) != kLine.size()) std::abort();
        }
        QDeadlineTimer deadline(5000);
        while (!heard && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        if (!heard) {
            state.SkipWithError("a line was never spoken");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(heardAt - start).count();
        out.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
}

void BM_AppendToSpeak(benchmark::State& state) {
    const QString path = benchsupport::ScratchFolder().filePath(QStringLiteral("latency.txt"));
    QFile::remove(path);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
    }
    sources::textchat::TextChat chat;
    chat.SLLogOptions.UseDisplayNames = true;
    bool spoken = false;
    std::chrono::steady_clock::time_point heard;
    std::unique_ptr<sources::folderwatch::TFolderWatch> watch;
    sources::folderwatch::FolderWatchStart(
        watch, benchsupport::ScratchFolder().path(), QStringLiteral("latency.txt"),
        [&](sources::folderwatch::TFolderWatch*, const QString& file, qint64 old) {
            return chat
                .TextChatRead(file, old, 0, 1, QString(), app::ChatRules(),
                              [&](const sources::MessageBatch& batch) {
                                  heard = std::chrono::steady_clock::now();
                                  spoken = true;
                                  return batch.Text;
                              })
                .Next;
        },
        [] {});
    TimeAppends(state, path, spoken, heard, latencies);
    sources::folderwatch::FolderWatchStop(watch);
}
BENCHMARK(BM_AppendToSpeak)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// The same through the program's watch control: Start (the device connects), the settings
// read at each change, SpeechSpeak handing the text to Bouyomi-chan on loopback, and the text
// leaving for the text box, when the time is taken.
void BM_AppendToSpeakWatchControl(benchmark::State& state) {
    const QString path = benchsupport::ScratchFolder().filePath(QStringLiteral("watched.txt"));
    QFile::remove(path);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
    }
    benchsupport::BouyomiWatch watch(path);
    if (!watch.Start()) {
        state.SkipWithError("Bouyomi-chan on loopback could not be connected");
        return;
    }
    TimeAppends(state, path, watch.Shown, watch.ShownAt, watchControlLatencies);
    watch.Watch.Stop();
}
BENCHMARK(BM_AppendToSpeakWatchControl)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedRealTime();
            }
        }
    }
    void PrintRatios() const {
        const double once = Median("BM_ReadOnce/");
        std::printf("\nA 10 MB appended block, read and filtered against read once (median):\n");
        const char* names[] = {"stamps", "Second Life", "custom pattern"};
        for (int kind = 0; kind < 3; ++kind) {
            const double t = Median("BM_TextChatRead/kind:" + std::to_string(kind));
            std::printf("  %-15s %8.1f ms = %6.1f x reading once (%.1f ms)\n", names[kind], t,
                        once > 0 ? t / once : 0.0, once);
        }
        const double utf8 = Median("BM_TextChatRead/kind:1");
        const double latin = Median("BM_TextChatReadLatin/");
        std::printf("  every fourth line Latin-1, Second Life: %.1f ms = %.2f x all UTF-8\n", latin,
                    utf8 > 0 ? latin / utf8 : 0.0);
        const double reader = PrintLatencies("reader behind a folder watch", latencies);
        const double control =
            PrintLatencies("watch control, Bouyomi-chan on loopback", watchControlLatencies);
        if (reader > 0 && control > 0) {
            std::printf("  watch control / reader (medians): %.2f x\n", control / reader);
        }
        std::printf("\n");
    }

private:
    // Prints median and worst; returns the median, 0 when nothing was measured.
    static double PrintLatencies(const char* what, std::vector<double> sorted) {
        if (sorted.empty()) return 0.0;
        std::sort(sorted.begin(), sorted.end());
        std::printf("\nAppended line to speech, %s, %zu appends: median %.3f ms, worst %.3f ms\n",
                    what, sorted.size(), sorted[sorted.size() / 2], sorted.back());
        return sorted[sorted.size() / 2];
    }
    double Median(const std::string& name) const {
        const auto it = medians_.find(name);
        return it == medians_.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const benchsupport::ScratchProgram scratch;

    return benchsupport::RunWithRatios<RatioReporter>(argc, argv);
}
