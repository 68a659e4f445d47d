#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <stdexcept>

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
    Board()->setText(text);
}

QString ClipboardGetText() {
    return Board()->text();
}

}  // namespace platform
