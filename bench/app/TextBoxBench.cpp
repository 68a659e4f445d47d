// The main window's text box with one huge line: the time the window is blocked by pasting a
// line of N characters (no blanks, the worst case for wrapping) and by the Enter that ends
// and speaks it; also a megabyte of 80-character lines. Prints the ratio of the largest line
// to the smallest at the end, which should follow the line's length (or less), not its square.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <map>
#include <memory>

#include "app/Application.h"
#include "app/FrmMain.h"
#include "platform/Environment.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "settings/Setup.h"
#include "speech/Speech.h"
#include "speech/bouyomi/Bouyomi.h"

namespace {

std::map<int, double>& Blocked() {
    static std::map<int, double> blocked;
    return blocked;
}

// Lays out and paints what the window would show next.
void Settle(QWidget* window) {
    QApplication::processEvents();
    window->repaint();
    QApplication::processEvents();
}

// state.range(1) > 0: a line break every that many characters.
void BM_PasteAndEnter(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    const int lineLength = static_cast<int>(state.range(1));
    QString line(length, u'a');
    for (int i = 0; i < length; ++i) {
        line[i] = lineLength > 0 && i % lineLength == lineLength - 1 ? QChar(u'\n')
                                                                     : QChar(u'a' + i % 26);
    }
    double paste = 0;
    double enter = 0;
    for (auto _ : state) {
        state.PauseTiming();
        app::TFrmMain window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) state.SkipWithError("window not shown");
        window.Memo1->setFocus();
        QApplication::clipboard()->setText(line);
        Settle(&window);
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        window.Memo1->paste();
        Settle(&window);
        paste += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        QTest::keyClick(window.Memo1, Qt::Key_Return);
        Settle(&window);
        enter += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["paste_ms"] = paste / n;
    state.counters["enter_ms"] = enter / n;
    if (lineLength == 0) Blocked()[length] = (paste + enter) / n;
}
BENCHMARK(BM_PasteAndEnter)
    ->Args({16 << 10, 0})
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 80})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir folder;
    platform::EnvironmentGuard system;
    system->ProgramFolder = folder.path();
    // Bouyomi-chan on a port where nobody listens: the typed line is refused at once, so only
    // the window's own work is measured.
    system->Locale = QStringLiteral("ja_JP.UTF-8");
    app::UnitsInit();
    system->BouyomiEndpoint = platform::Endpoint{QStringLiteral("127.0.0.1"), 1};
    for (size_t i = 0; i < speech::SpeechItems.size(); ++i) {
        if (speech::SpeechItems[i].SPType == speech::TSpeechType::stBouyomi) {
            QFile ini(folder.filePath(QStringLiteral("Setup.ini")));
            if (ini.open(QIODevice::WriteOnly)) {
                ini.write("[Device]\r\nIndex=" + QByteArray::number(static_cast<int>(i)) + "\r\n");
            }
        }
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto& blocked = Blocked();
    if (blocked.size() >= 2) {
        const auto small = blocked.begin();
        const auto large = std::prev(blocked.end());
        std::printf(
            "blocked by a %d-character line: %.0f ms; by a %d-character line: %.0f ms; "
            "ratio %.1f for %.0f times the length\n",
            large->first, large->second, small->first, small->second, large->second / small->second,
            static_cast<double>(large->first) / small->first);
    }
    app::UnitsDone();
    return 0;
}
