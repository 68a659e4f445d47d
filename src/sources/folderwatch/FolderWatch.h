#pragma once

#include <QHash>
#include <QObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/OwnedWorker.h"
#include "common/SafeFile.h"

namespace sources::folderwatch {

class TFolderWatch;

// Raised on the UI thread for a file that is new (old = 0) or has grown (old = the size
// recorded before). The handler returns the offset from which the next report of this file
// should start: a reader that stopped short of the end (a line still being written) says
// where it stopped. nullopt takes the size the watch measured.
using TFolderWatchEvent =
    std::function<std::optional<qint64>(TFolderWatch* Sender, const QString& FileName, qint64 old)>;

// Which file a path names: a file deleted and made anew, or another file renamed over it,
// has another identity even when its name and size are the same. A file system reuses a
// freed inode number at once; the birth time tells the new file from the old where the file
// system keeps one (0 where it does not).
struct FileId {
    quint64 Device = 0;
    quint64 Inode = 0;
    qint64 BirthNs = 0;
    bool operator==(const FileId&) const = default;
};

// What the watch knows of one matching file.
struct WatchedFile {
    QString Path;
    std::optional<FileId> Id;  // none while the file cannot be measured
    qint64 Offset = 0;         // where the next read starts: the size recorded; -1 unmeasured
    qint64 Measured = 0;       // the size at the last check
    // The bytes just before Offset (up to 64 KiB; 4 KiB for the files found at the start when
    // there are many) as they were read, kept as their length and a checksum, and the file's
    // first bytes (up to 256) as they were read: the file's bytes there tell the same log,
    // saved again whole, from another one. SumLength -1: they could not be read back (the file
    // shrank meanwhile), so no file counts as the same log.
    qint64 SumLength = 0;
    quint64 Sum = 0;
    QByteArray Head;
    qint64 HeldSinceMs = -1;  // when a held rest (Offset < Measured) last grew; -1: none
    // Since when the file has stood shorter than Offset, its bytes so far those that were
    // read (a log being written again whole); -1: it is not.
    qint64 RewrittenSinceMs = -1;
};

// inotify_add_watch, or a stand-in that fails as the system can.
using AddWatchFunction = int (*)(int fd, const char* path, uint32_t mask);

// How a watch waits and how it watches, fixed when it is made.
struct FolderWatchOptions {
    // How long a held rest waits for the rest of its line.
    int HoldMs = 500;
    // How long a file shorter than its offset, its bytes so far those read, may stand
    // unchanged before it counts as a new log.
    int RewriteWaitMs = 2000;
    // Sets up the notification on a folder; null: inotify_add_watch.
    AddWatchFunction AddWatch = nullptr;
};

// What a report hands the handler: the file as the watch measured it. Fd is open on that
// file (it may have been renamed away since, or have another file under its name); the
// report covers the bytes before End. Both are valid only while the handler runs.
struct ReportWindow {
    int Fd = -1;
    qint64 End = -1;
};

// Watches one folder (not its subfolders) for files matching a mask ("chat.txt", "*.txt";
// "*" and "?" are the only wildcards, letters match either case) that grow. A worker thread
// waits on inotify; on every change it has the UI thread compare the files the notification
// names with what was recorded, and waits until that check has run: a line appended in a
// folder of thousands of logs is checked as fast as in a folder of ten. The whole folder is
// compared only when the notification cannot say which files changed (its queue overflowed,
// an event without a name, more names at once than kChangedNames, the folder itself gone or
// back).
//
// Every byte written after the start and before Stop is reported once:
// - A file is known by its identity and size, and by the bytes before its offset as they
//   were read. Growth is reported from the offset.
// - A file whose bytes before the offset are still the ones read there is the same log, also
//   when it has another identity (saved whole through a temporary file renamed over it) or
//   was truncated and written again: it goes on from the offset. They are compared whenever
//   the notification names the file, so a file written again in place to the same size is a
//   new log too.
// - A file that stands shorter than the offset while its bytes so far are the ones read
//   there (its first 256 bytes are compared) is taken for a log being written again whole:
//   it waits until it reaches the offset (then the rule above decides), its bytes differ, or
//   it has stood unchanged for RewriteWaitMs; the last two make it a new log. When it has
//   another identity, the file that had the name is read to its end before the wait.
// - Any other file under the name is a new log (cleared, deleted and made anew, rotated,
//   replaced) and is reported from its start, once. Before that, the file that had the name
//   is read to its end, as `tail -F` does: the watch keeps the current file of the most
//   recently grown entries open, and looks for the others by identity in the folder. An old
//   file gone from the folder whose copy, saved whole, was itself rotated away before any
//   check is found by its bytes (the log as read, and more) among the files the mask leaves
//   out. A file renamed to another name the mask matches keeps its place under that name.
// - A file renamed or deleted away with nothing under its name yet is read to its end (an
//   unfinished last line too) as soon as the notification tells of it, and at Stop.
// - A file found shorter than measured a moment before (being written right then) decides
//   nothing and hands nothing over; the check its change brings does.
// - A rest the handler left unread (an unfinished line) is handed over whole, up to the size
//   measured, once the file has been quiet for HoldMs; a file that changed since is checked
//   instead. Stop hands every held rest over whole.
// - Stop measures every file first: whatever was written before it is reported (by Stop
//   itself, or, when Stop is called from inside a handler, once the running report is over),
//   nothing written after it.
// A folder that goes away is waited for and watched again when it is back; one that cannot be
// watched for another reason (no permission, the system's limit of watches) is said once. A
// matching file that is a symbolic link is followed into its target's folder: a change there
// under the target's name is a change of the link.
class TFolderWatch : public QObject {
    Q_OBJECT
public:
    // Records every matching file (text already there is never reported) and sets up the
    // notification. Nothing runs until Start.
    TFolderWatch(const QString& folderName, const QString& filter,
                 const FolderWatchOptions& options = {}, QObject* parent = nullptr);
    ~TFolderWatch() override;

    void SetOnChange(TFolderWatchEvent onChange) { onChange_ = std::move(onChange); }
    // Called on the UI thread once the worker has ended, by itself (the notification could
    // not be set up) or through Stop.
    void SetOnTerminate(std::function<void()> onTerminate) {
        onTerminate_ = std::move(onTerminate);
    }
    // Called on the UI thread when the watched folder went away (deleted, moved, unmounted),
    // once each time; the watch waits for it and goes on when it is back.
    void SetOnFolderGone(std::function<void()> onFolderGone) {
        onFolderGone_ = std::move(onFolderGone);
    }
    // Called on the UI thread, once until watching succeeds, when the folder is there but
    // cannot be watched; reason says why in plain words. The watch keeps trying.
    void SetOnCannotWatch(std::function<void(const QString& reason)> onCannotWatch) {
        onCannotWatch_ = std::move(onCannotWatch);
    }

    void Start();
    // Ends the worker (it notices within 100 ms) and waits for it, then reports whatever was
    // written before the call and hands every held rest over whole. Called from inside a
    // handler, that is done once the running report is over.
    void Stop();

    // True while the handler is asked to read to the end as the file stands (the held rest
    // of a quiet file, a file rotated away, or at Stop): nothing more is coming for it now.
    bool ReadingWhole() const { return readingWhole_; }
    // The file and range of the report being handed over.
    const ReportWindow& Window() const { return window_; }
    // Hands over, whole, the held rest of every file that has been quiet for HoldMs; all
    // of them with all true.
    void FlushHeld(bool all = false);
    // How many files are kept open to follow a rotation; the others are looked for by
    // identity in the folder.
    static constexpr size_t kOpenFiles = 32;
    // How many changed names one check takes; a notification naming more has the check
    // compare every file in the folder.
    static constexpr size_t kChangedNames = 256;

    // False when inotify could not be set up; such a watch never reports anything.
    bool NotificationValid() const { return notify_ >= 0; }
    // Whether the UI thread is inside a change check (and so inside OnChange).
    bool InCheck() const { return inCheck_; }

    const QString& Directory() const { return directory_; }
    const QString& Filter() const { return filter_; }
    const std::vector<WatchedFile>& Files() const { return files_; }
    // The file's entry, or null.
    const WatchedFile* FileOf(const QString& path) const;

    // The size of a regular file in bytes, or -1 when it cannot be opened or measured; id
    // gets its identity when given and measurable.
    static qint64 FileSizeOf(const QString& path, std::optional<FileId>* id = nullptr);
    // Whether a file name matches a mask as the watch matches it.
    static bool MaskMatches(const QString& mask, const QString& name);

private:
    friend void FolderWatchStop(std::unique_ptr<TFolderWatch>& Watch);
    class Worker;
    struct Measure;
    struct Progress;
    struct OpenFile;
    struct Rotated;

    // The names the notification gave since the last check, by watch descriptor, or all: the
    // whole folder is to be checked.
    struct Changes {
        bool all = false;
        std::vector<std::pair<int, QString>> named;  // in the order first named
        QSet<std::pair<int, QString>> seen;

        void Add(int wd, const QString& name);
        void All();
        void Merge(Changes&& other);
    };
    // Where a matching file that is a symbolic link grows: its target's folder, watched by wd,
    // and the target's name there.
    struct LinkTarget {
        int wd = -1;
        QString name;
    };

    static QRegularExpression MaskPattern(const QString& mask);
    int AddWatch(int fd, const char* path, uint32_t mask) const;
    QString PathOf(const QString& name) const;
    QStringList ListFiles() const;
    Measure MeasurePath(const QString& path) const;
    void Snapshot();
    void StopThread();
    void RunPendingCheck();
    void TakeChanges();
    void CheckLater(const QString& path);
    void Check();
    void CheckAll(qint64 nowMs);
    void CheckNamed(const QStringList& paths, qint64 nowMs);
    void CheckFile(const QString& path, Measure& now, qint64 nowMs, bool named);
    void CheckNewFile(const QString& path, Measure& now, qint64 nowMs);
    void ReadGone(size_t index);
    Rotated FindRotated(size_t index) const;
    void ReadRotated(size_t index, const Rotated& rotated, bool whole);
    void StartNewLog(size_t index, Measure& now);
    void Report(size_t index, int fd, qint64 end, qint64 nowMs);
    std::optional<Progress> Hand(const QString& path, int fd, qint64 old, qint64 end,
                                 const QByteArray& head);
    static Progress ProgressAt(int fd, qint64 offset, const QByteArray& ahead, qint64 aheadFrom,
                               const QByteArray& head, qint64 window);
    void KeepDuplicate(size_t index, const Measure& now);
    void KeepOpen(size_t index, std::unique_ptr<common::Fd> fd, const FileId& id);
    OpenFile* OpenFileOf(size_t index, const FileId& id) const;
    void ForgetOpen(size_t index);
    void ArmHoldTimer(qint64 nowMs);
    void FlushDue(bool all, qint64 nowMs);
    void FinishStop();
    void FollowLinks();
    void FollowLink(const QString& path);
    void NotifyTerminated();
    void NotifyFolderGone();
    void NotifyCannotWatch(const QString& reason);

    QString directory_;
    QString filter_;
    const FolderWatchOptions options_;
    QRegularExpression mask_;
    std::vector<WatchedFile> files_;    // in the order first seen; never shrinks
    QHash<QString, size_t> fileIndex_;  // path -> index in files_
    std::vector<WatchedFile> retired_;  // files whose name another file took
    QHash<QString, LinkTarget> links_;  // path of a matching link -> where its target grows
    // What the next check looks at: every file, or these paths (each once).
    bool checkAll_ = false;
    QStringList checkPaths_;
    QSet<QString> checkSet_;
    TFolderWatchEvent onChange_;
    std::function<void()> onTerminate_;
    std::function<void()> onFolderGone_;
    std::function<void(const QString&)> onCannotWatch_;
    std::vector<std::unique_ptr<OpenFile>> open_;  // at most kOpenFiles
    quint64 useCount_ = 0;
    ReportWindow window_;
    int notify_ = -1;  // inotify descriptor, closed once the worker has ended
    QTimer holdTimer_;

    // Shared with the worker.
    std::atomic<bool> stop_{false};
    std::atomic<bool> checkPending_{false};
    std::atomic<int> folderWatch_{-1};  // the folder's watch descriptor; -1 while it is gone
    std::mutex changesMutex_;
    Changes changes_;  // named by the worker, taken by the next check; under changesMutex_
    QSemaphore checkDone_;

    std::unique_ptr<common::OwnedWorker<Worker>> worker_;
    bool inCheck_ = false;
    bool recheck_ = false;  // a check came while one ran
    bool readingWhole_ = false;
    bool deleteAfterCheck_ = false;
    bool terminated_ = false;
    // Set by Stop: the sizes and identities measured then bound every later report.
    bool stopped_ = false;
    bool finished_ = false;
    QHash<QString, std::pair<FileId, qint64>> frozen_;
};

// Creates a watch on folderName for filter, sets its handlers and starts it. A watch already
// in Watch is stopped first.
void FolderWatchStart(std::unique_ptr<TFolderWatch>& Watch, const QString& folderName,
                      const QString& filter, TFolderWatchEvent onChange,
                      std::function<void()> onTerminate, const FolderWatchOptions& options = {});

// Stops and frees the watch in Watch, if any, and clears Watch. Called from inside the
// watch's own OnChange (a nested event loop), the watch is freed once that check is over.
void FolderWatchStop(std::unique_ptr<TFolderWatch>& Watch);

}  // namespace sources::folderwatch
