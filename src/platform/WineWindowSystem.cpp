#include "platform/WineWindowSystem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <memory>

// GIO names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#pragma pop_macro("signals")

#include "platform/Launch.h"
#include "winebridge/Protocol.h"

namespace platform {

namespace {

constexpr int kSlotShift = 32;
constexpr WindowHandle kWindowMask = 0xFFFFFFFFu;
// A bridge that has not greeted by then is given up, even if it is still starting.
constexpr int kStartLimitMs = 60000;

QByteArray Text(const std::optional<QString>& text) {
    if (!text) return QByteArrayLiteral("-");
    return QByteArray::fromStdString(winebridge::EncodeText(text->toUtf8().toStdString()));
}

}  // namespace

// One bridge process in one prefix.
class WineWindowSystem::Bridge {
public:
    explicit Bridge(QString prefix) : prefix_(std::move(prefix)) {}
    ~Bridge() { Stop(); }

    const QString& Prefix() const { return prefix_; }
    bool Ready() const { return ready_ && process_ && process_->state() == QProcess::Running; }

    // The answer line to request, or nullopt with *why set when there is none.
    std::optional<QByteArray> Ask(const Setup& setup, const QByteArray& request, QString* why) {
        if (!Running(setup, why)) return std::nullopt;
        process_->write(request + '\n');
        if (!LineWithin(setup.timeoutMs)) {
            *why = process_->state() == QProcess::NotRunning
                       ? QStringLiteral("The Wine bridge in %1 ended.").arg(prefix_)
                       : QStringLiteral(
                             "The Wine bridge in %1 did not answer within %2 ms; it "
                             "is started again at a later use.")
                             .arg(prefix_)
                             .arg(setup.timeoutMs);
            Fail(setup);
            return std::nullopt;
        }
        QByteArray line = process_->readLine();
        line.chop(1);
        return line;
    }

    void Stop() {
        if (!process_) return;
        // The bridge ends when its input closes; one that does not is ended.
        process_->closeWriteChannel();
        if (!process_->waitForFinished(200)) {
            process_->kill();
            process_->waitForFinished(1000);
        }
        process_.reset();
        ready_ = false;
    }

private:
    // Whether a whole line has come from the bridge within ms (0: without waiting, but still
    // reading what the pipe holds).
    bool LineWithin(int ms) {
        const QDeadlineTimer deadline(ms);
        while (!process_->canReadLine()) {
            const auto left = static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
            if (!process_->waitForReadyRead(left)) return process_->canReadLine();
        }
        return true;
    }

    void Fail(const Setup& setup) {
        if (process_) {
            // Killed, it is gone at once; the wait only collects it.
            process_->kill();
            process_->waitForFinished(200);
            process_.reset();
        }
        ready_ = false;
        retryAt_ = QDeadlineTimer(setup.retryAfterMs);
    }

    // Whether the bridge is up, starting it if it may be.
    bool Running(const Setup& setup, QString* why) {
        if (process_ && process_->state() == QProcess::NotRunning) {
            *why = ready_ ? QStringLiteral("The Wine bridge in %1 ended.").arg(prefix_) : NoStart();
            Fail(setup);
            return false;
        }
        if (ready_) return true;
        if (process_) {
            // Still starting: its greeting may have come in the meantime. Within the retry
            // pause it is only looked at, so that a long walk of lookups waits once.
            const bool mayWait = retryAt_.hasExpired();
            if (Greeted(mayWait ? setup.timeoutMs : 0)) return true;
            if (process_->state() == QProcess::NotRunning || started_.hasExpired()) {
                *why = NoStart();
                Fail(setup);
            } else {
                retryAt_ = QDeadlineTimer(setup.retryAfterMs);
            }
            return false;
        }
        if (!retryAt_.hasExpired()) return false;
        return Start(setup, why);
    }

    QString NoStart() const {
        return QStringLiteral("The Wine bridge could not start in %1.").arg(prefix_);
    }

    bool Start(const Setup& setup, QString* why) {
        if (setup.wine.isEmpty()) {
            *why = QStringLiteral(
                "Wine is not installed, so the windows of VOICEROID and Bouyomi-chan cannot be "
                "reached (install the packages wine and wine64).");
            retryAt_ = QDeadlineTimer(setup.retryAfterMs);
            return false;
        }
        // Wine would make a missing prefix, which takes many seconds and leaves a prefix the
        // user never asked for: only an existing one is used.
        if (!QFileInfo::exists(prefix_ + QStringLiteral("/system.reg"))) {
            *why = QStringLiteral("There is no Wine prefix at %1.").arg(prefix_);
            retryAt_ = QDeadlineTimer(setup.retryAfterMs);
            return false;
        }
        const QString bridge = IsWin32Prefix(prefix_) ? setup.bridge32 : setup.bridge64;
        if (bridge.isEmpty() || !QFileInfo(bridge).isFile()) {
            *why = QStringLiteral("The Wine bridge %1 is missing.")
                       .arg(bridge.isEmpty() ? QStringLiteral("program") : bridge);
            retryAt_ = QDeadlineTimer(setup.retryAfterMs);
            return false;
        }
        process_ = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WINEPREFIX"), prefix_);
        // The prefix decides its own bitness; Wine's messages would only fill our stderr.
        env.remove(QStringLiteral("WINEARCH"));
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        process_->setProcessEnvironment(env);
        process_->setStandardErrorFile(QProcess::nullDevice());
        // The bridge, the wineserver it may start and Wine's services live long.
        KeepDescriptorsFromChild(*process_);
        // An argument list: nothing here is ever read by a shell.
        process_->start(setup.wine, {bridge});
        started_ = QDeadlineTimer(kStartLimitMs);
        if (!process_->waitForStarted(setup.timeoutMs)) {
            *why = QStringLiteral("Wine (%1) could not be started.").arg(setup.wine);
            Fail(setup);
            return false;
        }
        if (Greeted(setup.timeoutMs)) return true;
        if (process_->state() == QProcess::NotRunning) {
            *why = NoStart();
            Fail(setup);
            return false;
        }
        // A prefix whose Wine is not running yet takes seconds to come up: the bridge goes on
        // starting while the caller gets "no window".
        retryAt_ = QDeadlineTimer(setup.retryAfterMs);
        return false;
    }

    bool Greeted(int waitMs) {
        if (!LineWithin(waitMs)) return false;
        const QByteArray greeting = process_->readLine().trimmed();
        if (!greeting.startsWith(QByteArray::fromStdString(std::string(winebridge::kGreeting)))) {
            process_->kill();
            process_->waitForFinished(200);
            return false;
        }
        ready_ = true;
        return true;
    }

    QString prefix_;
    std::unique_ptr<QProcess> process_;
    bool ready_ = false;
    QDeadlineTimer retryAt_{0};
    QDeadlineTimer started_;
};

WineWindowSystem::WineWindowSystem(Setup setup) : setup_(std::move(setup)) {
    const QStringList prefixes = setup_.prefixes;
    setup_.prefixes.clear();
    for (const QString& p : prefixes) AddPrefix(p);
}

WineWindowSystem::~WineWindowSystem() = default;

WineWindowSystem::Setup WineWindowSystem::DefaultSetup() {
    Setup setup;
    setup.wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
    // Beside the program in the build tree; in lib/koemori below an installed one.
    const QString programFolder = QCoreApplication::applicationDirPath();
    for (const QString& folder :
         {programFolder, programFolder + QStringLiteral("/../lib/koemori")}) {
        const QString b64 = folder + QStringLiteral("/koemori-bridge64.exe");
        if (QFileInfo(b64).isFile()) {
            setup.bridge64 = QFileInfo(b64).canonicalFilePath();
            const QString b32 = folder + QStringLiteral("/koemori-bridge32.exe");
            if (QFileInfo(b32).isFile()) setup.bridge32 = QFileInfo(b32).canonicalFilePath();
            break;
        }
    }
    setup.searchDefaultPrefix = true;
    return setup;
}

void WineWindowSystem::AddPrefix(const QString& prefix) {
    const QString clean = QDir::cleanPath(QDir(prefix).absolutePath());
    for (const auto& b : bridges_) {
        if (b->Prefix() == clean) return;
    }
    bridges_.push_back(std::make_unique<Bridge>(clean));
    setup_.prefixes.append(clean);
}

void WineWindowSystem::AddProgram(const QString& path) {
    if (path.isEmpty() || programsSeen_.contains(path)) return;
    const QFileInfo info(path);
    if (!info.isFile()) return;  // looked at again once it exists
    programsSeen_.insert(path);
    if (path.endsWith(QStringLiteral(".desktop"))) {
        AddPrefix(MenuEntryPrefix(path).value_or(DefaultWinePrefix()));
    } else if (const std::optional<QString> prefix = PrefixAbove(path)) {
        AddPrefix(*prefix);
    }
}

QStringList WineWindowSystem::Prefixes() const {
    return setup_.prefixes;
}

void WineWindowSystem::StopBridges() {
    for (const auto& b : bridges_) b->Stop();
}

void WineWindowSystem::EnsureDefaultPrefix() {
    if (!setup_.searchDefaultPrefix || defaultAdded_) return;
    defaultAdded_ = true;
    // After the prefixes of the programs named so far: the one a plain "wine program.exe" uses.
    AddPrefix(DefaultWinePrefix());
}

void WineWindowSystem::Tell(const QString& text) {
    if (text.isEmpty() || told_.contains(text)) return;
    told_.insert(text);
    emit Notice(text);
}

bool WineWindowSystem::SetClipboardText(const QString& text) {
    const QByteArray request = "setclip " + Text(text);
    bool set = false;
    for (std::size_t slot = 0; slot < bridges_.size(); ++slot) {
        // A prefix whose bridge is not up has had no window found: no hand-over goes there.
        if (!bridges_[slot]->Ready()) continue;
        const auto fields = Ask(slot, request);
        set |= fields && fields->size() == 1 && fields->front() == "1";
    }
    return set;
}

std::optional<QString> WineWindowSystem::ClipboardText() {
    for (std::size_t slot = 0; slot < bridges_.size(); ++slot) {
        if (!bridges_[slot]->Ready()) continue;
        const auto fields = Ask(slot, "getclip");
        if (!fields || fields->size() != 1) continue;
        std::string utf8;
        bool absent = false;
        if (!winebridge::DecodeText(fields->front().toStdString(), &utf8, &absent)) continue;
        return absent ? QString() : QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    }
    return std::nullopt;
}

std::optional<QList<QByteArray>> WineWindowSystem::Ask(std::size_t slot,
                                                       const QByteArray& request) {
    if (slot >= bridges_.size()) return std::nullopt;
    QString why;
    const std::optional<QByteArray> answer = bridges_[slot]->Ask(setup_, request, &why);
    if (!answer) {
        Tell(why);
        return std::nullopt;
    }
    QList<QByteArray> fields = answer->split(' ');
    if (fields.isEmpty() || fields.front() != "ok") return std::nullopt;
    fields.removeFirst();
    return fields;
}

namespace {

// A window in an answer: its low 32 bits, all that names a window (an older bridge gives the
// whole 64-bit handle, sign-extended past 2^31).
WindowHandle HandleIn(std::size_t slot, const QList<QByteArray>& fields) {
    if (fields.size() != 1) return 0;
    std::uint32_t window = 0;
    if (!winebridge::ParseWindow(fields.front().toStdString(), &window) || window == 0) return 0;
    return (static_cast<WindowHandle>(slot + 1) << kSlotShift) | window;
}

// The prefix's place and the window's own handle; false for a handle not of ours.
bool Split(WindowHandle handle, std::size_t count, std::size_t* slot, WindowHandle* window) {
    const WindowHandle tag = handle >> kSlotShift;
    if (tag == 0 || tag > count) return false;
    *slot = static_cast<std::size_t>(tag - 1);
    *window = handle & kWindowMask;
    return true;
}

}  // namespace

WindowHandle WineWindowSystem::FindWindow(const std::optional<QString>& className,
                                          const std::optional<QString>& caption) {
    EnsureDefaultPrefix();
    const QByteArray request = "find " + Text(className) + ' ' + Text(caption);
    for (std::size_t slot = 0; slot < bridges_.size(); ++slot) {
        if (const auto fields = Ask(slot, request)) {
            if (const WindowHandle w = HandleIn(slot, *fields)) return w;
        }
    }
    return 0;
}

WindowHandle WineWindowSystem::FindWindowEx(WindowHandle parent, WindowHandle childAfter,
                                            const std::optional<QString>& className,
                                            const std::optional<QString>& caption) {
    EnsureDefaultPrefix();
    std::size_t slot = 0;
    WindowHandle parentWindow = 0;
    WindowHandle afterWindow = 0;
    const QByteArray texts = Text(className) + ' ' + Text(caption);
    if (parent) {
        if (!Split(parent, bridges_.size(), &slot, &parentWindow)) return 0;
        if (childAfter) {
            std::size_t afterSlot = 0;
            if (!Split(childAfter, bridges_.size(), &afterSlot, &afterWindow) || afterSlot != slot)
                return 0;
        }
        const auto fields = Ask(slot, "findex " + QByteArray::number(parentWindow) + ' ' +
                                          QByteArray::number(afterWindow) + ' ' + texts);
        return fields ? HandleIn(slot, *fields) : 0;
    }
    // Top-level windows: the prefixes in search order, going on after childAfter's.
    if (childAfter && !Split(childAfter, bridges_.size(), &slot, &afterWindow)) return 0;
    for (; slot < bridges_.size(); ++slot, afterWindow = 0) {
        const auto fields = Ask(slot, "findex 0 " + QByteArray::number(afterWindow) + ' ' + texts);
        if (fields) {
            if (const WindowHandle w = HandleIn(slot, *fields)) return w;
        }
    }
    return 0;
}

bool WineWindowSystem::GetWindowRect(WindowHandle window, WindowRect* rect) {
    *rect = WindowRect{};
    std::size_t slot = 0;
    WindowHandle own = 0;
    if (!Split(window, bridges_.size(), &slot, &own)) return false;
    const auto fields = Ask(slot, "rect " + QByteArray::number(own));
    if (!fields || fields->size() != 4) return false;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = (*fields)[i].toInt(&ok);
        if (!ok) return false;
    }
    *rect = WindowRect{values[0], values[1], values[2], values[3]};
    return true;
}

bool WineWindowSystem::PostMessage(WindowHandle window, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t lParam) {
    std::size_t slot = 0;
    WindowHandle own = 0;
    if (!Split(window, bridges_.size(), &slot, &own)) return false;
    const auto fields =
        Ask(slot, "post " + QByteArray::number(own) + ' ' + QByteArray::number(message) + ' ' +
                      QByteArray::number(static_cast<qulonglong>(wParam)) + ' ' +
                      QByteArray::number(static_cast<qlonglong>(lParam)));
    return fields && fields->size() == 1 && fields->front() == "1";
}

std::optional<QString> MenuEntryPrefix(const QString& desktopEntry) {
    struct Unref {
        void operator()(gpointer object) const { g_object_unref(object); }
    };
    // GIO reads the Exec line as the desktop does (its escapes, then the quoting).
    const std::unique_ptr<GDesktopAppInfo, Unref> info(
        g_desktop_app_info_new_from_filename(QFile::encodeName(desktopEntry).constData()));
    if (!info) return std::nullopt;
    const char* exec = g_app_info_get_commandline(G_APP_INFO(info.get()));
    if (!exec) return std::nullopt;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(exec, nullptr, &argv, nullptr)) return std::nullopt;
    std::optional<QString> prefix;
    for (gchar** a = argv; *a; ++a) {
        const QString arg = QString::fromUtf8(*a);
        if (arg.startsWith(QStringLiteral("WINEPREFIX="))) {
            prefix = arg.mid(11);
            break;
        }
    }
    g_strfreev(argv);
    if (prefix && prefix->isEmpty()) return std::nullopt;
    return prefix;
}

std::optional<QString> PrefixAbove(const QString& file) {
    QDir dir = QFileInfo(file).absoluteDir();
    for (;;) {
        const QString name = dir.dirName();
        if (name == QStringLiteral("drive_c") || name == QStringLiteral("dosdevices")) {
            QDir prefix = dir;
            if (prefix.cdUp() && QFileInfo::exists(prefix.filePath(QStringLiteral("system.reg"))))
                return prefix.absolutePath();
        }
        if (!dir.cdUp()) return std::nullopt;
    }
}

bool IsWin32Prefix(const QString& prefix) {
    QFile reg(prefix + QStringLiteral("/system.reg"));
    if (!reg.open(QIODevice::ReadOnly)) return false;
    // Wine writes the bitness among the first lines of the file's header.
    for (int i = 0; i < 8 && !reg.atEnd(); ++i) {
        const QByteArray line = reg.readLine(256).trimmed();
        if (line.startsWith("#arch=")) return line == "#arch=win32";
    }
    return false;
}

namespace {
bool defaultMade = false;
}  // namespace

WineWindowSystem& WineWindows() {
    static WineWindowSystem windows(WineWindowSystem::DefaultSetup());
    if (!defaultMade) {
        defaultMade = true;
        // The bridges end with the application object, while their pipes can still be waited on.
        qAddPostRoutine([] { WineWindows().StopBridges(); });
    }
    return windows;
}

void NoteWindowsProgram(const QString& menuEntryOrProgramFile) {
    if (auto* wine = dynamic_cast<WineWindowSystem*>(&Windows())) {
        wine->AddProgram(menuEntryOrProgramFile);
    }
}

}  // namespace platform
