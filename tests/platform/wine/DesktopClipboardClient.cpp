// Another program of the desktop, for the Wine tests: an X client of its own that copies to
// and reads the CLIPBOARD selection as a user's editor would. One request a line on standard
// input, one answer a line on standard output:
//   set <text>  -> ok         copies text and stays the selection's owner
//   press       -> ok         a user's key press: the time the copy made with it carries.
//                             The client then handles nothing (no X event either) until the
//                             next line, which must be the copy, as a busy editor does.
//   copy <text> -> ok         (only right after press) copies text with the press's time
//   get         -> <text>     what the clipboard holds now
//   owns        -> 1 | 0      whether it owns the selection, as the X server says
// A text is written as the bridge writes one ("=" and the bytes, see winebridge/Protocol.h).

#include <unistd.h>
#include <xcb/xcb.h>

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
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
    // Whether the X server names a window of this client as the selection's owner: Qt counts a
    // copy the server refused as its own.
    auto Owns = [] {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = x11->connection();
        static constexpr char kClipboard[] = "CLIPBOARD";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, sizeof kClipboard - 1, kClipboard), nullptr);
        if (!atom) return false;
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        std::free(atom);
        if (!owner) return false;
        const xcb_setup_t* setup = xcb_get_setup(c);
        const bool mine = owner->owner != XCB_NONE &&
                          (owner->owner & ~setup->resource_id_mask) == setup->resource_id_base;
        std::free(owner);
        return mine;
    };
    auto Copy = [&](const std::string& field) {
        std::string utf8;
        bool absent = false;
        if (!winebridge::DecodeText(field, &utf8, &absent) || absent) return false;
        board->setText(QString::fromStdString(utf8));
        return true;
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
                Freshen();
                if (Copy(line.substr(4))) answer = Owns() ? "ok" : "not-owner";
            } else if (line == "press") {
                Freshen();
                std::printf("ok\n");
                std::fflush(stdout);
                // Qt copies with the time of the last X event it handled: none is handled
                // until the copy, whatever other programs do meanwhile.
                while ((end = pending.find('\n')) == std::string::npos) {
                    const ssize_t more = ::read(STDIN_FILENO, buffer, sizeof buffer);
                    if (more <= 0) break;
                    pending.append(buffer, static_cast<std::size_t>(more));
                }
                if (end == std::string::npos) continue;
                const std::string copy = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (copy.rfind("copy ", 0) == 0 && Copy(copy.substr(5))) answer = "ok";
            } else if (line == "get") {
                answer = winebridge::EncodeText(board->text().toStdString());
            } else if (line == "owns") {
                answer = Owns() ? "1" : "0";
            }
            std::printf("%s\n", answer.c_str());
            std::fflush(stdout);
        }
    });
    return app.exec();
}
