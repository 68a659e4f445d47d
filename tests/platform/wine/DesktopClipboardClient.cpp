// Another program of the desktop, for the Wine tests: an X client of its own that copies to
// and reads the CLIPBOARD selection as a user's editor would. One request a line on standard
// input, one answer a line on standard output:
//   set <text>  -> ok         copies text and stays the selection's owner
//   get         -> <text>     what the clipboard holds now
//   owns        -> 1 | 0      whether it still owns the selection
// A text is written as the bridge writes one ("=" and the bytes, see winebridge/Protocol.h).

#include <unistd.h>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <string>

#include "winebridge/Protocol.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QClipboard* board = QGuiApplication::clipboard();
    // Qt takes the selection with the time of the last X event it has seen, and the X server
    // ignores a take older than the selection's last change: an idle client must see a fresh
    // event first, as an editor sees the key press of its copy. A change of its own window's
    // title brings one.
    QWindow window;
    window.create();
    int freshened = 0;
    auto Freshen = [&] {
        window.setTitle(QString::number(++freshened));
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    };
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[65536];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QGuiApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::string answer = "error";
            if (line.rfind("set ", 0) == 0) {
                std::string utf8;
                bool absent = false;
                if (winebridge::DecodeText(line.substr(4), &utf8, &absent) && !absent) {
                    Freshen();
                    board->setText(QString::fromStdString(utf8));
                    answer = board->ownsClipboard() ? "ok" : "not-owner";
                }
            } else if (line == "get") {
                answer = winebridge::EncodeText(board->text().toStdString());
            } else if (line == "owns") {
                answer = board->ownsClipboard() ? "1" : "0";
            }
            std::printf("%s\n", answer.c_str());
            std::fflush(stdout);
        }
    });
    return app.exec();
}
