// Skype mode: a client writes main.db live (its connection kept open, each message committed
// as it comes, often several in one second, now and then a commit that holds the write lock
// for 1.5 s) while the real WatchControl polls it every second and speaks through
// Bouyomi-chan. Some rows are stamped an hour ahead of the clock, some a minute behind it (a
// message held up on its way), some in the year 2404, as old client files hold them; every one
// must be spoken. Some are stamped an hour behind, history a client syncs: none of those may
// be spoken. Watching is stopped and started again at random moments (also pressed inside the
// hand-overs to the voice): what main.db holds when
// reading stops (written after the last read, or while stopped) is not to be spoken, all the
// rest exactly once, in order. Run once with a rollback journal and once in WAL mode, where
// the client never checkpoints until the run is over.
#include <QDateTime>
#include <QEventLoop>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "MainDb.h"
#include "SoakSupport.h"
#include "app/WatchControl.h"
#include "settings/Setup.h"
#include "sources/skype/SkypeDB.h"

namespace soak {

namespace {

constexpr auto kPause = std::chrono::milliseconds(333);
// Of every kBurstEvery messages, the first kBurst go out back to back.
constexpr int kBurstEvery = 25;
constexpr int kBurst = 5;
// One message in kHeldEvery is committed after holding the write lock kHeldMs.
constexpr int kHeldEvery = 97;
constexpr int kHeldMs = 1500;
// Of every kStampEvery messages, one is stamped an hour ahead, one a minute behind, one an
// hour behind (synced history, not to be read) and, once in kFarEvery, one in the year 2404.
constexpr int kStampEvery = 10;
constexpr int kFarEvery = 50;
constexpr qint64 kYear2404 = 13727168620;
// At one point in this many inside the hand-overs to the voice, Stop is pressed there.
constexpr unsigned kPressEvery = 30;
// Watching runs this long (a random span) between a Start and the next Stop, and stays stopped
// this long.
constexpr int kRunMinMs = 2500, kRunMaxMs = 7000;
constexpr int kStoppedMinMs = 200, kStoppedMaxMs = 1500;
// How long the run waits for the last markers once everything is written.
constexpr auto kGrace = std::chrono::seconds(30);

void Sleep(std::chrono::milliseconds time) {
    std::this_thread::sleep_for(time);
}

// Runs the event loop until done() or the time is up.
void SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        wait.exec();
    }
}

qint64 Stamp(int i, qint64 now) {
    if (i % kFarEvery == kFarEvery / 2) return kYear2404 + i;
    if (i % kStampEvery == 3) return now + 3600;
    if (i % kStampEvery == 5) return now - 60;
    if (i % kStampEvery == 7) return now - 3600;
    return now;
}

bool Synced(int i) {
    return i % kFarEvery != kFarEvery / 2 && i % kStampEvery == 7;
}

// Where watching is, as the writer sees it. The writer holds the mutex while it commits, so
// that a message is known to have been written before or after a change of phase.
enum class Phase { Starting, Running, Stopped };

struct Shared {
    std::mutex mutex;
    Phase phase = Phase::Starting;
    // The id of every marker's row.
    std::map<int, qint64> ids;
    int stops = 0;
    // Markers withdrawn because the reader had not taken them at a Stop, and those written
    // while stopped.
    int unreadAtStop = 0;
    int whileStopped = 0;
    // Markers stamped as synced history.
    int synced = 0;
};

bool RunJournal(const SoakOptions& options, bool wal) {
    QString name = wal ? QStringLiteral("skype WAL") : QStringLiteral("skype rollback");
    if (options.Through == Voice::Voiceroid) name += QStringLiteral(" VOICEROID");
    SoakOptions run = options;
    run.Seed = options.Seed + (wal ? 1000 : 0);
    PrintSeed(name, options, "skype");
    SoakProgram program(options.Through);
    if (!program.Valid()) return false;
    const QString path = program.Home() + QStringLiteral("/.Skype/soak/main.db");
    MainDb(path, wal).AddContact(QStringLiteral("alice"), QStringLiteral("Alice"));
    settings::IdSetup.SkypeUser = QStringLiteral("soak");
    settings::IdSetup.SkypeUse = true;
    settings::IdSetup.SkypeInterval = 1;

    sources::skype::TSkypeDB skypeDB;
    app::WatchControl watch;
    watch.SetSkypeDB(&skypeDB);
    skypeDB.SkypeContactsGet(skypeDB.SkypeContacts);

    Ledger ledger;
    Shared shared;
    // Markers withdrawn so far; guarded by shared.mutex.
    QSet<int> withdrawn;
    // A Start whose first look has been taken: the writer may go on. (A message committed
    // before that look is spoken only when stamped within the seconds after the start; the
    // soak does not write into that moment, whose rule the unit tests pin down.)
    const auto start = [&]() -> bool {
        {
            // Nothing is written from here until the look is taken.
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.phase = Phase::Starting;
        }
        const QString failure = watch.Start();
        if (!failure.isEmpty()) {
            std::printf("%s: cannot start: %s\n", qPrintable(name), qPrintable(failure));
            return false;
        }
        SpinUntil([&] { return skypeDB.Started() && !skypeDB.Busy(); }, std::chrono::seconds(20));
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.phase = Phase::Running;
        return true;
    };
    // Stops, lets a read under way end and be spoken, and withdraws every marker whose row the
    // reader has not taken: those are in main.db when reading stops.
    const auto stop = [&] {
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.phase = Phase::Stopped;
            ++shared.stops;
        }
        watch.Stop();
        SpinUntil([&] { return !skypeDB.Busy(); }, std::chrono::seconds(20));
        program.HearInto(ledger);
        const qint64 highest = skypeDB.HighestId().value_or(0);
        std::lock_guard<std::mutex> lock(shared.mutex);
        for (const auto& [i, id] : shared.ids) {
            if (id > highest && !withdrawn.contains(i)) {
                withdrawn.insert(i);
                ++shared.unreadAtStop;
                ledger.Withdraw(Marker(i));
            }
        }
    };
    if (!start()) return false;

    std::atomic<bool> written{false};
    std::atomic<bool> finish{false};
    std::string writerError;
    std::thread writer([&] {
        try {
            LiveWriter client(path);
            for (int i = 0; i < options.Messages; ++i) {
                while (true) {
                    {
                        std::lock_guard<std::mutex> lock(shared.mutex);
                        if (shared.phase != Phase::Starting) break;
                    }
                    Sleep(std::chrono::milliseconds(10));
                }
                const QString marker = Marker(i);
                const QString body = marker + QStringLiteral(" hello");
                {
                    std::lock_guard<std::mutex> lock(shared.mutex);
                    ledger.Expect(marker);
                    const qint64 stamp = Stamp(i, QDateTime::currentSecsSinceEpoch());
                    if (i % kHeldEvery == kHeldEvery / 2) {
                        client.AddMessageHeld(QStringLiteral("alice"), body, stamp, kHeldMs);
                    } else {
                        client.AddMessage(QStringLiteral("alice"), body, stamp);
                    }
                    shared.ids[i] = client.LastId();
                    if (Synced(i) && !withdrawn.contains(i)) {
                        withdrawn.insert(i);
                        ++shared.synced;
                        ledger.Withdraw(marker);
                    }
                    if (shared.phase == Phase::Stopped && !withdrawn.contains(i)) {
                        withdrawn.insert(i);
                        ++shared.whileStopped;
                        ledger.Withdraw(marker);
                    }
                }
                if (i % kBurstEvery >= kBurst - 1) Sleep(kPause);
            }
            written = true;
            while (!finish) Sleep(std::chrono::milliseconds(20));
            if (wal) client.Checkpoint();
        } catch (const std::exception& e) {
            writerError = e.what();
            written = true;
        }
    });

    // Stop and Start again at random moments while the client writes.
    std::mt19937 random(run.Seed);
    const auto span = [&](int min, int max) {
        return std::uniform_int_distribution<int>(min, max)(random);
    };
    bool started = true;
    QTimer cycle;
    cycle.setSingleShot(true);
    std::function<void()> next = [&] {
        if (written) return;
        stop();
        QTimer::singleShot(span(kStoppedMinMs, kStoppedMaxMs), &cycle, [&] {
            started = start();
            if (started) cycle.start(span(kRunMinMs, kRunMaxMs));
        });
    };
    QObject::connect(&cycle, &QTimer::timeout, &cycle, [&] { next(); });
    cycle.start(span(kRunMinMs, kRunMaxMs));
    // And at random points inside the hand-overs to the voice: pressed there, handled as soon
    // as the window handles events (inside a VOICEROID+ hand-over, right after a Bouyomi-chan
    // one). The cycle's timer runs while watching does.
    std::mt19937 handOverRandom(run.Seed + 1);  // used on the hand-overs' thread only
    std::atomic<bool> pressed{false};
    int handOverStops = 0;
    program.InsideHandOvers(
        [&] {
            if (pressed || written || handOverRandom() % kPressEvery != 0) return;
            pressed = true;
            QMetaObject::invokeMethod(
                &cycle,
                [&] {
                    pressed = false;
                    if (!cycle.isActive() || written) return;
                    cycle.stop();
                    ++handOverStops;
                    next();
                },
                Qt::QueuedConnection);
        },
        run.Seed + 2);
    const auto quiet = qScopeGuard([&] { program.InsideHandOvers({}, 0); });

    // Listens until every marker was heard, or the grace time after the last one ran out.
    ListenUntilHeard(
        ledger, written, [&] { program.HearInto(ledger); }, kGrace);
    cycle.stop();
    watch.Stop();
    // A read still under way is spoken when it ends.
    SpinUntil([&] { return !skypeDB.Busy(); }, std::chrono::seconds(15));
    Sleep(std::chrono::milliseconds(200));
    program.HearInto(ledger);

    finish = true;
    writer.join();
    if (!writerError.empty())
        std::printf("%s: writer: %s\n", qPrintable(name), writerError.c_str());
    std::printf(
        "%s: %d stops and starts (%d pressed inside a hand-over); not read at a Stop %d, "
        "written while stopped %d, synced history %d\n",
        qPrintable(name), shared.stops, handOverStops, shared.unreadAtStop, shared.whileStopped,
        shared.synced);
    return ledger.Report(name) && writerError.empty() && started;
}

}  // namespace

int SkypeSoak(const SoakOptions& options) {
    const bool rollback = RunJournal(options, false);
    const bool wal = RunJournal(options, true);
    return rollback && wal ? 0 : 1;
}

}  // namespace soak
