#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Folders.h"
#include "platform/WindowSystem.h"

namespace platform {

// The windows of Windows programs running under Wine. Each Wine prefix is a desktop of its own;
// in each one searched a bridge program of ours (a Windows console program) runs under Wine,
// started at the first lookup there and kept running, and answers the four window calls and the
// clipboard's over a pipe (see winebridge/Protocol.h). A call that searches several prefixes asks
// them all at once, and every call waits at most the time-out in all: a bridge that is slow to
// start, hangs or dies, or a Wine that is missing, gives "no window", never a frozen window. A
// bridge that failed is started again at a use after the retry pause.
//
// A handle carries the prefix's place in the search order in its upper 32 bits and the
// window's handle in that prefix (which Windows keeps within 32 bits) in the lower ones.
class WineWindowSystem final : public QObject, public WindowSystem {
    Q_OBJECT

public:
    struct Setup {
        QStringList prefixes;     // searched in this order; more can be added later
        QString wine;             // the Wine loader; empty when Wine is not installed
        QString bridge64;         // the bridge for 64-bit (WoW64) prefixes
        QString bridge32;         // the bridge for prefixes made with WINEARCH=win32
        int timeoutMs = 1000;     // the longest a call may hold the caller, all prefixes in all
        int retryAfterMs = 3000;  // no new start of a failed bridge before this has passed
        // Search the default prefix too ($WINEPREFIX, else ~/.wine), after those named before
        // the first lookup.
        bool searchDefaultPrefix = false;
    };

    explicit WineWindowSystem(Setup setup);
    ~WineWindowSystem() override;

    // The program's own set-up: Wine from PATH, the bridges beside the program or in its
    // installed lib folder, the default prefix, a one-second time-out.
    static Setup DefaultSetup();

    // Adds the prefix that a Windows program belongs to: for a Wine menu entry the WINEPREFIX of
    // its Exec line (else the default prefix), with the Wine loader it names, for a file below a
    // prefix's drive_c that prefix.
    void AddProgram(const QString& menuEntryOrProgramFile);
    // loader: the Wine loader to run the prefix's bridge with; empty for the set-up's.
    void AddPrefix(const QString& prefix, const QString& loader = QString());
    QStringList Prefixes() const;

    // Whether the bridge of some prefix is up: then Wine's clipboard is reached through it.
    bool BridgeUp() const;
    // Puts text on the clipboard of every prefix whose bridge is up, before it returns, a text
    // of any length up to winebridge::kMaxClipboardText bytes whole; false when it got onto
    // none. Wine then offers it to the desktop as its clipboard.
    bool SetClipboardText(const QString& text);
    // Puts saved on the clipboard of every prefix where SetClipboardText last put placed, but
    // only where nobody has changed that clipboard since: the bridge checks and sets under one
    // hold of the clipboard, so a copy made in between is never overwritten. True when saved
    // is back on some.
    bool RestoreClipboardText(const QString& placed, const QString& saved);
    // The text on the clipboard of the first prefix whose bridge is up, within the time-out;
    // nullopt when none could be read (an empty text when the clipboard holds no text).
    std::optional<QString> ClipboardText();

    // Ends every bridge (they end by themselves when their input closes).
    void StopBridges();

    WindowHandle FindWindow(const std::optional<QString>& className,
                            const std::optional<QString>& caption) override;
    WindowHandle FindWindowEx(WindowHandle parent, WindowHandle childAfter,
                              const std::optional<QString>& className,
                              const std::optional<QString>& caption) override;
    bool GetWindowRect(WindowHandle window, WindowRect* rect) override;
    bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam) override;

signals:
    // Why windows cannot be reached, in one line for the user; each text is told once.
    void Notice(const QString& text);

private:
    class Bridge;
    struct Request {
        std::size_t slot;
        QByteArray line;
    };
    // Takes the fields after "ok" of one prefix's answer; true when it is the one wanted.
    using Take = std::function<bool(std::size_t slot, const QList<QByteArray>& fields)>;

    // Sends every request at once, then hands the answers to take in the requests' order,
    // all within one time-out, until take wants one (true then).
    bool AskInOrder(const std::vector<Request>& requests, const Take& take);
    // The answer's fields after "ok"; nullopt when the prefix cannot be asked.
    std::optional<QList<QByteArray>> Ask(std::size_t slot, const QByteArray& request);
    // The first window an answer names, in the requests' order; 0 when none does.
    WindowHandle FirstWindow(const std::vector<Request>& requests);
    void Tell(const QString& text);
    void EnsureDefaultPrefix();

    Setup setup_;
    std::vector<std::unique_ptr<Bridge>> bridges_;  // one per prefix, in search order
    QSet<QString> told_;
    QSet<QString> programsSeen_;
    bool defaultAdded_ = false;
};

// What a command line runs under Wine.
struct WineCommand {
    std::optional<QString> prefix;  // the WINEPREFIX it sets; nullopt: none (the default prefix)
    QString loader;                 // the Wine loader it names; empty: the wine on PATH
};

// Reads a command line (its words) as env(1) and the shell would: env's options and its
// NAME=VALUE words up to the command, the last WINEPREFIX winning; a WINEPREFIX= after the
// command is an argument to the program. sh -c "..." counts only as one simple command (no
// expansions, no second command), read again with its leading assignments. A leading ~ is the
// home folder. nullopt for what is not read here: unknown env options, other shell forms, a
// prefix that is not an absolute path (Wine refuses those).
std::optional<WineCommand> CommandLineWine(const QStringList& words);

// The same for the Exec line of a Wine menu entry; nullopt too when it cannot be read.
std::optional<WineCommand> MenuEntryWine(const QString& desktopEntry);

// The prefix a Wine menu entry starts its program in: the WINEPREFIX its Exec line sets;
// nullopt when it sets none or the entry cannot be read.
std::optional<QString> MenuEntryPrefix(const QString& desktopEntry);

// The prefix that holds a file below its drive_c (or dosdevices); nullopt when none does.
std::optional<QString> PrefixAbove(const QString& file);

// Whether a prefix was made for 32-bit Windows only (WINEARCH=win32), by its system.reg.
bool IsWin32Prefix(const QString& prefix);

// The Wine window system the program uses by default.
WineWindowSystem& WineWindows();

// Tells the window layer where a program whose windows will be looked for is installed: its
// menu entry or its program file. Under Wine this names the prefix to search.
void NoteWindowsProgram(const QString& menuEntryOrProgramFile);

}  // namespace platform
