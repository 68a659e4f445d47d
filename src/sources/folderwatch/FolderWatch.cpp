#include "sources/folderwatch/FolderWatch.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <exception>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "common/SafeFile.h"

namespace sources::folderwatch {

namespace {

Q_LOGGING_CATEGORY(lcFolderWatch, "koemori.folderwatch")

// How late a stop request is noticed, at most, and how often a folder that is gone is looked
// for; a change wakes the worker at once.
constexpr int kWaitMs = 100;
// How many bytes before a file's offset are kept to tell a file that was rewritten from its
// start (cleared and written again past the old size before a check saw it shrink).
constexpr qint64 kTailBytes = 32;
// How many files that lost their name to another are remembered, to be found when renamed.
constexpr size_t kRetiredFiles = 64;

constexpr uint32_t kFolderEvents =
    IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kLinkFolderEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

// The bytes of [from, to) of a file; fewer when it ended before.
QByteArray ReadRange(const QString& path, qint64 from, qint64 to) {
    QByteArray bytes;
    if (to <= from || from < 0) return bytes;
    const common::Fd file(common::OpenForReading(path));
    bytes.resize(static_cast<qsizetype>(to - from));
    if (!file.valid() || !common::ReadAt(file.get(), from, bytes)) bytes.clear();
    return bytes;
}

QByteArray TailBefore(const QString& path, qint64 offset) {
    return ReadRange(path, std::max<qint64>(offset - kTailBytes, 0), offset);
}

// Whether the bytes before the recorded offset are still the ones that were read there: a
// file cleared and written again shows other bytes at that place.
bool TailIntact(const WatchedFile& file) {
    if (file.Tail.isEmpty()) return true;
    return ReadRange(file.Path, file.Offset - file.Tail.size(), file.Offset) == file.Tail;
}

qint64 NowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// Reads every queued event. True when the folder itself went away (deleted, moved, or the
// file system unmounted): its watch has nothing left to report.
bool DrainEvents(int fd, int folderWatch) {
    alignas(inotify_event) char buffer[16384];
    bool folderGone = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->wd == folderWatch &&
                (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))) {
                folderGone = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return folderGone;
}

}  // namespace

// Waits on inotify and hands each change to the UI thread, waiting for the check in steps
// that also watch for a stop: a UI thread that is itself waiting for this thread to end
// could never run a check handed over with a plain blocking call. A folder that is not
// there (yet, or any more) is looked for at every step and watched again once it is back.
class TFolderWatch::Worker : public QObject {
public:
    Worker(TFolderWatch* watch, int fd, bool report) : watch_(watch), fd_(fd), report_(report) {}

    void Run() {
        if (fd_ < 0 || watch_->directory_.isEmpty()) return;
        pollfd pfd{fd_, POLLIN, 0};
        while (!watch_->stop_.load()) {
            // Watched again before the check, so that nothing written meanwhile goes unseen.
            if (watch_->folderWatch_.load() < 0 && WatchFolder()) {
                qCInfo(lcFolderWatch) << "watching" << watch_->directory_;
                if (report_ && !HandOver()) return;
            }
            const int ready = ::poll(&pfd, 1, kWaitMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                const int error = errno;
                qCWarning(lcFolderWatch) << "waiting for changes failed:" << strerror(error);
                return;
            }
            if (ready == 0) continue;
            const int folder = watch_->folderWatch_.load();
            const bool folderGone = folder >= 0 && DrainEvents(fd_, folder);
            if (watch_->stop_.load()) return;
            if (folderGone) {
                // A moved folder would still be watched where it went; the path is what counts.
                ::inotify_rm_watch(fd_, folder);
                watch_->folderWatch_.store(-1);
                qCInfo(lcFolderWatch) << "watched folder went away:" << watch_->directory_;
                TFolderWatch* watch = watch_;
                QMetaObject::invokeMethod(
                    watch, [watch] { watch->NotifyFolderGone(); }, Qt::QueuedConnection);
            }
            if (report_ && !HandOver()) return;
        }
    }

private:
    bool WatchFolder() {
        const int wd = ::inotify_add_watch(fd_, QFile::encodeName(watch_->directory_).constData(),
                                           kFolderEvents);
        if (wd < 0) return false;
        watch_->folderWatch_.store(wd);
        return true;
    }

    // False when a stop came first.
    bool HandOver() {
        watch_->checkPending_.store(true);
        TFolderWatch* watch = watch_;
        QMetaObject::invokeMethod(
            watch, [watch] { watch->RunPendingCheck(); }, Qt::QueuedConnection);
        while (!watch_->checkDone_.tryAcquire(1, kWaitMs)) {
            if (watch_->stop_.load()) return false;
        }
        return true;
    }

    TFolderWatch* watch_;
    int fd_;
    bool report_;
};

TFolderWatch::TFolderWatch(const QString& folderName, const QString& filter, QObject* parent)
    : QObject(parent), directory_(folderName), filter_(filter), mask_(MaskPattern(filter)) {
    holdTimer_.setSingleShot(true);
    connect(&holdTimer_, &QTimer::timeout, this, [this] { FlushHeld(); });
    // The notification comes first so that no change after the snapshot goes unseen.
    notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ < 0) {
        qCWarning(lcFolderWatch) << "cannot watch folders:" << strerror(errno);
    } else if (!directory_.isEmpty()) {
        const int wd =
            ::inotify_add_watch(notify_, QFile::encodeName(directory_).constData(), kFolderEvents);
        if (wd < 0) {
            qCInfo(lcFolderWatch) << "waiting for" << directory_ << ":" << strerror(errno);
        }
        folderWatch_.store(wd);
    }
    Snapshot();
}

TFolderWatch::~TFolderWatch() {
    // No handler runs from here: whoever wanted the last check called Stop.
    holdTimer_.stop();
    StopThread();
    if (notify_ >= 0) ::close(notify_);
}

void TFolderWatch::Start() {
    if (thread_) return;
    thread_ = common::MakeOwnedThread(QStringLiteral("FolderWatch"));
    worker_ = std::make_unique<Worker>(this, notify_, static_cast<bool>(onChange_));
    worker_->moveToThread(thread_.get());
    connect(thread_.get(), &QThread::started, worker_.get(), [worker = worker_.get()] {
        worker->Run();
        QThread::currentThread()->quit();
    });
    // A worker that ends by itself tells the UI thread; Stop tells it otherwise.
    connect(
        thread_.get(), &QThread::finished, this, [this] { NotifyTerminated(); },
        Qt::QueuedConnection);
    thread_->start();
}

void TFolderWatch::StopThread() {
    stop_.store(true);
    thread_.reset();
    worker_.reset();
}

void TFolderWatch::Stop() {
    if (!thread_) return;
    StopThread();
    holdTimer_.stop();
    // The worker may have handed over a check that the event loop has not reached yet.
    RunPendingCheck();
    // Nothing more is coming: an unfinished last line is read as it stands.
    if (!inCheck_) FlushHeld(true);
    NotifyTerminated();
}

void TFolderWatch::NotifyTerminated() {
    if (terminated_) return;
    terminated_ = true;
    if (onTerminate_) onTerminate_();
}

void TFolderWatch::NotifyFolderGone() {
    if (stop_.load()) return;
    if (onFolderGone_) onFolderGone_();
}

qint64 TFolderWatch::FileSizeOf(const QString& path, std::optional<FileId>* id) {
    const common::Fd file(common::OpenForReading(path));
    if (!file.valid()) return -1;
    struct statx info {};
    if (::statx(file.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0 ||
        !S_ISREG(info.stx_mode)) {
        return -1;
    }
    if (id) {
        const qint64 birth =
            (info.stx_mask & STATX_BTIME)
                ? qint64{info.stx_btime.tv_sec} * 1000000000 + info.stx_btime.tv_nsec
                : 0;
        *id = FileId{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, birth};
    }
    return static_cast<qint64>(info.stx_size);
}

QRegularExpression TFolderWatch::MaskPattern(const QString& mask) {
    QString pattern;
    pattern.reserve(mask.size() * 2 + 8);
    for (const QChar c : mask) {
        if (c == u'*') {
            pattern += QStringLiteral(".*");
        } else if (c == u'?') {
            pattern += u'.';
        } else {
            pattern += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression(
        QRegularExpression::anchoredPattern(pattern),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
}

bool TFolderWatch::MaskMatches(const QString& mask, const QString& name) {
    return MaskPattern(mask).match(name).hasMatch();
}

QStringList TFolderWatch::ListFiles() const {
    QStringList files;
    if (directory_.isEmpty()) return files;
    QDirIterator it(directory_, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        if (mask_.match(it.fileName()).hasMatch()) files.append(it.filePath());
    }
    return files;
}

const WatchedFile* TFolderWatch::FileOf(const QString& path) const {
    const auto found = fileIndex_.constFind(path);
    return found == fileIndex_.constEnd() ? nullptr : &files_[*found];
}

void TFolderWatch::Snapshot() {
    files_.clear();
    fileIndex_.clear();
    for (const QString& path : ListFiles()) {
        WatchedFile file;
        file.Path = path;
        file.Offset = FileSizeOf(path, &file.Id);
        file.Measured = file.Offset;
        file.Tail = TailBefore(path, file.Offset);
        fileIndex_.insert(path, files_.size());
        files_.push_back(std::move(file));
    }
    FollowLinks();
}

// A log that is a symbolic link grows in its target's folder, where the folder's own
// notification sees nothing: that folder is watched too. Adding a watch twice is harmless,
// so every check renews them (a link may have been made or pointed elsewhere meanwhile).
void TFolderWatch::FollowLinks() {
    if (notify_ < 0) return;
    for (const WatchedFile& file : files_) {
        const QFileInfo info(file.Path);
        if (!info.isSymLink()) continue;
        const QString target = info.canonicalFilePath();
        if (target.isEmpty()) continue;
        const QString folder = QFileInfo(target).absolutePath();
        ::inotify_add_watch(notify_, QFile::encodeName(folder).constData(), kLinkFolderEvents);
    }
}

void TFolderWatch::RunPendingCheck() {
    if (!checkPending_.exchange(false)) return;
    Check();
    checkDone_.release();
}

void TFolderWatch::Check() {
    if (inCheck_) {
        // A change that came while a handler runs a nested event loop: checked as soon as
        // the running check is over, so it is not lost.
        recheck_ = true;
        return;
    }
    inCheck_ = true;
    do {
        recheck_ = false;
        const qint64 now = NowMs();
        for (const QString& path : ListFiles()) CheckFile(path, now);
        FollowLinks();
        ArmHoldTimer(NowMs());
    } while (recheck_ && !deleteAfterCheck_);
    inCheck_ = false;
    if (deleteAfterCheck_) {
        FlushHeld(true);
        deleteLater();
    }
}

void TFolderWatch::CheckFile(const QString& path, qint64 nowMs) {
    std::optional<FileId> id;
    const qint64 size = FileSizeOf(path, &id);
    const auto found = fileIndex_.constFind(path);
    if (found == fileIndex_.constEnd()) {
        WatchedFile file;
        file.Path = path;
        file.Id = id;
        file.Measured = size;
        // A known file renamed to this name (a log rotated within the folder) keeps its
        // place, provided its bytes are the ones read before.
        for (const std::vector<WatchedFile>* list : {&files_, &retired_}) {
            for (const WatchedFile& known : *list) {
                if (!id || known.Id != id || known.Offset <= 0 || size < known.Offset) continue;
                WatchedFile moved = known;
                moved.Path = path;
                if (!TailIntact(moved)) continue;
                file.Offset = known.Offset;
                file.Tail = known.Tail;
                break;
            }
            if (file.Offset > 0) break;
        }
        const size_t index = files_.size();
        fileIndex_.insert(path, index);
        const bool renamed = file.Offset > 0;
        files_.push_back(std::move(file));
        if (!renamed || size > files_[index].Offset) Report(index, files_[index].Offset, nowMs);
        return;
    }
    const size_t index = *found;
    WatchedFile& file = files_[index];
    if (size < 0) return;  // a known file that cannot be measured waits for the next change
    const bool grew = size != file.Measured;
    if (file.Id && id != file.Id) {
        // Another file under the known name: deleted and made anew, or renamed over. The file
        // that had the name may turn up under another one (rotated within the folder).
        if (file.Offset > 0) {
            if (retired_.size() >= kRetiredFiles) retired_.erase(retired_.begin());
            retired_.push_back(file);
        }
        file.Offset = 0;
        file.Tail.clear();
        file.HeldSinceMs = -1;
    } else if (file.Offset > 0 && (size < file.Offset || (grew && !TailIntact(file)))) {
        // Cleared or rewritten from its start: a new log under the same name.
        file.Offset = 0;
        file.Tail.clear();
        file.HeldSinceMs = -1;
    }
    file.Id = id;
    if (size <= file.Offset) {
        file.Measured = size;
        return;
    }
    // A held rest that did not grow waits for its time; reading it again would change nothing.
    if (!grew && file.HeldSinceMs >= 0) return;
    file.Measured = size;
    Report(index, file.Offset, nowMs);
}

void TFolderWatch::Report(size_t index, qint64 old, qint64 nowMs) {
    const QString path = files_[index].Path;
    const qint64 measured = files_[index].Measured;
    qint64 next = measured;
    if (onChange_) {
        // A change the handler fails on is skipped; the watch goes on with the next one.
        try {
            if (const std::optional<qint64> said = onChange_(this, path, old)) next = *said;
        } catch (const std::exception& e) {
            qCWarning(lcFolderWatch) << "change of" << path << "skipped:" << e.what();
        } catch (...) {
            qCWarning(lcFolderWatch) << "change of" << path << "skipped";
        }
    }
    // The handler may have run a nested check that added files: look the entry up again.
    WatchedFile& file = files_[index];
    file.Offset = std::max(next, old);
    file.Tail = TailBefore(path, file.Offset);
    // A rest left unread waits for the rest of its line, counted from this growth; one that
    // even a whole read leaves (a character cut short) waits for the file to grow.
    const bool held = file.Offset < measured && !(readingWhole_ && file.Offset == old);
    file.HeldSinceMs = held ? nowMs : -1;
}

void TFolderWatch::ArmHoldTimer(qint64 nowMs) {
    qint64 earliest = -1;
    for (const WatchedFile& file : files_) {
        if (file.HeldSinceMs < 0) continue;
        const qint64 due = file.HeldSinceMs + HoldMs;
        if (earliest < 0 || due < earliest) earliest = due;
    }
    if (earliest < 0) {
        holdTimer_.stop();
        return;
    }
    holdTimer_.start(static_cast<int>(std::max<qint64>(earliest - nowMs, 0)));
}

void TFolderWatch::FlushHeld(bool all) {
    // Inside a check the held rests wait: the check re-arms the timer when it is over.
    if (inCheck_) return;
    inCheck_ = true;
    readingWhole_ = true;
    const qint64 now = NowMs();
    for (size_t i = 0; i < files_.size(); ++i) {
        if (files_[i].HeldSinceMs < 0) continue;
        if (!all && now - files_[i].HeldSinceMs < HoldMs) continue;
        files_[i].HeldSinceMs = -1;
        const qint64 size = FileSizeOf(files_[i].Path);
        if (size <= files_[i].Offset) continue;
        files_[i].Measured = size;
        Report(i, files_[i].Offset, now);
    }
    readingWhole_ = false;
    inCheck_ = false;
    // A change handed over while a handler ran a nested event loop.
    if (recheck_ && !deleteAfterCheck_) {
        Check();
    } else if (!all) {
        ArmHoldTimer(NowMs());
    }
}

void FolderWatchStart(std::unique_ptr<TFolderWatch>& Watch, const QString& folderName,
                      const QString& filter, TFolderWatchEvent onChange,
                      std::function<void()> onTerminate) {
    FolderWatchStop(Watch);
    Watch = std::make_unique<TFolderWatch>(folderName, filter);
    Watch->SetOnTerminate(std::move(onTerminate));
    Watch->SetOnChange(std::move(onChange));
    Watch->Start();
}

void FolderWatchStop(std::unique_ptr<TFolderWatch>& Watch) {
    if (!Watch) return;
    Watch->Stop();
    // The check Stop ran may have stopped this watch itself, from a nested event loop.
    if (!Watch) return;
    if (Watch->InCheck()) {
        // Stopped from inside its own change handler: the check still on the stack finishes
        // its files, then the watch goes.
        Watch->deleteAfterCheck_ = true;
        Watch.release();
    } else {
        Watch.reset();
    }
}

}  // namespace sources::folderwatch
