#include "sources/folderwatch/FolderWatch.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <exception>
#include <mutex>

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
// How many bytes before a file's offset tell the same log, saved again whole, from another
// one: a new log that merely starts as the old one did does not have them all where they
// were. One read of this size per report and per growth; only a checksum is kept.
constexpr qint64 kSameLogBytes = 64 * 1024;
constexpr qint64 kSnapshotBytes = 4 * 1024;
// How many of a file's first bytes are kept, to tell a log being written again whole (its
// bytes so far are those read) from a new one before it reaches the old offset.
constexpr qint64 kHeadBytes = 256;
// How many files that lost their name to another are remembered, to be found when renamed.
constexpr size_t kRetiredFiles = 64;
// A report larger than this is not read ahead for the checksum (a reader refuses such a
// block anyway); the checksum is then read after the handler.
constexpr qint64 kReadAheadBytes = 2 * 1024 * 1024;

// Every event that can change what a name holds carries the name; IN_ATTRIB tells of a file
// made readable; a log renamed or deleted away is read to its end at once. A link's target folder
// may be this folder or one already watched for another link: its events are added, never put in
// place of those asked before.
constexpr uint32_t kFolderEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kLinkFolderEvents =
    IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR | IN_MASK_ADD;

// The bytes of [from, to) of an open file; fewer when it ended before.
QByteArray ReadFd(int fd, qint64 from, qint64 to) {
    QByteArray bytes;
    if (fd < 0 || to <= from || from < 0) return bytes;
    bytes.resize(static_cast<qsizetype>(to - from));
    if (!common::ReadAt(fd, from, bytes)) bytes.clear();
    return bytes;
}

// FNV-1a, 64 bits: the bytes compared are a file's own text, not chosen against us.
quint64 Checksum(QByteArrayView bytes) {
    quint64 sum = 14695981039346656037ULL;
    for (const char c : bytes) {
        sum ^= static_cast<unsigned char>(c);
        sum *= 1099511628211ULL;
    }
    return sum;
}

FileId IdOf(const struct statx& info) {
    const qint64 birth = (info.stx_mask & STATX_BTIME)
                             ? qint64{info.stx_btime.tv_sec} * 1000000000 + info.stx_btime.tv_nsec
                             : 0;
    return FileId{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, birth};
}

// The size of an open regular file, -1 for anything else; id gets its identity.
qint64 SizeOfFd(int fd, std::optional<FileId>* id) {
    struct statx info {};
    if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0 ||
        !S_ISREG(info.stx_mode)) {
        return -1;
    }
    if (id) *id = IdOf(info);
    return static_cast<qint64>(info.stx_size);
}

// The identity of the regular file (or the folder) at a path, without opening it.
std::optional<FileId> IdOfPath(const QString& path, bool folder = false) {
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT,
                STATX_BASIC_STATS | STATX_BTIME, &info) != 0 ||
        !(folder ? S_ISDIR(info.stx_mode) : S_ISREG(info.stx_mode))) {
        return std::nullopt;
    }
    return IdOf(info);
}

// How an open file's bytes compare with those read from a log. Changing: the file is shorter
// than it was measured a moment ago, being cleared or written again right now.
enum class Bytes { Same, Different, Changing };

// Whether the bytes of an open file before the recorded offset are those that were read
// there.
Bytes BytesBefore(int fd, const WatchedFile& file) {
    if (file.SumLength < 0) return Bytes::Different;
    if (file.SumLength == 0) return Bytes::Same;
    const QByteArray bytes = ReadFd(fd, file.Offset - file.SumLength, file.Offset);
    if (bytes.size() < file.SumLength) return Bytes::Changing;
    return Checksum(bytes) == file.Sum ? Bytes::Same : Bytes::Different;
}

bool SameBytesBefore(int fd, const WatchedFile& file) {
    return BytesBefore(fd, file) == Bytes::Same;
}

// Whether the first size bytes of an open file agree with those the file started with when
// it was read (as far as they were kept).
Bytes HeadBytes(int fd, qint64 size, const WatchedFile& file) {
    const qint64 n = std::min<qint64>(size, file.Head.size());
    const QByteArray head = ReadFd(fd, 0, n);
    if (head.size() < n) return Bytes::Changing;
    return head == file.Head.left(static_cast<qsizetype>(n)) ? Bytes::Same : Bytes::Different;
}

// Why a folder that is there cannot be watched, in plain words; empty for a folder that is
// simply not there (yet), which is waited for without a word.
QString CannotWatchReason(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return {};
        case ENOSPC:
            return QStringLiteral(
                "the system's limit of watched folders is reached (fs.inotify.max_user_watches)");
        case EACCES:
        case EPERM:
            return QStringLiteral("permission denied");
        default:
            return QString::fromLocal8Bit(strerror(error));
    }
}

qint64 NowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

}  // namespace

void TFolderWatch::Changes::Add(int wd, const QString& name) {
    if (all) return;
    std::pair<int, QString> change{wd, name};
    if (seen.contains(change)) return;
    if (named.size() >= kChangedNames) {
        All();
        return;
    }
    seen.insert(change);
    named.push_back(std::move(change));
}

void TFolderWatch::Changes::All() {
    all = true;
    named.clear();
    seen.clear();
}

void TFolderWatch::Changes::Merge(Changes&& other) {
    if (other.all) {
        All();
        return;
    }
    for (const auto& [wd, name] : other.named) Add(wd, name);
}

// Waits on inotify and hands each change to the UI thread, waiting for the check in steps
// that also watch for a stop: a UI thread that is itself waiting for this thread to end
// could never run a check handed over with a plain blocking call. A folder that is not
// there (yet, or any more) is looked for at every step and watched again once it is back.
class TFolderWatch::Worker : public QObject {
public:
    Worker(TFolderWatch* watch, int fd, bool report) : watch_(watch), fd_(fd), report_(report) {}

    void Run() {
        if (fd_ < 0 || watch_->directory_.isEmpty()) return;
        if (watch_->folderWatch_.load() >= 0) folderId_ = IdOfPath(watch_->directory_, true);
        pollfd pfd{fd_, POLLIN, 0};
        while (!watch_->stop_.load()) {
            // Watched again before the check, so that nothing written meanwhile goes unseen.
            if (watch_->folderWatch_.load() < 0 && WatchFolder()) {
                qCInfo(lcFolderWatch) << "watching" << watch_->directory_;
                // Anything may have come while it was not watched: the whole folder is checked.
                Changes all;
                all.All();
                if (report_ && !HandOver(std::move(all))) return;
            }
            const int ready = ::poll(&pfd, 1, kWaitMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                const int error = errno;
                qCWarning(lcFolderWatch) << "waiting for changes failed:" << strerror(error);
                return;
            }
            const int folder = watch_->folderWatch_.load();
            // A folder removed while a file in it is held open (to follow a rotation) sends
            // its deletion only once that file is let go: its path is looked at as well.
            const bool moved = folder >= 0 && IdOfPath(watch_->directory_, true) != folderId_;
            if (ready == 0 && !moved) continue;
            Changes changes;
            const bool selfGone = ready > 0 && DrainEvents(fd_, folder, changes);
            const bool folderGone = folder >= 0 && (selfGone || moved);
            if (watch_->stop_.load()) return;
            if (folderGone) {
                changes.All();
                // A moved folder would still be watched where it went; the path is what counts.
                ::inotify_rm_watch(fd_, folder);
                watch_->folderWatch_.store(-1);
                qCInfo(lcFolderWatch) << "watched folder went away:" << watch_->directory_;
                TFolderWatch* watch = watch_;
                QMetaObject::invokeMethod(
                    watch, [watch] { watch->NotifyFolderGone(); }, Qt::QueuedConnection);
            }
            if (report_ && !HandOver(std::move(changes))) return;
        }
    }

private:
    // Reads every queued event into changes. True when the folder itself went away (deleted,
    // moved, or the file system unmounted): its watch has nothing left to report.
    static bool DrainEvents(int fd, int folderWatch, Changes& changes) {
        alignas(inotify_event) char buffer[16384];
        bool folderGone = false;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->wd == folderWatch &&
                    (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))) {
                    folderGone = true;
                } else if ((event->mask & IN_Q_OVERFLOW) || event->len == 0 || !event->name[0]) {
                    // Events were lost, or a folder changed as a whole: no name says what to check.
                    changes.All();
                } else {
                    changes.Add(event->wd, QFile::decodeName(event->name));
                }
            }
        }
        return folderGone;
    }

    bool WatchFolder() {
        const int wd =
            watch_->AddWatch(fd_, QFile::encodeName(watch_->directory_).constData(), kFolderEvents);
        if (wd < 0) {
            // Said once until watching succeeds; a folder that is not there is waited for.
            const QString reason = CannotWatchReason(errno);
            if (!reason.isEmpty() && !cannotWatchSaid_) {
                cannotWatchSaid_ = true;
                qCWarning(lcFolderWatch) << "cannot watch" << watch_->directory_ << ":" << reason;
                TFolderWatch* watch = watch_;
                QMetaObject::invokeMethod(
                    watch, [watch, reason] { watch->NotifyCannotWatch(reason); },
                    Qt::QueuedConnection);
            }
            return false;
        }
        cannotWatchSaid_ = false;
        folderId_ = IdOfPath(watch_->directory_, true);
        watch_->folderWatch_.store(wd);
        return true;
    }

    // False when a stop came first.
    bool HandOver(Changes&& changes) {
        {
            const std::lock_guard lock(watch_->changesMutex_);
            watch_->changes_.Merge(std::move(changes));
        }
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
    bool cannotWatchSaid_ = false;
    std::optional<FileId> folderId_;
};

// What a check measured of a path: the file open, its identity and its size (-1: nothing to
// read there).
struct TFolderWatch::Measure {
    std::unique_ptr<common::Fd> fd;
    std::optional<FileId> id;
    qint64 size = -1;
    int Get() const { return fd ? fd->get() : -1; }
};

// Where a report left a file: its new offset and what identifies the bytes before it.
struct TFolderWatch::Progress {
    qint64 offset = 0;
    qint64 sumLength = 0;
    quint64 sum = 0;
    QByteArray head;
};

// A file kept open for an entry, so that it can be read to its end once it has been renamed
// away or deleted.
// The file that had an entry's name before another took it, where it can still be read.
struct TFolderWatch::Rotated {
    std::unique_ptr<common::Fd> owned;
    FileId id;
    int fd = -1;
    qint64 limit = -1;  // its size when Stop was called, where known
};

struct TFolderWatch::OpenFile {
    size_t index = 0;
    FileId id;
    std::unique_ptr<common::Fd> fd;
    quint64 lastUse = 0;
    qint64 frozenSize = -1;  // its size when Stop was called
};

TFolderWatch::TFolderWatch(const QString& folderName, const QString& filter,
                           const FolderWatchOptions& options, QObject* parent)
    : QObject(parent),
      directory_(folderName),
      filter_(filter),
      options_(options),
      mask_(MaskPattern(filter)) {
    holdTimer_.setSingleShot(true);
    connect(&holdTimer_, &QTimer::timeout, this, [this] { FlushHeld(); });
    // The notification comes first so that no change after the snapshot goes unseen.
    notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ < 0) {
        qCWarning(lcFolderWatch) << "cannot watch folders:" << strerror(errno);
    } else if (!directory_.isEmpty()) {
        const int wd = AddWatch(notify_, QFile::encodeName(directory_).constData(), kFolderEvents);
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

int TFolderWatch::AddWatch(int fd, const char* path, uint32_t mask) const {
    return (options_.AddWatch ? options_.AddWatch : &::inotify_add_watch)(fd, path, mask);
}

void TFolderWatch::Start() {
    if (worker_) return;
    worker_ = std::make_unique<common::OwnedWorker<Worker>>(
        QStringLiteral("FolderWatch"),
        std::make_unique<Worker>(this, notify_, static_cast<bool>(onChange_)));
    if (!worker_->Started()) {
        // Without a thread nothing can be watched: the worker has ended, as far as anyone
        // can tell.
        qCWarning(lcFolderWatch) << "cannot watch" << directory_ << ": no thread to watch on";
        QMetaObject::invokeMethod(
            this, [this] { NotifyTerminated(); }, Qt::QueuedConnection);
        return;
    }
    // A worker that ends by itself tells the UI thread; Stop tells it otherwise.
    QMetaObject::invokeMethod(
        worker_->get(),
        [worker = worker_->get(), watch = this] {
            worker->Run();
            QMetaObject::invokeMethod(
                watch, [watch] { watch->NotifyTerminated(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void TFolderWatch::StopThread() {
    stop_.store(true);
    worker_.reset();  // the worker notices within kWaitMs and is deleted on its thread
}

void TFolderWatch::Stop() {
    if (!worker_) return;
    // What is there now is what Stop reads; nothing written from here on.
    for (const QString& path : ListFiles()) {
        const Measure now = MeasurePath(path);
        if (now.id) frozen_.insert(path, {*now.id, now.size});
    }
    for (const auto& open : open_) open->frozenSize = SizeOfFd(open->fd->get(), nullptr);
    stopped_ = true;
    StopThread();
    holdTimer_.stop();
    // From inside a handler the reader is busy: the running check or hand-over finishes the
    // stop when it is over.
    if (!inCheck_) FinishStop();
    NotifyTerminated();
}

void TFolderWatch::FinishStop() {
    if (finished_) return;
    finished_ = true;
    inCheck_ = true;
    const qint64 now = NowMs();
    CheckAll(now);
    FlushDue(true, now);
    inCheck_ = false;
    holdTimer_.stop();
    if (deleteAfterCheck_) deleteLater();
}

void TFolderWatch::NotifyTerminated() {
    if (terminated_) return;
    terminated_ = true;
    if (onTerminate_) onTerminate_();
}

void TFolderWatch::NotifyFolderGone() {
    if (stop_.load()) return;
    // Its files are gone with it; holding them open would keep the folder's file system busy.
    open_.clear();
    if (onFolderGone_) onFolderGone_();
}

void TFolderWatch::NotifyCannotWatch(const QString& reason) {
    if (stop_.load()) return;
    if (onCannotWatch_) onCannotWatch_(reason);
}

qint64 TFolderWatch::FileSizeOf(const QString& path, std::optional<FileId>* id) {
    const common::Fd file(common::OpenForReading(path));
    return SizeOfFd(file.get(), id);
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

// The path of a file in the folder, the same however the file was found (a listing or a
// name the notification gave): entries are known by it.
QString TFolderWatch::PathOf(const QString& name) const {
    return directory_.endsWith(u'/') ? directory_ + name : directory_ + u'/' + name;
}

QStringList TFolderWatch::ListFiles() const {
    QStringList files;
    if (directory_.isEmpty()) return files;
    QDirIterator it(directory_, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        if (mask_.match(it.fileName()).hasMatch()) files.append(PathOf(it.fileName()));
    }
    return files;
}

const WatchedFile* TFolderWatch::FileOf(const QString& path) const {
    const auto found = fileIndex_.constFind(path);
    return found == fileIndex_.constEnd() ? nullptr : &files_[*found];
}

TFolderWatch::Measure TFolderWatch::MeasurePath(const QString& path) const {
    Measure now;
    now.fd = std::make_unique<common::Fd>(common::OpenForReading(path));
    now.size = SizeOfFd(now.fd->get(), &now.id);
    if (now.size < 0) now.id.reset();
    if (stopped_) {
        // After Stop only what was there then counts: a file made or replaced since is not
        // read, and one that grew is read as far as it was.
        const auto frozen = frozen_.constFind(path);
        if (frozen == frozen_.constEnd() || !now.id || frozen->first != *now.id) {
            now.size = -1;
        } else {
            now.size = std::min(now.size, frozen->second);
        }
    }
    return now;
}

void TFolderWatch::Snapshot() {
    files_.clear();
    fileIndex_.clear();
    open_.clear();
    const QStringList paths = ListFiles();
    // Many files (a mask like *.txt over years of logs) are each identified by fewer bytes at
    // the start, so that Start does not read megabytes; every later report reads the full
    // amount for its file.
    const qint64 window =
        paths.size() > static_cast<qsizetype>(kOpenFiles) ? kSnapshotBytes : kSameLogBytes;
    for (const QString& path : paths) {
        Measure now = MeasurePath(path);
        WatchedFile file;
        file.Path = path;
        file.Id = now.id;
        file.Offset = now.size;
        file.Measured = now.size;
        const Progress at = ProgressAt(now.Get(), now.size, {}, 0, {}, window);
        file.SumLength = at.sumLength;
        file.Sum = at.sum;
        file.Head = at.head;
        const size_t index = files_.size();
        fileIndex_.insert(path, index);
        files_.push_back(std::move(file));
        if (now.id && open_.size() < kOpenFiles) KeepOpen(index, std::move(now.fd), *now.id);
    }
    FollowLinks();
}

// A log that is a symbolic link grows in its target's folder, where the folder's own
// notification sees nothing: that folder is watched too, and a change it names under the
// target's name is a change of the link. Adding a watch twice is harmless, so every check of
// a link renews it (the link may have been made or pointed elsewhere meanwhile; that is a
// change the folder's notification names).
void TFolderWatch::FollowLinks() {
    for (const WatchedFile& file : files_) FollowLink(file.Path);
}

void TFolderWatch::FollowLink(const QString& path) {
    if (notify_ < 0) return;
    const QFileInfo info(path);
    // A link whose target is not there (yet) is followed to where the target will be.
    QString target;
    if (info.isSymLink()) {
        target = info.canonicalFilePath();
        if (target.isEmpty()) target = info.symLinkTarget();
    }
    if (target.isEmpty()) {
        links_.remove(path);
        return;
    }
    const QFileInfo targetInfo(target);
    const int wd = ::inotify_add_watch(
        notify_, QFile::encodeName(targetInfo.absolutePath()).constData(), kLinkFolderEvents);
    if (wd < 0) {
        links_.remove(path);
        return;
    }
    links_.insert(path, LinkTarget{wd, targetInfo.fileName()});
}

void TFolderWatch::KeepOpen(size_t index, std::unique_ptr<common::Fd> fd, const FileId& id) {
    if (!fd || !fd->valid()) return;
    auto same = std::find_if(open_.begin(), open_.end(),
                             [&](const auto& open) { return open->index == index; });
    if (same == open_.end()) {
        if (open_.size() < kOpenFiles) {
            open_.push_back(std::make_unique<OpenFile>());
            same = open_.end() - 1;
        } else {
            // The file that grew least recently gives up its descriptor.
            same = std::min_element(open_.begin(), open_.end(), [](const auto& a, const auto& b) {
                return a->lastUse < b->lastUse;
            });
        }
    }
    OpenFile& open = **same;
    open.lastUse = ++useCount_;
    if (open.index == index && open.fd && open.id == id) return;
    open.index = index;
    open.id = id;
    open.fd = std::move(fd);
    open.frozenSize = -1;
}

TFolderWatch::OpenFile* TFolderWatch::OpenFileOf(size_t index, const FileId& id) const {
    for (const auto& open : open_) {
        if (open->index == index && open->id == id && open->fd) return open.get();
    }
    return nullptr;
}

void TFolderWatch::ForgetOpen(size_t index) {
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [&](const auto& open) { return open->index == index; }),
                open_.end());
}

void TFolderWatch::RunPendingCheck() {
    if (!checkPending_.exchange(false)) return;
    TakeChanges();
    // After Stop, Stop itself has read (or will read) everything up to its call.
    if (!stopped_) Check();
    checkDone_.release();
}

// The names the worker gathered become the paths the next check looks at: a name in the
// folder that the mask matches, and every link whose target has the name in its folder.
void TFolderWatch::TakeChanges() {
    Changes changes;
    {
        const std::lock_guard lock(changesMutex_);
        std::swap(changes, changes_);
    }
    if (changes.all) checkAll_ = true;
    if (checkAll_) return;
    const int folder = folderWatch_.load();
    for (const auto& [wd, name] : changes.named) {
        if (wd == folder && mask_.match(name).hasMatch()) CheckLater(PathOf(name));
        for (auto link = links_.cbegin(); link != links_.cend(); ++link) {
            if (link->wd == wd && link->name == name) CheckLater(link.key());
        }
    }
}

void TFolderWatch::CheckLater(const QString& path) {
    if (checkAll_ || checkSet_.contains(path)) return;
    if (static_cast<size_t>(checkPaths_.size()) >= kChangedNames) {
        checkAll_ = true;
        checkPaths_.clear();
        checkSet_.clear();
        return;
    }
    checkSet_.insert(path);
    checkPaths_.append(path);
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
        // A change handed over while a handler runs a nested event loop adds to what the
        // next round looks at.
        recheck_ = false;
        const bool all = std::exchange(checkAll_, false);
        const QStringList paths = std::exchange(checkPaths_, {});
        checkSet_.clear();
        if (all) {
            CheckAll(NowMs());
        } else {
            CheckNamed(paths, NowMs());
        }
    } while (recheck_ && !stopped_);
    inCheck_ = false;
    if (stopped_) {
        FinishStop();
    } else {
        ArmHoldTimer(NowMs());
    }
}

void TFolderWatch::CheckAll(qint64 nowMs) {
    // One file is open at a time: a mask like *.txt may match thousands.
    const QStringList listed = ListFiles();
    for (const QString& path : listed) {
        Measure now = MeasurePath(path);
        if (fileIndex_.contains(path)) {
            CheckFile(path, now, nowMs, false);
        } else {
            CheckNewFile(path, now, nowMs);
        }
    }
    // The logs no longer under their names that are still open here (renamed or deleted
    // away, the event lost or not yet handed over; at Stop, whatever came before it).
    const QSet<QString> present(listed.cbegin(), listed.cend());
    std::vector<size_t> gone;
    for (const auto& open : open_) {
        const WatchedFile& file = files_[open->index];
        if (file.Id == open->id && !present.contains(file.Path)) gone.push_back(open->index);
    }
    for (const size_t index : gone) ReadGone(index);
    FollowLinks();
}

void TFolderWatch::CheckNamed(const QStringList& paths, qint64 nowMs) {
    for (const QString& path : paths) {
        // What a listing would leave out is not checked: gone again, or not a file (a folder,
        // a pipe, a link to nothing).
        if (IdOfPath(path)) {
            Measure now = MeasurePath(path);
            if (fileIndex_.contains(path)) {
                CheckFile(path, now, nowMs, true);
            } else {
                CheckNewFile(path, now, nowMs);
            }
        } else if (fileIndex_.contains(path)) {
            ReadGone(fileIndex_.value(path));
        }
        FollowLink(path);
    }
}

void TFolderWatch::CheckNewFile(const QString& path, Measure& now, qint64 nowMs) {
    if (stopped_ && now.size < 0) return;
    WatchedFile file;
    file.Path = path;
    file.Id = now.id;
    file.Measured = now.size;
    // A known file renamed to this name (a log rotated within the folder) keeps its place,
    // provided its bytes are the ones read before.
    for (const std::vector<WatchedFile>* list : {&files_, &retired_}) {
        for (const WatchedFile& known : *list) {
            if (!now.id || known.Id != now.id || known.Offset <= 0 || now.size < known.Offset ||
                !SameBytesBefore(now.Get(), known)) {
                continue;
            }
            file.Offset = known.Offset;
            file.SumLength = known.SumLength;
            file.Sum = known.Sum;
            file.Head = known.Head;
            break;
        }
        if (file.Offset > 0) break;
    }
    const size_t index = files_.size();
    fileIndex_.insert(path, index);
    const bool renamed = file.Offset > 0;
    files_.push_back(std::move(file));
    if (!renamed || now.size > files_[index].Offset) Report(index, now.Get(), now.size, nowMs);
    if (now.id) KeepOpen(index, std::move(now.fd), *now.id);
}

void TFolderWatch::CheckFile(const QString& path, Measure& now, qint64 nowMs, bool named) {
    const size_t index = fileIndex_.value(path);
    if (now.size < 0) return;  // a known file that cannot be measured waits for the next change
    const int fd = now.Get();
    const bool otherFile = files_[index].Id && now.id != files_[index].Id;
    bool changed = now.size != files_[index].Measured;
    Rotated rotated;
    if (otherFile) {
        // Another file under the name. The one that had it is read first, as far as its lines
        // are finished: a copy of the log saved whole holds those lines as well, and is then
        // compared past them.
        rotated = FindRotated(index);
        ReadRotated(index, rotated, false);
        changed = true;
    }
    WatchedFile& file = files_[index];
    // A file under the name before anything of it was read: a new one.
    bool sameLog = !(otherFile && file.Offset == 0);
    bool waiting = false;
    // A file the notification names is compared even when its size is the same: written
    // again in place to the same length ("hello" over "world", a file that holds only the
    // latest message), it holds new text that no size tells of.
    if (file.Offset > 0 && (changed || named || file.RewrittenSinceMs >= 0)) {
        // Saved again whole, renamed over or written again in place: the same log when the
        // bytes before the offset are those that were read.
        const Bytes bytes =
            now.size >= file.Offset ? BytesBefore(fd, file) : HeadBytes(fd, now.size, file);
        if (bytes == Bytes::Changing) {
            // Shrinking under our eyes: decided at the check that its change brings.
            file.Measured = -1;
            return;
        }
        if (now.size >= file.Offset) {
            sameLog = bytes == Bytes::Same;
        } else if (bytes == Bytes::Same) {
            // Shorter, but its bytes so far are those read: most likely a log being written
            // again whole. Nothing of it is read until that is decided.
            if (file.RewrittenSinceMs < 0 || now.size != file.Measured) {
                file.RewrittenSinceMs = nowMs;
            }
            waiting = nowMs - file.RewrittenSinceMs < options_.RewriteWaitMs;
            sameLog = false;
        } else {
            sameLog = false;
        }
    }
    if (otherFile) {
        // Nothing more comes to the old file under this name: unless the file now under it
        // is the same log, the old one's rest (an unfinished last line too) is read as it
        // stands before anything of the new one. That holds while it is still undecided
        // whether the new one is that log being written again (it is empty, logrotate's
        // create, or starts as the old one did): the old file is let go here, and a new log
        // that turns out to be the old one written again goes on from where the old one
        // ended.
        if (!sameLog) ReadRotated(index, rotated, true);
        // Its place, should it turn up under a name the mask matches.
        if (files_[index].Offset > 0) {
            if (retired_.size() >= kRetiredFiles) retired_.erase(retired_.begin());
            retired_.push_back(files_[index]);
        }
        files_[index].Id = now.id;
        KeepDuplicate(index, now);
    }
    WatchedFile& current = files_[index];
    if (waiting) {
        current.Measured = now.size;
        return;
    }
    current.RewrittenSinceMs = -1;
    if (!sameLog) StartNewLog(index, now);
    if (now.size <= current.Offset) {
        current.Measured = now.size;
        return;
    }
    // A held rest that did not grow waits for its time; reading it again would change nothing.
    if (sameLog && !otherFile && !changed && current.HeldSinceMs >= 0) return;
    current.Measured = now.size;
    Report(index, fd, now.size, nowMs);
    if (now.id) KeepOpen(index, std::move(now.fd), *now.id);
}

void TFolderWatch::StartNewLog(size_t index, Measure& now) {
    WatchedFile& file = files_[index];
    file.Id = now.id;
    file.Offset = 0;
    file.SumLength = 0;
    file.Sum = 0;
    file.Head.clear();
    file.HeldSinceMs = -1;
    file.RewrittenSinceMs = -1;
    KeepDuplicate(index, now);
}

void TFolderWatch::KeepDuplicate(size_t index, const Measure& now) {
    ForgetOpen(index);
    if (now.id && now.Get() >= 0) {
        KeepOpen(index, std::make_unique<common::Fd>(::fcntl(now.Get(), F_DUPFD_CLOEXEC, 0)),
                 *now.id);
    }
}

void TFolderWatch::ReadGone(size_t index) {
    ReadRotated(index, FindRotated(index), true);
}

TFolderWatch::Rotated TFolderWatch::FindRotated(size_t index) const {
    Rotated rotated;
    const WatchedFile& old = files_[index];
    if (!old.Id) return rotated;
    rotated.id = *old.Id;
    // Where the old file went: renamed to another name in the folder, or only still open here.
    QStringList others;
    QString movedTo;
    QDirIterator it(directory_, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QString path = PathOf(it.fileName());
        if (path == old.Path) continue;
        if (IdOfPath(path) == old.Id) {
            movedTo = path;
        } else if (!mask_.match(it.fileName()).hasMatch()) {
            others.append(path);
        }
    }
    // Still watched under its new name, where it keeps its place and is read.
    if (!movedTo.isEmpty() && mask_.match(QFileInfo(movedTo).fileName()).hasMatch()) {
        return rotated;
    }
    if (movedTo.isEmpty() && old.Offset > 0) {
        // Gone from the folder: replaced by a copy saved whole that was itself rotated away
        // before any check saw it? Such a copy holds the log as read, and more; the fullest
        // one is read instead of the old file.
        qint64 fullest = -1;
        for (const QString& path : others) {
            auto candidate = std::make_unique<common::Fd>(common::OpenForReading(path));
            std::optional<FileId> id;
            const qint64 size = SizeOfFd(candidate->get(), &id);
            if (size <= std::max(old.Offset, fullest) || !id ||
                HeadBytes(candidate->get(), size, old) != Bytes::Same ||
                BytesBefore(candidate->get(), old) != Bytes::Same) {
                continue;
            }
            fullest = size;
            rotated.id = *id;
            rotated.owned = std::move(candidate);
            rotated.fd = rotated.owned->get();
        }
        if (rotated.fd >= 0) return rotated;
    }
    if (const OpenFile* open = OpenFileOf(index, *old.Id)) {
        rotated.fd = open->fd->get();
        rotated.limit = open->frozenSize;
    } else if (!movedTo.isEmpty()) {
        rotated.owned = std::make_unique<common::Fd>(common::OpenForReading(movedTo));
        rotated.fd = rotated.owned->get();
    } else {
        qCInfo(lcFolderWatch) << "rotated log of" << old.Path << "no longer found";
    }
    return rotated;
}

void TFolderWatch::ReadRotated(size_t index, const Rotated& rotated, bool whole) {
    if (rotated.fd < 0) return;
    WatchedFile& old = files_[index];
    std::optional<FileId> id;
    qint64 size = SizeOfFd(rotated.fd, &id);
    if (!id || *id != rotated.id) return;
    if (stopped_ && rotated.limit >= 0) size = std::min(size, rotated.limit);
    if (old.Offset < 0 || size <= old.Offset || !SameBytesBefore(rotated.fd, old)) return;
    const bool before = readingWhole_;
    readingWhole_ = whole;
    const std::optional<Progress> at = Hand(old.Path, rotated.fd, old.Offset, size, old.Head);
    readingWhole_ = before;
    if (!at) return;
    WatchedFile& file = files_[index];
    file.Offset = at->offset;
    file.SumLength = at->sumLength;
    file.Sum = at->sum;
    file.Head = at->head;
}

TFolderWatch::Progress TFolderWatch::ProgressAt(int fd, qint64 offset, const QByteArray& ahead,
                                                qint64 aheadFrom, const QByteArray& head,
                                                qint64 window) {
    Progress at;
    at.offset = offset;
    if (offset <= 0) return at;
    const qint64 from = std::max<qint64>(offset - window, 0);
    QByteArray before;
    if (from >= aheadFrom && offset <= aheadFrom + ahead.size()) {
        before = ahead.mid(static_cast<qsizetype>(from - aheadFrom),
                           static_cast<qsizetype>(offset - from));
    } else {
        before = ReadFd(fd, from, offset);
    }
    if (before.size() == offset - from) {
        at.sumLength = before.size();
        at.sum = Checksum(before);
    } else {
        at.sumLength = -1;  // the file no longer has them: no file can be the same log
    }
    const qint64 headEnd = std::min(offset, kHeadBytes);
    if (head.size() == kHeadBytes) {
        at.head = head;
    } else if (from == 0 && before.size() >= headEnd) {
        at.head = before.left(static_cast<qsizetype>(headEnd));
    } else {
        at.head = ReadFd(fd, 0, headEnd);
    }
    return at;
}

std::optional<TFolderWatch::Progress> TFolderWatch::Hand(const QString& path, int fd, qint64 old,
                                                         qint64 end, const QByteArray& head) {
    // The bytes the report covers, read before the handler runs: the file may be cleared and
    // written again while a handler speaks, and what identifies the log must be what was
    // there to read, not what came later.
    const qint64 aheadFrom = std::max<qint64>(old - kSameLogBytes, 0);
    QByteArray ahead;
    if (end - old <= kReadAheadBytes) {
        ahead = ReadFd(fd, aheadFrom, end);
        // Shorter than measured a moment ago: it is being cleared or written again right now.
        // Nothing is handed over; the change that shortened it brings the next check.
        if (ahead.size() < end - aheadFrom) return std::nullopt;
    }
    qint64 next = end;
    window_ = {fd, end};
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
    window_ = {};
    return ProgressAt(fd, std::max(next, old), ahead, aheadFrom, head, kSameLogBytes);
}

void TFolderWatch::Report(size_t index, int fd, qint64 end, qint64 nowMs) {
    const qint64 old = files_[index].Offset;
    const std::optional<Progress> handed =
        Hand(files_[index].Path, fd, old, end, files_[index].Head);
    if (!handed) {
        files_[index].Measured = -1;  // measured anew, and compared, at the next check
        return;
    }
    const Progress& at = *handed;
    WatchedFile& file = files_[index];
    file.Offset = at.offset;
    file.SumLength = at.sumLength;
    file.Sum = at.sum;
    file.Head = at.head;
    // A rest left unread waits for the rest of its line, counted from this growth; one that
    // even a whole read leaves (a character cut short) waits for the file to grow.
    const bool held = file.Offset < end && !(readingWhole_ && file.Offset == old);
    file.HeldSinceMs = held ? nowMs : -1;
}

void TFolderWatch::ArmHoldTimer(qint64 nowMs) {
    qint64 earliest = -1;
    const auto consider = [&](qint64 due) {
        if (earliest < 0 || due < earliest) earliest = due;
    };
    for (const WatchedFile& file : files_) {
        if (file.HeldSinceMs >= 0) consider(file.HeldSinceMs + options_.HoldMs);
        if (file.RewrittenSinceMs >= 0) consider(file.RewrittenSinceMs + options_.RewriteWaitMs);
    }
    if (earliest < 0) {
        holdTimer_.stop();
        return;
    }
    holdTimer_.start(static_cast<int>(std::max<qint64>(earliest - nowMs, 0)));
}

void TFolderWatch::FlushHeld(bool all) {
    // Inside a check the held rests wait: the check re-arms the timer when it is over.
    if (inCheck_ || stopped_) return;
    inCheck_ = true;
    FlushDue(all, NowMs());
    inCheck_ = false;
    if (stopped_) {
        // Stop was called from inside a handler.
        FinishStop();
    } else if (recheck_) {
        // A change handed over while a handler ran a nested event loop.
        Check();
    } else {
        ArmHoldTimer(NowMs());
    }
}

void TFolderWatch::FlushDue(bool all, qint64 nowMs) {
    for (size_t i = 0; i < files_.size(); ++i) {
        const WatchedFile& file = files_[i];
        const bool held =
            file.HeldSinceMs >= 0 && (all || nowMs - file.HeldSinceMs >= options_.HoldMs);
        const bool rewritten = !all && file.RewrittenSinceMs >= 0 &&
                               nowMs - file.RewrittenSinceMs >= options_.RewriteWaitMs;
        if (!held && !rewritten) continue;
        const QString path = file.Path;
        Measure now = MeasurePath(path);
        if (now.size < 0) {
            files_[i].HeldSinceMs = -1;
            continue;
        }
        if (rewritten || now.id != file.Id || now.size != file.Measured) {
            // Changed since the last check: a held rest may have got the rest of its line,
            // and a newer line may be unfinished; the file is checked, not read whole.
            CheckFile(path, now, nowMs, false);
            continue;
        }
        files_[i].HeldSinceMs = -1;
        if (now.size <= file.Offset) continue;
        // Whole, but only up to the size measured: a line begun after it is not this rest.
        readingWhole_ = true;
        Report(i, now.Get(), file.Measured, nowMs);
        readingWhole_ = false;
    }
}

void FolderWatchStart(std::unique_ptr<TFolderWatch>& Watch, const QString& folderName,
                      const QString& filter, TFolderWatchEvent onChange,
                      std::function<void()> onTerminate, const FolderWatchOptions& options) {
    FolderWatchStop(Watch);
    Watch = std::make_unique<TFolderWatch>(folderName, filter, options);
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
