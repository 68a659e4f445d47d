#include "platform/Clipboard.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <stdexcept>

#include "platform/DesktopClipboardHolder.h"
#include "platform/Wait.h"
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

// Wine's clipboard when a bridge reaches it, else none.
WineWindowSystem* WineClipboard() {
    auto* wine = dynamic_cast<WineWindowSystem*>(&Windows());
    return wine && wine->BridgeUp() ? wine : nullptr;
}

// The longest a change to Wine's clipboard waits for Wine to offer it to the desktop, and how
// often it looks meanwhile.
constexpr int kWineTakeMs = 2000;
constexpr int kWineTakePollMs = 5;

// Wine offers the desktop what its clipboard holds by taking the desktop's clipboard, but only
// when its clipboard thread gets round to the change, on a busy machine after the hand-over
// has returned, and that late take wins over a copy the user made in the meantime: the X server
// refuses a copy stamped (by its key press) before the take, and a copy made just before the
// take is taken away. So a change waits until Wine holds the desktop's clipboard through a
// window other than the one that held it before, or someone else copied there since. A desktop
// whose clipboard Wine does not reach costs the bounded wait, nothing more.
void AwaitWineTake(const DesktopClipboardOwner& before) {
    using enum DesktopClipboardHolder;
    if (before.holder == Unknown) return;
    const QDeadlineTimer deadline(kWineTakeMs);
    for (;;) {
        const DesktopClipboardOwner now = DesktopClipboardOwnerNow();
        if (now.holder == Unknown) return;
        if ((now.holder == Wine || now.holder == Other) && now.window != before.window) return;
        if (deadline.hasExpired()) return;
        WaitMs(kWineTakePollMs);
    }
}
}  // namespace

bool ClipboardSetText(const QString& text) {
    // A Windows program under Wine reads Wine's clipboard, which takes the desktop's over only
    // when Wine's clipboard thread gets round to it, and only while this program answers its
    // requests: a program told to paste at once could read the old text. Where a bridge is up
    // the text goes to Wine's clipboard directly, and Wine offers it to the desktop.
    QClipboard* board = Board();
    if (WineWindowSystem* wine = WineClipboard()) {
        const DesktopClipboardOwner before = DesktopClipboardOwnerNow();
        if (!wine->SetClipboardText(text)) return false;
        // Until Wine has taken the desktop's clipboard for the text, a desktop program that
        // still holds it would count as a copy made since, and keep the text from coming back.
        AwaitWineTake(before);
        return true;
    }
    board->setText(text);
    return true;
}

std::optional<QString> ClipboardReadText() {
    QClipboard* board = Board();
    // What this program itself put on the desktop's clipboard is read without asking anyone.
    if (board->ownsClipboard()) return board->text();
    if (auto* wine = dynamic_cast<WineWindowSystem*>(&Windows())) {
        // What Wine holds is read from Wine itself: reading it through the desktop's clipboard
        // as it changes hands could return another request's answer, and waits up to 5 s for
        // an owner that does not answer (Wine's, while its clipboard is held). Without a
        // bridge nothing is read; no hand-over to a Windows program happens then either.
        if (!wine->BridgeUp()) return std::nullopt;
        return wine->ClipboardText();
    }
    return board->text();
}

QString ClipboardGetText() {
    return ClipboardReadText().value_or(QString());
}

bool ClipboardRestoreText(const QString& placed, const QString& saved) {
    if (WineWindowSystem* wine = WineClipboard()) {
        // A copy made on the desktop reaches Wine's clipboard only when Wine's clipboard thread
        // gets round to it, seconds later on a busy machine: until then Wine's clipboard still
        // holds placed, and saved put back there would be offered to the desktop over the
        // copy. A desktop program other than Wine holding the clipboard has copied since Wine
        // took placed over, and keeps its copy.
        const DesktopClipboardOwner before = DesktopClipboardOwnerNow();
        if (before.holder == DesktopClipboardHolder::Other) return false;
        // Someone who copied under Wine, or a desktop copy Wine has taken over, changed Wine's
        // clipboard: the bridge looks and sets under one hold of it, so that a copy made
        // between a look and a set here is not overwritten.
        if (!wine->RestoreClipboardText(placed, saved)) return false;
        AwaitWineTake(before);
        return true;
    }
    // Another program that copied in the meantime owns the clipboard now: what it holds is no
    // longer the text put there, or cannot be read, and is left alone. Putting saved back then
    // would take the user's copy away.
    const std::optional<QString> now = ClipboardReadText();
    if (now != placed) return false;
    return ClipboardSetText(saved);
}

}  // namespace platform
