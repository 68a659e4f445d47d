#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <stdexcept>

#include "platform/WineWindowSystem.h"

namespace platform {

namespace {
QClipboard* Board() {
    QClipboard* board = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                            ? QGuiApplication::clipboard()
                            : nullptr;
    if (!board) throw std::runtime_error("The clipboard cannot be opened.");
    return board;
}
}  // namespace

void ClipboardSetText(const QString& text) {
    // A Windows program under Wine reads Wine's clipboard, which takes the desktop's over only
    // when Wine's clipboard thread gets round to it, and only while this program answers its
    // requests: a program told to paste at once could read the old text. Where a bridge is up
    // the text goes to Wine's clipboard directly, and Wine offers it to the desktop.
    QClipboard* board = Board();
    if (auto* wine = dynamic_cast<WineWindowSystem*>(&Windows())) {
        if (wine->SetClipboardText(text)) return;
    }
    board->setText(text);
}

QString ClipboardGetText() {
    QClipboard* board = Board();
    // What Wine holds is read from Wine itself: reading it through the desktop's clipboard as it
    // changes hands could return another request's answer.
    if (!board->ownsClipboard()) {
        if (auto* wine = dynamic_cast<WineWindowSystem*>(&Windows())) {
            if (const std::optional<QString> text = wine->ClipboardText()) return *text;
        }
    }
    return board->text();
}

}  // namespace platform
