// The Skype tab of the settings dialog with a real-sized account: 10,000 and 100,000 contacts,
// every other one silenced in SkypeContact.ini. Reports the time the window's thread spends to
// choose the account (read and fill), to switch to another account and back, to Restore, and
// to confirm with OK (read the contacts again, take the choice, store the flags), against
// reading the contacts from main.db once.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "MainDb.h"
#include "RunWithRatios.h"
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

// step: 0 choose the account, 1 switch away and back, 2 Restore, 3 OK.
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
    for (auto _ : state) {
        state.PauseTiming();
        page.CbSkypeUsers->setCurrentIndex(step == 0 ? IndexOf(page, small)
                                                     : IndexOf(page, account));
        if (step == 2) page.CbSkypeUsers->setCurrentIndex(IndexOf(page, small));
        QApplication::processEvents();
        state.ResumeTiming();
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
                // As OK does: the contacts read again, the choice taken, the flags stored.
                db.SkypeContactsGet(db.SkypeContacts);
                page.ContactFlagsFromList(db.SkypeContacts);
                db.ContactFlagsSave();
                break;
        }
        QApplication::processEvents();  // the list lays out and paints its rows
    }
}

class RatioReporter : public benchsupport::TimesReporter {
public:
    void PrintRatios() const {
        std::printf(
            "\nThe Skype tab, time on the window's thread (every other contact silenced):\n");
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
    }
};

}  // namespace

BENCHMARK(BM_ReadContacts)
    ->Arg(10000)
    ->Arg(100000)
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
    SilenceEveryOther(100000);
    return benchsupport::RunWithRatios<RatioReporter>(argc, argv);
}
