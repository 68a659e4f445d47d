// The Skype tab of the settings dialog with a real-sized account: 10,000 and 100,000 contacts,
// every other one silenced in SkypeContact.ini. Reports the time until the list shows the
// contacts when choosing the account, switching to another account and back, Restore, and OK
// (store the choice, read the reader's contacts again), against reading the contacts from
// main.db once, and the longest the window's thread is held meanwhile. With a main.db of
// about 200 MB (KOEMORI_BENCH_MAINDB_MB), choosing its account and OK may hold the window's
// thread 50 ms at most.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <string>

#include "LargeMainDb.h"
#include "MainDb.h"
#include "RunWithRatios.h"
#include "UiTicks.h"
#include "app/setup/SkypePage.h"
#include "platform/Environment.h"
#include "settings/Setup.h"
#include "sources/skype/SkypeDB.h"

namespace {

QTemporaryDir& Home() {
    static QTemporaryDir home;
    return home;
}

// The account "big<N>" with N contacts, made once; "small" with one.
QString Account(int contacts) {
    const QString name = QStringLiteral("big%1").arg(contacts);
    const QString path =
        Home().filePath(QStringLiteral(".Skype/") + name + QStringLiteral("/main.db"));
    if (QFile::exists(path)) return name;
    MainDb db(path);
    QString sql =
        QStringLiteral("insert into Contacts (is_permanent, skypename, displayname) values ");
    for (int i = 0; i < contacts; ++i) {
        if (i) sql += u',';
        // Every tenth contact has no display name.
        sql += QStringLiteral("(1, 'user%1', %2)")
                   .arg(i)
                   .arg(i % 10 == 9 ? QStringLiteral("NULL") : QStringLiteral("'User %1'").arg(i));
    }
    db.Exec(sql + u';');
    return name;
}

// Every other contact silenced, as SkypeContact.ini stores it.
void SilenceEveryOther(int contacts) {
    QByteArray ini = "[IsSpeak]\r\n";
    for (int i = 1; i < contacts; i += 2) ini += "user" + QByteArray::number(i) + "=0\r\n";
    QFile file(sources::skype::ContactFlagsFileName());
    if (file.open(QIODevice::WriteOnly)) file.write(ini);
}

int IndexOf(const app::setup::SkypePage& page, const QString& account) {
    return page.CbSkypeUsers->findText(account);
}

void BM_ReadContacts(benchmark::State& state) {
    const QString account = Account(static_cast<int>(state.range(0)));
    sources::skype::TSkypeDB db;
    db.SkypeDBPathTake(account);
    for (auto _ : state) {
        sources::skype::TContacts contacts;
        db.SkypeContactsGet(contacts);
        benchmark::DoNotOptimize(contacts);
    }
}

// The contacts the page reads on the reader's thread are shown.
void WaitShown(const app::setup::SkypePage& page) {
    while (page.ContactsReading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// What OK does with the Skype tab: the flags of the contacts shown stored by name, the
// reader's list given them and read again on its thread.
void Confirm(app::setup::SkypePage& page, sources::skype::TSkypeDB& db) {
    const sources::skype::TContacts shown = page.ContactsChosen();
    sources::skype::ContactFlagsSave(shown);
    app::setup::TakeFlagsByName(db.SkypeContacts, shown);
    QEventLoop loop;
    QObject::connect(&db, &sources::skype::TSkypeDB::ContactsReady, &loop, &QEventLoop::quit);
    db.SkypeContactsRead();
    loop.exec();
}

// step: 0 choose the account, 1 switch away and back, 2 Restore, 3 OK; each until the list
// shows the contacts. ui_block_ms: the longest the window's thread went without turning.
void BM_SkypeTab(benchmark::State& state) {
    const QString account = Account(static_cast<int>(state.range(0)));
    const QString small = Account(1);
    sources::skype::TSkypeDB db;
    app::setup::SkypePage page;
    page.SetSkypeDB(&db);
    page.resize(300, 400);
    page.show();
    settings::TIdSetup setup;
    settings::SetupDefault(setup);
    setup.SkypeUser = account;
    const int step = static_cast<int>(state.range(1));
    double blockMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        page.CbSkypeUsers->setCurrentIndex(step == 0 ? IndexOf(page, small)
                                                     : IndexOf(page, account));
        if (step == 2) page.CbSkypeUsers->setCurrentIndex(IndexOf(page, small));
        WaitShown(page);
        QApplication::processEvents();
        state.ResumeTiming();
        const benchsupport::TickGaps gaps = benchsupport::WatchTicks([&] {
            switch (step) {
                case 0:
                    page.CbSkypeUsers->setCurrentIndex(IndexOf(page, account));
                    break;
                case 1:
                    page.CbSkypeUsers->setCurrentIndex(IndexOf(page, small));
                    page.CbSkypeUsers->setCurrentIndex(IndexOf(page, account));
                    break;
                case 2:
                    page.SetupToControls(setup);
                    break;
                default:
                    Confirm(page, db);
                    break;
            }
            WaitShown(page);
            QApplication::processEvents();  // the list lays out and paints its rows
        });
        blockMs = std::max(blockMs, gaps.LongestMs());
    }
    state.counters["ui_block_ms"] = blockMs;
}

// The account of a long-used client, a main.db of about 200 MB: choosing it and OK, until the
// list and the reader hold its contacts. The window's thread must never be held long.
void BM_LargeAccount(benchmark::State& state) {
    const QString account = QStringLiteral("large");
    const QString path =
        Home().filePath(QStringLiteral(".Skype/") + account + QStringLiteral("/main.db"));
    sources::skype::TSkypeDB db;
    app::setup::SkypePage page;
    page.SetSkypeDB(&db);
    page.resize(300, 400);
    page.show();
    const int step = static_cast<int>(state.range(0));
    double blockMs = 0, idleMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        idleMs = std::max(idleMs, benchsupport::LongestIdleGapMs(300));
        page.CbSkypeUsers->setCurrentIndex(IndexOf(page, step == 0 ? Account(1) : account));
        WaitShown(page);
        state.ResumeTiming();
        const benchsupport::TickGaps gaps = benchsupport::WatchTicks([&] {
            if (step == 0) {
                page.CbSkypeUsers->setCurrentIndex(IndexOf(page, account));
            } else {
                Confirm(page, db);
            }
            WaitShown(page);
            QApplication::processEvents();
        });
        blockMs = std::max(blockMs, gaps.LongestMs());
    }
    state.counters["ui_block_ms"] = blockMs;
    state.counters["idle_gap_ms"] = idleMs;
    state.counters["file_mb"] = static_cast<double>(QFileInfo(path).size()) / 1048576.0;
}

class RatioReporter : public benchsupport::TimesReporter {
public:
    void PrintRatios() const {
        std::printf(
            "\nThe Skype tab, time until the list shows the contacts (every other contact "
            "silenced; ui_block_ms above: the longest the window's thread was held):\n");
        const char* steps[] = {"choose the account", "switch away and back", "Restore", "OK"};
        for (const char* n : {"10000", "100000"}) {
            const double read = RealMs(std::string("BM_ReadContacts/") + n);
            std::printf("  %6s contacts, reading main.db once %8.1f ms:\n", n, read);
            for (int s = 0; s < 4; ++s) {
                const double t = RealMs(std::string("BM_SkypeTab/") + n + "/" + std::to_string(s));
                std::printf("    %-22s %9.1f ms (%.1fx the read)\n", steps[s], t,
                            read > 0 ? t / read : 0.0);
            }
        }
        std::printf("  a main.db of about 200 MB: choose the account %.1f ms, OK %.1f ms\n",
                    RealMs("BM_LargeAccount/0"), RealMs("BM_LargeAccount/1"));
    }
};

}  // namespace

BENCHMARK(BM_ReadContacts)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeAccount)
    ->DenseRange(0, 1)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkypeTab)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2, 3}})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir program;
    platform::EnvironmentGuard system;
    system->ProgramFolder = program.path();
    system->AppDataPath = Home().path();
    Account(1);
    Account(10000);
    Account(100000);
    const QString large = Home().filePath(QStringLiteral(".Skype/large/main.db"));
    QDir().mkpath(QFileInfo(large).absolutePath());
    if (!benchsupport::MakeLargeMainDb(large, benchsupport::LargeMainDbMegabytes())) return 1;
    SilenceEveryOther(100000);
    return benchsupport::RunWithRatios<RatioReporter>(argc, argv);
}
