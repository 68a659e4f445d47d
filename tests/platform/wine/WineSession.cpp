#include "WineSession.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "winebridge/Protocol.h"

namespace testsupport {

namespace {

// unavailable starts out non-empty, so the tests skip until Begin has succeeded; display stays
// empty until an Xvfb is running.
struct State {
    QString unavailable = QStringLiteral("the Wine session was not begun");
    std::unique_ptr<QProcess> xvfb;
    QString display;
};

// A function-local static, so the state is built on first use from any of the functions below.
State& S() {
    static State state;
    return state;
}

// Polls cond every 20 ms until it holds or ms have passed. The event loop runs meanwhile: Wine
// asks for the clipboard that the tests set, and this program must answer.
template <typename Cond>
bool Within(int ms, Cond cond) {
    // The condition is checked before the deadline, so a condition that already holds returns true
    // at once, even when ms is 0.
    const QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired()) return false;
        // Events are processed only when an application object exists, because Begin runs before
        // there is one.
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

QString StartDisplay() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) return QStringLiteral("Xvfb is not installed");
    // A display number nobody uses: no lock file and no socket, and Xvfb must keep running.
    const int first = 100 + static_cast<int>(::getpid() % 400);
    // The first number tried comes from the process id: pid 12345 gives 12345 % 400 = 345, so
    // displays :445 to :484 are tried. This keeps parallel test processes apart.
    for (int n = first; n < first + 40; ++n) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) {
            continue;
        }
        auto process = std::make_unique<QProcess>();
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(xvfb, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        // A process that fails to start is dropped with its unique_ptr, and the next number is
        // tried.
        if (!process->waitForStarted(5000)) continue;
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        // The wait ends when the socket appears or when Xvfb exits, for example because it lost a
        // race for the display number.
        const bool up = Within(10000, [&] {
            return QFileInfo::exists(socket) || process->state() == QProcess::NotRunning;
        });
        // Xvfb must still be running once the socket is there; only then do the process and the
        // display name go into the shared state.
        if (up && process->state() == QProcess::Running) {
            S().xvfb = std::move(process);
            S().display = QStringLiteral(":%1").arg(n);
            return QString();
        }
        // A failed Xvfb is killed before the next number is tried, so it cannot hold on to its
        // display.
        process->kill();
        process->waitForFinished(2000);
    }
    return QStringLiteral("no free X display for Xvfb");
}

// Returns true only for a normal exit within ms; the exit code is not looked at. A program still
// running at the deadline is killed and counts as a failure.
bool Run(const QString& program, const QStringList& arguments, int ms) {
    QProcess p;
    p.setProcessEnvironment(WineSession::Environment());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, arguments);
    if (!p.waitForStarted(5000)) return false;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(2000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit;
}

}  // namespace

QString WineSession::Prefix() {
    return QStringLiteral(KOEMORI_TEST_WINE_PREFIX);
}

QString WineSession::Display() {
    return S().display;
}

QString WineSession::Wine() {
    return QStandardPaths::findExecutable(QStringLiteral("wine"));
}

QProcessEnvironment WineSession::Environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), Prefix());
    // DISPLAY is set only once StartDisplay has succeeded; before that, the caller's own DISPLAY
    // passes through.
    if (!S().display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), S().display);
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No offer to download Mono or Gecko: this machine has no network for it.
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    // WINEARCH is removed, so whatever the caller's shell sets does not reach Wine.
    env.remove(QStringLiteral("WINEARCH"));
    return env;
}

QString WineSession::MakePrefix(bool afresh) {
    const QString prefix = Prefix();
    // The parent folder is made first, because the lock file lies beside the prefix.
    QDir().mkpath(QFileInfo(prefix).absolutePath());
    const QByteArray lockPath = QFile::encodeName(prefix + QStringLiteral(".lock"));
    const int lock = ::open(lockPath.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0) return QStringLiteral("cannot open %1").arg(QString::fromLocal8Bit(lockPath));
    // The non-blocking lock is polled for up to 180 s, so a process that is building the prefix
    // can finish while this one waits. Closing the descriptor below releases the lock.
    const bool locked = Within(180000, [&] { return ::flock(lock, LOCK_EX | LOCK_NB) == 0; });
    QString failure;
    const QString registry = prefix + QStringLiteral("/system.reg");
    if (!locked) {
        failure = QStringLiteral("another test run holds the prefix");
    } else if (afresh || !QFileInfo::exists(registry)) {
        // A running wineserver is ended before the prefix is removed, so it cannot keep using or
        // rewriting the folder.
        if (QFileInfo::exists(registry)) {
            Run(QStandardPaths::findExecutable(QStringLiteral("wineserver")),
                {QStringLiteral("-k")}, 20000);
        }
        QDir(prefix).removeRecursively();
        // wineboot returns before the registry is on disk: the server writes it as it ends.
        const QString wineboot = QStandardPaths::findExecutable(QStringLiteral("wineboot"));
        const QString wineserver = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
        // wineserver -w waits until the server has ended, and only then is system.reg on disk. The
        // file's existence is the last check that the prefix is complete.
        if (!Run(wineboot, {QStringLiteral("-i")}, 120000) ||
            !Run(wineserver, {QStringLiteral("-w")}, 60000) || !QFileInfo::exists(registry)) {
            failure = QStringLiteral("wineboot could not make the prefix %1").arg(prefix);
        }
    }
    ::close(lock);
    // The result is empty on success, or tells why the prefix could not be made.
    return failure;
}

QString WineSession::Begin(bool freshPrefix) {
    State& s = S();
    if (!QFileInfo(QStringLiteral(KOEMORI_TEST_STANDIN)).isFile()) {
        s.unavailable =
            QStringLiteral("the MinGW-w64 cross compiler is not installed (no stand-in programs)");
        return s.unavailable;
    }
    if (Wine().isEmpty()) {
        s.unavailable = QStringLiteral("Wine is not installed");
        return s.unavailable;
    }
    s.unavailable = StartDisplay();
    if (!s.unavailable.isEmpty()) return s.unavailable;
    // DISPLAY goes into this process's own environment before MakePrefix runs, so the application
    // created later connects to this display.
    qputenv("DISPLAY", s.display.toLocal8Bit());
    s.unavailable = MakePrefix(freshPrefix);
    return s.unavailable;
}

// Scans the numeric entries of /proc. Processes whose cmdline or environ cannot be read are
// skipped. The program is matched as a substring of the command line, while the WINEPREFIX and
// DISPLAY entries must match exactly, so processes of other sessions' displays are excluded.
QList<qint64> WineSession::WineProcesses(const QString& program) {
    QList<qint64> found;
    const QByteArray prefix = "WINEPREFIX=" + Prefix().toLocal8Bit();
    const QByteArray display = "DISPLAY=" + Display().toLocal8Bit();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly)) continue;
        if (!cmdline.readAll().contains(program.toLocal8Bit())) continue;
        const QList<QByteArray> variables = environ.readAll().split('\0');
        if (variables.contains(prefix) && variables.contains(display)) found << pid;
    }
    return found;
}

void WineSession::StopWine() {
    Run(QStandardPaths::findExecutable(QStringLiteral("wineserver")), {QStringLiteral("-k")},
        20000);
}

void WineSession::End() {
    State& s = S();
    if (s.xvfb) {
        // wineserver -k runs only when the prefix has a registry, so no Wine work is started on a
        // prefix that was never made.
        if (QFileInfo::exists(Prefix() + QStringLiteral("/system.reg"))) {
            Run(QStandardPaths::findExecutable(QStringLiteral("wineserver")),
                {QStringLiteral("-k")}, 20000);
        }
        // Xvfb is asked to end first and killed only if it is still there after 5 s.
        s.xvfb->terminate();
        if (!s.xvfb->waitForFinished(5000)) {
            s.xvfb->kill();
            s.xvfb->waitForFinished(2000);
        }
        s.xvfb.reset();
    }
    // Tests that run after End skip, with this reason.
    s.unavailable = QStringLiteral("the Wine session has ended");
}

QString WineSession::Unavailable() {
    return S().unavailable;
}

StandIn::StandIn(const QString& layout, const QStringList& arguments) {
    static int count = 0;
    log_ = QDir::tempPath() +
           QStringLiteral("/koemori-standin-%1-%2.log").arg(::getpid()).arg(++count);
    QFile::remove(log_);
    // Wine's Z: drive maps the host's root, so /tmp/a.log becomes Z:\tmp\a.log.
    QString windowsLog = QStringLiteral("Z:") + log_;
    windowsLog.replace(u'/', u'\\');
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(WineSession::Environment());
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(QProcess::nullDevice());
    process_->start(
        WineSession::Wine(),
        QStringList{QStringLiteral(KOEMORI_TEST_STANDIN), windowsLog, layout} + arguments);
    // The first Wine program of a test also brings up the prefix's own services.
    started_ = process_->waitForStarted(5000) &&
               Within(60000,
                      [&] {
                          // Started means the log holds "ready" and the process is still running;
                          // a process that exits early ends the wait, but Started is then false.
                          QFile f(log_);
                          return (f.open(QIODevice::ReadOnly) && f.readAll().contains("ready\n")) ||
                                 process_->state() == QProcess::NotRunning;
                      }) &&
               process_->state() == QProcess::Running;
}

StandIn::~StandIn() {
    // The process is killed only while it still runs, and the log is removed in every case.
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    QFile::remove(log_);
}

QStringList StandIn::Lines() const {
    QFile f(log_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // The log is read afresh on every call; empty parts, such as the one after the last newline,
    // are dropped.
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    lines.removeAll(QStringLiteral("ready"));
    return lines;
}

bool StandIn::WaitForLines(int count, int ms) const {
    return Within(ms, [&] { return Lines().size() >= count; });
}

bool StandIn::WaitForExit(int ms) {
    return Within(ms, [&] {
        // waitForFinished(0) lets QProcess notice the exit even when no event loop is running.
        process_->waitForFinished(0);
        return process_->state() == QProcess::NotRunning;
    });
}

platform::WineWindowSystem::Setup WineSession::WindowSystemSetup() {
    platform::WineWindowSystem::Setup s;
    s.prefixes = {Prefix()};
    s.wine = Wine();
    s.bridge64 = QStringLiteral(KOEMORI_BRIDGE64_PATH);
    s.bridge32 = QStringLiteral(KOEMORI_BRIDGE32_PATH);
    return s;
}

DesktopClipboard::DesktopClipboard() {
    process_.setProcessEnvironment(WineSession::Environment());
    process_.start(QStringLiteral(KOEMORI_TEST_CLIPBOARD_CLIENT), {});
    // Started also needs an answer to "owns", which proves that the client reads requests and
    // writes replies.
    started_ = process_.waitForStarted(10000) && Ask("owns").has_value();
}

DesktopClipboard::~DesktopClipboard() {
    // Closing the client's input is its cue to end; it is killed only if it does not end within 5
    // s.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::optional<QByteArray> DesktopClipboard::Ask(const QByteArray& request) {
    process_.write(request + '\n');
    // Reading a clipboard whose owner does not answer takes Qt up to 5 s.
    QDeadlineTimer deadline(20000);
    // Gives up with nullopt when the client dies or when 20 s pass without a whole reply line.
    while (!process_.canReadLine()) {
        if (deadline.hasExpired() || process_.state() != QProcess::Running) return std::nullopt;
        process_.waitForReadyRead(50);
    }
    return process_.readLine().trimmed();
}

bool DesktopClipboard::Copy(const QString& text) {
    // The text is sent in the bridge's encoding, and true means the client replied "ok".
    return Ask("set " + QByteArray::fromStdString(
                            winebridge::EncodeText(text.toUtf8().toStdString()))) == "ok";
}

std::optional<QString> DesktopClipboard::Text() {
    const std::optional<QByteArray> answer = Ask("get");
    if (!answer) return std::nullopt;
    std::string utf8;
    bool absent = false;
    // A reply that cannot be decoded, or that marks the text as absent, gives nullopt.
    if (!winebridge::DecodeText(answer->toStdString(), &utf8, &absent) || absent)
        return std::nullopt;
    return QString::fromStdString(utf8);
}

bool DesktopClipboard::Press() {
    return Ask("press") == "ok";
}

bool DesktopClipboard::CopyAsPressed(const QString& text) {
    return Ask("copy " + QByteArray::fromStdString(
                             winebridge::EncodeText(text.toUtf8().toStdString()))) == "ok";
}

bool DesktopClipboard::Owns() {
    return Ask("owns") == "1";
}

WineClipboardWatch::WineClipboardWatch() {
    process_.setProcessEnvironment(WineSession::Environment());
    process_.start(WineSession::Wine(), {QStringLiteral(KOEMORI_TEST_CLIPBOARD_WATCH)});
    // Started needs the watch's first line to read "ready"; the lambda ends the wait early if the
    // program stops.
    started_ = process_.waitForStarted(10000) &&
               Within(60000,
                      [&] {
                          process_.waitForReadyRead(20);
                          return process_.canReadLine() || process_.state() != QProcess::Running;
                      }) &&
               process_.readLine().trimmed() == "ready";
}

WineClipboardWatch::~WineClipboardWatch() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::optional<WineClipboardWatch::State> WineClipboardWatch::Ask() {
    process_.write("state\n");
    QDeadlineTimer deadline(20000);
    while (!process_.canReadLine()) {
        if (deadline.hasExpired() || process_.state() != QProcess::Running) return std::nullopt;
        process_.waitForReadyRead(50);
    }
    // A reply such as "17 1" gives sequence 17 with fromDesktop true; anything other than two
    // fields with a numeric first field gives nullopt.
    const QList<QByteArray> fields = process_.readLine().trimmed().split(' ');
    bool number = false;
    const quint32 sequence = fields.value(0).toUInt(&number);
    if (fields.size() != 2 || !number) return std::nullopt;
    return State{sequence, fields[1] == "1"};
}

std::optional<quint32> WineClipboardWatch::Sequence() {
    const std::optional<State> state = Ask();
    if (!state) return std::nullopt;
    return state->sequence;
}

bool WineClipboardWatch::WaitForTakeOver(quint32 since, int ms) {
    return Within(ms, [&] {
        const std::optional<State> state = Ask();
        // A take-over counts only when the state comes from the desktop and the sequence number is
        // no longer since.
        return state && state->fromDesktop && state->sequence != since;
    });
}

}  // namespace testsupport
