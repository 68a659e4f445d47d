#pragma once

// What the Wine tests run on: a private X display (Xvfb) and a Wine prefix, and the stand-in
// Windows programs started in it.
//
// Making a prefix takes about 9 s, so one prefix in the build tree serves a whole test run:
// CTest makes it afresh once (the test wine_prefix, a fixture of the others, which runs this
// binary with --make-prefix), and a binary started by hand makes it when it is missing. Every
// test process has its own display and ends every Wine process of the prefix (wineserver -k)
// when it ends, so the tests that use the prefix take it in turns (a CTest resource lock).

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/WineWindowSystem.h"

namespace testsupport {

class WineSession {
public:
    // Starts the display and readies the prefix for this process; call before the
    // application object exists (Qt connects to the display then). Returns why the Wine tests
    // cannot run here, empty when they can.
    static QString Begin(bool freshPrefix = false);
    // Ends every Wine process of the prefix and the display.
    static void End();
    // Empty when the session is there; else why not (for the tests' skip message).
    static QString Unavailable();

    static QString Prefix();
    static QString Display();
    // Wine's loader, found on PATH.
    static QString Wine();
    // The environment every Wine process of the tests gets.
    static QProcessEnvironment Environment();

    // Ends every Wine process of the prefix (the wineserver and Wine's services with them).
    static void StopWine();
    // The Wine processes of the prefix (run for this session's display) whose command line
    // holds program, such as "explorer.exe" (Wine's desktop process, which also owns the
    // desktop's clipboard on Wine's behalf) or "koemori-bridge64.exe".
    static QList<qint64> WineProcesses(const QString& program);

    // Makes the prefix if it is not there yet, or afresh (several processes may ask at once).
    static QString MakePrefix(bool afresh = false);

    // A Wine window system for the session: its prefix, its Wine and the bridges built here.
    static platform::WineWindowSystem::Setup WindowSystemSetup();
};

// A stand-in Windows program (StandIn.cpp) under Wine, with its message record.
class StandIn {
public:
    // Starts it and waits until its windows exist; Started() tells whether they did.
    StandIn(const QString& layout, const QStringList& arguments = {});
    ~StandIn();

    bool Started() const { return started_; }
    // The record's lines so far, "ready" left out.
    QStringList Lines() const;
    // Waits (bounded) until the record has at least count lines.
    bool WaitForLines(int count, int ms = 10000) const;
    // Waits (bounded) until the program has ended.
    bool WaitForExit(int ms = 10000);

private:
    QString log_;
    std::unique_ptr<QProcess> process_;
    bool started_ = false;
};

// Another program of the desktop (DesktopClipboardClient.cpp), an X client on the session's
// display that copies to the clipboard and reads it as a user's editor would.
class DesktopClipboard {
public:
    DesktopClipboard();
    ~DesktopClipboard();
    bool Started() const { return started_; }
    // Copies text; it stays the clipboard's owner until another program copies.
    bool Copy(const QString& text);
    // A user's key press, and the copy made with it afterwards, however late (an editor that
    // gets its turn only after other programs have had theirs): the copy carries the press's
    // time. CopyAsPressed tells whether the client answered, not whether the X server took it.
    bool Press();
    bool CopyAsPressed(const QString& text);
    // What the desktop's clipboard holds; nullopt when the client did not answer.
    std::optional<QString> Text();
    // Whether its copy is still the clipboard's, as the X server says.
    bool Owns();

private:
    std::optional<QByteArray> Ask(const QByteArray& request);
    QProcess process_;
    bool started_ = false;
};

// How Wine's clipboard stands, told by a Windows program (ClipboardWatch.cpp) that never opens
// it: a program that opens the clipboard as Wine's clipboard thread takes a desktop copy over
// makes Wine drop that copy, so a take-over is waited for with this and read only afterwards.
class WineClipboardWatch {
public:
    WineClipboardWatch();
    ~WineClipboardWatch();
    bool Started() const { return started_; }
    // The clipboard's sequence number; nullopt when the program did not answer.
    std::optional<quint32> Sequence();
    // Waits (bounded) until Wine has taken a desktop copy over after the clipboard had sequence
    // number since, and nothing has changed the clipboard since that take-over.
    bool WaitForTakeOver(quint32 since, int ms = 10000);

private:
    struct State {
        quint32 sequence = 0;
        bool fromDesktop = false;
    };
    std::optional<State> Ask();
    QProcess process_;
    bool started_ = false;
};

}  // namespace testsupport
