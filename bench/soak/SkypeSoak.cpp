// Skype mode: a client writes main.db live (its connection kept open, each message committed
// as it comes, often several in one second, now and then a commit that holds the write lock
// for 1.5 s) while the real WatchControl polls it every second and speaks through
// Bouyomi-chan. Run once with a rollback journal and once in WAL mode, where the client never
// checkpoints until the run is over: every marker must be spoken once, in order, before it.
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cstdio>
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
// How long the run waits for the last markers once everything is written.
constexpr auto kGrace = std::chrono::seconds(30);

void Sleep(std::chrono::milliseconds time) {
    std::this_thread::sleep_for(time);
}

bool RunJournal(const SoakOptions& options, bool wal) {
    const QString name = wal ? QStringLiteral("skype WAL") : QStringLiteral("skype rollback");
    SoakProgram program;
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
    const QString failure = watch.Start();
    if (!failure.isEmpty()) {
        std::printf("%s: cannot start: %s\n", qPrintable(name), qPrintable(failure));
        return false;
    }
    // Rows of the second the reader started in count as read already, as rows from before
    // the start would: the client writes from the next second on.
    const qint64 startSecond = skypeDB.LastTimestamp();

    Ledger ledger;
    std::atomic<bool> written{false};
    std::atomic<bool> finish{false};
    std::string writerError;
    std::thread writer([&] {
        try {
            LiveWriter client(path);
            while (QDateTime::currentSecsSinceEpoch() <= startSecond) {
                Sleep(std::chrono::milliseconds(20));
            }
            for (int i = 0; i < options.Messages; ++i) {
                const QString marker = Marker(i);
                const QString body = marker + QStringLiteral(" hello");
                ledger.Expect(marker);
                const qint64 now = QDateTime::currentSecsSinceEpoch();
                if (i % kHeldEvery == kHeldEvery / 2) {
                    client.AddMessageHeld(QStringLiteral("alice"), body, now, kHeldMs);
                } else {
                    client.AddMessage(QStringLiteral("alice"), body, now);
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

    // Listens until every marker was heard, or the grace time after the last one ran out.
    ListenUntilHeard(
        ledger, written, [&] { program.HearInto(ledger); }, kGrace);
    watch.Stop();
    // A read still under way is spoken when it ends.
    const Clock::time_point readEnd = Clock::now() + std::chrono::seconds(15);
    while (skypeDB.Busy() && Clock::now() < readEnd) {
        QEventLoop wait;
        QTimer::singleShot(20, &wait, &QEventLoop::quit);
        wait.exec();
    }
    Sleep(std::chrono::milliseconds(200));
    program.HearInto(ledger);

    finish = true;
    writer.join();
    if (!writerError.empty())
        std::printf("%s: writer: %s\n", qPrintable(name), writerError.c_str());
    return ledger.Report(name) && writerError.empty();
}

}  // namespace

int SkypeSoak(const SoakOptions& options) {
    const bool rollback = RunJournal(options, false);
    const bool wal = RunJournal(options, true);
    return rollback && wal ? 0 : 1;
}

}  // namespace soak
