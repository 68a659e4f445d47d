// The Skype poll on a large main.db: how long the UI thread is held during a poll (the copy
// on the reader's thread against the whole poll on the UI thread), the copy against reading
// the file once, the poll's peak memory against the file size, a poll of an unchanged file,
// and the formatting of a huge body of "&". Each figure is a ratio measured in the same run.
//
// KOEMORI_BENCH_MAINDB_MB sets the size of the generated database (default 200).
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "LargeMainDb.h"
#include "UiTicks.h"
#include "app/ChatRules.h"
#include "sources/skype/SkypeCopy.h"
#include "sources/skype/SkypeDB.h"

namespace {

// Polls are measured without a voice.
QString Silent(const sources::MessageBatch&) {
    return QString();
}

using sources::skype::TSkypeDB;

QString& DbPath() {
    static QString path;
    return path;
}

double FileBytes() {
    return static_cast<double>(QFileInfo(DbPath()).size());
}

// Makes the next poll see a change.
void Bump() {
    static int seconds = 0;
    QFile file(DbPath());
    file.open(QIODevice::ReadWrite);
    file.setFileTime(QDateTime::currentDateTime().addSecs(3600 + ++seconds),
                     QFileDevice::FileModificationTime);
}

long StatusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ')[0].toLong();
    }
    return -1;
}

// Resets the peak resident size to the present one.
bool ResetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// The longest time the UI thread's event loop went without turning, during one poll whose
// copy runs on the reader's thread; pollMs gets the time from tick to result.
double LongestUiBlockMs(TSkypeDB& db, double& pollMs) {
    QEventLoop loop;
    const auto connection =
        QObject::connect(&db, &TSkypeDB::MessagesRead, [&](const sources::skype::TSkypeMsgs& msgs) {
            db.MessagesTake(msgs, app::ChatRules(), Silent);
            loop.quit();
        });
    const benchsupport::TickGaps gaps = benchsupport::WatchTicks([&] {
        if (db.MessagesPoll()) loop.exec();
    });
    pollMs = static_cast<double>(gaps.endNs) / 1e6;
    QObject::disconnect(connection);
    return gaps.LongestMs();
}

// The UI thread's longest block during a poll, with the copy on the reader's thread, against
// the whole poll run on the UI thread (the time the window would freeze).
void BM_PollUiBlock(benchmark::State& state) {
    TSkypeDB db;
    db.SkypeDBPath = DbPath();
    double blockMs = 0, workerPollMs = 0, uiPollMs = 0, idleMs = 0;
    db.MessagesUpdate(app::ChatRules(), Silent);  // the first look, which every later poll follows
    for (auto _ : state) {
        idleMs = std::max(idleMs, benchsupport::LongestIdleGapMs(1000));
        Bump();
        double pollMs = 0;
        blockMs = std::max(blockMs, LongestUiBlockMs(db, pollMs));
        workerPollMs = std::max(workerPollMs, pollMs);
        Bump();
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(db.MessagesUpdate(app::ChatRules(), Silent));
        uiPollMs = std::max(uiPollMs, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["ui_block_ms"] = blockMs;
    state.counters["idle_gap_ms"] = idleMs;
    state.counters["poll_ms"] = workerPollMs;
    state.counters["poll_on_ui_ms"] = uiPollMs;
    state.counters["block_vs_poll_on_ui"] = blockMs / uiPollMs;
}
BENCHMARK(BM_PollUiBlock)->Iterations(3)->Unit(benchmark::kMillisecond);

// The copy into memory and the query, against reading the file once (both from the page
// cache).
void BM_CopyVsReadingTheFile(benchmark::State& state) {
    double copyMs = 0, readMs = 0;
    QByteArray buffer;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QFile file(DbPath());
        file.open(QIODevice::ReadOnly);
        buffer = file.readAll();
        benchmark::DoNotOptimize(buffer.data());
        readMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        buffer = QByteArray();

        timer.restart();
        const auto read = sources::skype::MessagesRead(
            DbPath(), {std::nullopt, 1400000000LL + 1000000000LL, std::nullopt});
        benchmark::DoNotOptimize(read.Msgs.size());
        copyMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (!read.Error.isEmpty()) state.SkipWithError(qPrintable(read.Error));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["copy_and_query_ms"] = copyMs / n;
    state.counters["read_file_ms"] = readMs / n;
    state.counters["copy_vs_read"] = copyMs / readMs;
}
BENCHMARK(BM_CopyVsReadingTheFile)->Iterations(3)->Unit(benchmark::kMillisecond);

// The peak resident memory a poll adds, against the file size.
void BM_PollPeakMemory(benchmark::State& state) {
    double added = 0;
    for (auto _ : state) {
        const long before = StatusKb("VmRSS:");
        if (!ResetPeak()) {
            state.SkipWithError("cannot reset the peak resident size");
            return;
        }
        const auto read = sources::skype::MessagesRead(
            DbPath(), {std::nullopt, 1400000000LL + 1000000000LL, std::nullopt});
        benchmark::DoNotOptimize(read.Msgs.size());
        const long peak = StatusKb("VmHWM:");
        added = std::max(added, static_cast<double>(peak - before) * 1024.0);
    }
    state.counters["file_mb"] = FileBytes() / 1048576.0;
    state.counters["peak_added_mb"] = added / 1048576.0;
    state.counters["peak_vs_file"] = added / FileBytes();
}
BENCHMARK(BM_PollPeakMemory)->Iterations(2)->Unit(benchmark::kMillisecond);

// A poll of a file whose modification time has not moved opens nothing.
void BM_UnchangedPoll(benchmark::State& state) {
    TSkypeDB db;
    db.SkypeDBPath = DbPath();
    Bump();
    db.MessagesUpdate(app::ChatRules(), Silent);  // takes the present modification time
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) benchmark::DoNotOptimize(db.MessagesPoll());
    const double us =
        static_cast<double>(timer.nsecsElapsed()) / 1e3 / static_cast<double>(state.iterations());
    QElapsedTimer copy;
    copy.start();
    benchmark::DoNotOptimize(
        sources::skype::MessagesRead(DbPath(), {std::nullopt, 0x7fffffffffffLL, std::nullopt})
            .Msgs.size());
    const double copyUs = static_cast<double>(copy.nsecsElapsed()) / 1e3;
    state.counters["unchanged_poll_us"] = us;
    state.counters["changed_poll_us"] = copyUs;
    state.counters["unchanged_vs_changed"] = us / copyUs;
}
BENCHMARK(BM_UnchangedPoll);

// A body a chat can make huge: 160,000 "&" (each could start a character reference) against
// as many plain letters, through the whole formatting of a poll.
void BM_HugeBodyOfAmpersands(benchmark::State& state) {
    const auto format = [](QChar c) {
        const sources::skype::TSkypeMsgs msgs{
            {QStringLiteral("bob"), QString(160000, c), 0, 1, {}, {}}};
        sources::MessageBatch spoken;
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(
            sources::skype::MessagesFormat(msgs, {}, app::ChatRules(), spoken));
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    };
    double ampersandsMs = 0, lettersMs = 0;
    for (auto _ : state) {
        ampersandsMs += format(u'&');
        lettersMs += format(u'a');
    }
    const double n = static_cast<double>(state.iterations());
    // The work itself, free of the machine's load: the characters the decoder looks at.
    qsizetype examined = 0;
    benchmark::DoNotOptimize(sources::skype::ReferencesDecoded(QString(160000, u'&'), &examined));
    state.counters["examined_per_char"] = static_cast<double>(examined) / 160000.0;
    state.counters["ampersands_ms"] = ampersandsMs / n;
    state.counters["letters_ms"] = lettersMs / n;
    state.counters["ampersands_vs_letters"] = ampersandsMs / lettersMs;
}
BENCHMARK(BM_HugeBodyOfAmpersands)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    DbPath() = folder.filePath(QStringLiteral("main.db"));
    if (!folder.isValid() ||
        !benchsupport::MakeLargeMainDb(DbPath(), benchsupport::LargeMainDbMegabytes())) {
        std::fprintf(stderr, "cannot make the test database\n");
        return 1;
    }
    std::printf("main.db: %.0f MB\n", FileBytes() / 1048576.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
