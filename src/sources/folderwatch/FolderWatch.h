#pragma once

#include <QHash>
#include <QObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/OwnedThread.h"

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
    QByteArray Tail;           // the bytes just before Offset, as they were read
    qint64 HeldSinceMs = -1;   // when a held rest (Offset < Measured) last grew; -1: none
};

// Watches one folder (not its subfolders) for files matching a mask ("chat.txt", "*.txt";
// "*" and "?" are the only wildcards, letters match either case) that grow. A worker thread
// waits on inotify; on every change it has the UI thread compare the files with what was
// recorded and waits until that check has run.
//
// Every byte written after the start is reported once: a file is known by its identity and
// size, so a file that shrank, was deleted and made anew, was renamed over or was rewritten
// from its start is reported from its start, once; a file renamed within the folder keeps its
// place. A rest the handler left unread (an unfinished line) is handed over whole once the
// file has been quiet for HoldMs, and at Stop. A folder that goes away is waited for and
// watched again when it is back; a matching file that is a symbolic link is followed into
// its target's folder.
class TFolderWatch : public QObject {
    Q_OBJECT
public:
    // Records every matching file (text already there is never reported) and sets up the
    // notification. Nothing runs until Start.
    TFolderWatch(const QString& folderName, const QString& filter, QObject* parent = nullptr);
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

    void Start();
    // Ends the worker (it notices within 100 ms) and waits for it. A check the worker had
    // already handed over runs to its end before Stop returns, and every held rest is
    // handed over whole.
    void Stop();

    // True while the handler is asked to read to the end as the file stands (the held rest
    // of a quiet file, or at Stop): nothing more is coming for it now.
    bool ReadingWhole() const { return readingWhole_; }
    // Hands over, whole, the held rest of every file that has been quiet for HoldMs; all
    // of them with all true.
    void FlushHeld(bool all = false);
    // How long a held rest waits for the rest of its line: 500 ms.
    int HoldMs = 500;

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

    static QRegularExpression MaskPattern(const QString& mask);
    QStringList ListFiles() const;
    void Snapshot();
    void StopThread();
    void RunPendingCheck();
    void Check();
    void CheckFile(const QString& path, qint64 nowMs);
    void Report(size_t index, qint64 old, qint64 nowMs);
    void ArmHoldTimer(qint64 nowMs);
    void FollowLinks();
    void NotifyTerminated();
    void NotifyFolderGone();

    QString directory_;
    QString filter_;
    QRegularExpression mask_;
    std::vector<WatchedFile> files_;    // in the order first seen; never shrinks
    QHash<QString, size_t> fileIndex_;  // path -> index in files_
    std::vector<WatchedFile> retired_;  // files whose name another file took
    TFolderWatchEvent onChange_;
    std::function<void()> onTerminate_;
    std::function<void()> onFolderGone_;
    int notify_ = -1;  // inotify descriptor, closed once the worker has ended
    QTimer holdTimer_;

    // Shared with the worker.
    std::atomic<bool> stop_{false};
    std::atomic<bool> checkPending_{false};
    std::atomic<int> folderWatch_{-1};  // the folder's watch descriptor; -1 while it is gone
    QSemaphore checkDone_;

    std::unique_ptr<Worker> worker_;
    common::OwnedThread thread_;
    bool inCheck_ = false;
    bool recheck_ = false;  // a check came while one ran
    bool readingWhole_ = false;
    bool deleteAfterCheck_ = false;
    bool terminated_ = false;
};

// Creates a watch on folderName for filter, sets its handlers and starts it. A watch already
// in Watch is stopped first.
void FolderWatchStart(std::unique_ptr<TFolderWatch>& Watch, const QString& folderName,
                      const QString& filter, TFolderWatchEvent onChange,
                      std::function<void()> onTerminate);

// Stops and frees the watch in Watch, if any, and clears Watch. Called from inside the
// watch's own OnChange (a nested event loop), the watch is freed once that check is over.
void FolderWatchStop(std::unique_ptr<TFolderWatch>& Watch);

}  // namespace sources::folderwatch
