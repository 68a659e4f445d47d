#include "sources/folderwatch/FolderWatch.h"

#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <exception>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace folderwatch {

namespace {

Q_LOGGING_CATEGORY(lcFolderWatch, "koemori.folderwatch")

// How late a stop request is noticed, at most; a change wakes the worker at once.
constexpr int kWaitMs = 100;

// Reads every queued event. False when the folder itself went away (deleted, moved, or the
// file system unmounted): the notification then has nothing left to report.
bool DrainEvents(int fd) {
    alignas(inotify_event) char buffer[16384];
    bool folderAlive = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                folderAlive = false;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return folderAlive;
}

}  // namespace

// Waits on inotify and hands each change to the UI thread, waiting for the check in steps
// that also watch for a stop: a UI thread that is itself waiting for this thread to end
// could never run a check handed over with a plain blocking call.
class TFolderWatch::Worker : public QObject {
public:
    Worker(TFolderWatch* watch, int fd, bool report) : watch_(watch), fd_(fd), report_(report) {}

    void Run() {
        if (fd_ < 0) return;  // the folder cannot be watched
        pollfd pfd{fd_, POLLIN, 0};
        while (!watch_->stop_.load()) {
            const int ready = ::poll(&pfd, 1, kWaitMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                const int error = errno;
                qCWarning(lcFolderWatch) << "waiting for changes failed:" << strerror(error);
                return;
            }
            if (ready == 0) continue;
            const bool folderAlive = DrainEvents(fd_);
            if (watch_->stop_.load()) return;
            if (report_ && !HandOver()) return;
            if (!folderAlive) {
                qCInfo(lcFolderWatch) << "watched folder went away:" << watch_->directory_;
                return;
            }
        }
    }

private:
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

void TFolderWatch::ThreadStopper::operator()(QThread* thread) const {
    thread->quit();
    thread->wait();
    delete thread;
}

TFolderWatch::TFolderWatch(const QString& folderName, const QString& filter, QObject* parent)
    : QObject(parent), directory_(folderName), filter_(filter), mask_(MaskPattern(filter)) {
    // The notification comes first so that no change after the snapshot goes unseen.
    notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ >= 0) {
        const QByteArray path = QFile::encodeName(directory_);
        const int added = path.isEmpty()
                              ? -1
                              : ::inotify_add_watch(notify_, path.constData(),
                                                    IN_MODIFY | IN_CREATE | IN_MOVED_TO |
                                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        const int error = path.isEmpty() ? ENOENT : errno;
        if (added < 0) {
            qCInfo(lcFolderWatch) << "cannot watch" << directory_ << ":" << strerror(error);
            ::close(notify_);
            notify_ = -1;
        }
    }
    Snapshot();
}

TFolderWatch::~TFolderWatch() {
    // No handler runs from here: whoever wanted the last check called Stop.
    StopThread();
    if (notify_ >= 0) ::close(notify_);
}

void TFolderWatch::Start() {
    if (thread_) return;
    thread_.reset(new QThread);
    thread_->setObjectName(QStringLiteral("FolderWatch"));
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
    // The worker may have handed over a check that the event loop has not reached yet.
    RunPendingCheck();
    NotifyTerminated();
}

void TFolderWatch::NotifyTerminated() {
    if (terminated_) return;
    terminated_ = true;
    if (onTerminate_) onTerminate_();
}

qint64 TFolderWatch::FileSizeOf(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so a pipe given a log's name cannot hold the UI thread.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return ok ? static_cast<qint64>(info.st_size) : -1;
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

void TFolderWatch::Snapshot() {
    fileNames_ = ListFiles();
    fileSizes_.clear();
    fileIndex_.clear();
    for (qsizetype i = 0; i < fileNames_.size(); ++i) {
        fileSizes_.push_back(FileSizeOf(fileNames_.at(i)));
        fileIndex_.insert(fileNames_.at(i), i);
    }
}

void TFolderWatch::RunPendingCheck() {
    if (!checkPending_.exchange(false)) return;
    Check();
    checkDone_.release();
}

void TFolderWatch::Check() {
    if (inCheck_) return;
    inCheck_ = true;
    for (const QString& path : ListFiles()) {
        const qint64 size = FileSizeOf(path);
        qint64 old = 0;
        auto found = fileIndex_.constFind(path);
        qsizetype index = 0;
        if (found == fileIndex_.constEnd()) {
            index = fileNames_.size();
            fileNames_.append(path);
            fileSizes_.push_back(size);
            fileIndex_.insert(path, index);
        } else {
            index = *found;
            if (size <= fileSizes_[static_cast<size_t>(index)]) continue;
            old = fileSizes_[static_cast<size_t>(index)];
            fileSizes_[static_cast<size_t>(index)] = size;
        }
        if (!onChange_) continue;
        // A change the handler fails on is skipped; the watch goes on with the next one.
        try {
            const std::optional<qint64> next = onChange_(this, path, old);
            if (next) fileSizes_[static_cast<size_t>(index)] = std::max(*next, old);
        } catch (const std::exception& e) {
            qCWarning(lcFolderWatch) << "change of" << path << "skipped:" << e.what();
        } catch (...) {
            qCWarning(lcFolderWatch) << "change of" << path << "skipped";
        }
    }
    inCheck_ = false;
    if (deleteAfterCheck_) deleteLater();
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

}  // namespace folderwatch
