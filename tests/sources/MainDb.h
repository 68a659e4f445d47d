#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <thread>

struct sqlite3;

// A Skype client's main.db for tests, made with SQLite itself: the two tables the reader
// queries, with a few of the client's other columns around the ones it reads.
class MainDb {
public:
    // Creates the file (and its folder) with empty tables; wal chooses the journal mode. With
    // rowid false, Messages is a WITHOUT ROWID table keyed by time, author and body.
    explicit MainDb(QString path, bool wal = false, bool rowid = true);

    const QString& Path() const { return path_; }

    // Runs SQL on a connection of its own that is closed again at once.
    void Exec(const QString& sql) const;
    void AddContact(const QString& skypeName, const QString* displayName);
    void AddContact(const QString& skypeName, const QString& displayName) {
        AddContact(skypeName, &displayName);
    }
    void AddMessage(const QString& author, const QString* body, qint64 timestamp);
    void AddMessage(const QString& author, const QString& body, qint64 timestamp) {
        AddMessage(author, &body, timestamp);
    }
    // Sets the file's modification time.
    void Touch(const QDateTime& when) const;
    // The same for the file beside it with that suffix ("-wal").
    void Touch(const QString& suffix, const QDateTime& when) const;
    QDateTime Modified(const QString& suffix = QString()) const;

private:
    QString path_;
};

// A client that keeps its connection open and commits each message as it comes, in whatever
// journal mode the file has. It never checkpoints a WAL on its own; Checkpoint does, and so
// does closing the connection at destruction (which also removes the -wal and -shm files).
// Use from one thread at a time.
class LiveWriter {
public:
    explicit LiveWriter(const QString& path);
    ~LiveWriter();
    LiveWriter(const LiveWriter&) = delete;
    LiveWriter& operator=(const LiveWriter&) = delete;

    void Exec(const QString& sql);
    void AddMessage(const QString& author, const QString& body, qint64 timestamp);
    // Holds the write lock for ms milliseconds (in rollback-journal mode readers wait too),
    // then commits the message.
    void AddMessageHeld(const QString& author, const QString& body, qint64 timestamp, int ms);
    void Checkpoint();

private:
    sqlite3* db_ = nullptr;
};

// The bytes of a file and the names in its folder, to show a read left both as they were.
struct FolderSnapshot {
    QByteArray bytes;
    QStringList names;
    bool operator==(const FolderSnapshot&) const = default;
};
FolderSnapshot Snapshot(const QString& path);

// Holds an exclusive lock on a database from a second connection on a thread of its own,
// until Release or destruction: no other connection can read it meanwhile.
class WriteLock {
public:
    explicit WriteLock(const QString& path);
    ~WriteLock();
    void Release();

private:
    std::atomic<bool> locked_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
};
