#pragma once

#include <QHash>
#include <QObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace folderwatch {

class TFolderWatch;

// Raised on the UI thread for a file that is new (old = 0) or has grown (old = the size
// recorded before). The handler returns the offset from which the next report of this file
// should start: a reader that stopped short of the end (a character still being written)
// says where it stopped. nullopt takes the size the watch measured.
using TFolderWatchEvent =
    std::function<std::optional<qint64>(TFolderWatch* Sender, const QString& FileName, qint64 old)>;

// Watches one folder (not its subfolders) for files matching a mask ("chat.txt", "*.txt";
// "*" and "?" are the only wildcards, letters match either case) that grow. A worker thread
// waits on inotify; on every change it has the UI thread compare the files' sizes with the
// recorded ones and waits until that check has run. Sizes are never lowered: a file that
// shrinks is reported again only when it grows beyond the size recorded before.
class TFolderWatch : public QObject {
    Q_OBJECT
public:
    // Records the size of every matching file (text already there is never reported) and
    // sets up the notification. Nothing runs until Start.
    TFolderWatch(const QString& folderName, const QString& filter, QObject* parent = nullptr);
    ~TFolderWatch() override;

    void SetOnChange(TFolderWatchEvent onChange) { onChange_ = std::move(onChange); }
    // Called on the UI thread once the worker has ended, by itself (the folder went away,
    // the notification could not be set up) or through Stop.
    void SetOnTerminate(std::function<void()> onTerminate) {
        onTerminate_ = std::move(onTerminate);
    }

    void Start();
    // Ends the worker (it notices within 100 ms) and waits for it. A check the worker had
    // already handed over runs to its end before Stop returns.
    void Stop();

    // False when the folder could not be watched; such a watch never reports anything.
    bool NotificationValid() const { return notify_ >= 0; }
    // Whether the UI thread is inside a change check (and so inside OnChange).
    bool InCheck() const { return inCheck_; }

    const QString& Directory() const { return directory_; }
    const QString& Filter() const { return filter_; }
    const QStringList& FileNames() const { return fileNames_; }
    const std::vector<qint64>& FileSizes() const { return fileSizes_; }

    // The size of a regular file in bytes, or -1 when it cannot be opened or measured.
    static qint64 FileSizeOf(const QString& path);
    // Whether a file name matches a mask as the watch matches it.
    static bool MaskMatches(const QString& mask, const QString& name);

private:
    friend void FolderWatchStop(std::unique_ptr<TFolderWatch>& Watch);
    class Worker;
    struct ThreadStopper {
        void operator()(QThread* thread) const;
    };

    static QRegularExpression MaskPattern(const QString& mask);
    QStringList ListFiles() const;
    void Snapshot();
    void StopThread();
    void RunPendingCheck();
    void Check();
    void NotifyTerminated();

    QString directory_;
    QString filter_;
    QRegularExpression mask_;
    QStringList fileNames_;                // in the order first seen; never shrinks
    std::vector<qint64> fileSizes_;        // at the same index; -1 when unmeasurable
    QHash<QString, qsizetype> fileIndex_;  // path -> index in fileNames_
    TFolderWatchEvent onChange_;
    std::function<void()> onTerminate_;
    int notify_ = -1;  // inotify descriptor, closed once the worker has ended

    // Shared with the worker.
    std::atomic<bool> stop_{false};
    std::atomic<bool> checkPending_{false};
    QSemaphore checkDone_;

    std::unique_ptr<Worker> worker_;
    std::unique_ptr<QThread, ThreadStopper> thread_;
    bool inCheck_ = false;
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

}  // namespace folderwatch
