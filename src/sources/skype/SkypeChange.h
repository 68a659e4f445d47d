#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace sources::skype {

// What the message poll knows of main.db without SQLite. A modification time alone misses
// commits: in WAL mode a commit touches only main.db-wal, and file times move in coarse
// ticks, so two commits in one tick look like one. Every commit a client makes changes one
// of the rest: in rollback-journal mode main.db's file change counter (bytes 24 to 27 of its
// header), in WAL mode the WAL's size or header (a restart after a checkpoint gives new salts)
// and the WAL index header in main.db-shm, whose change counter and frame count move with
// every commit, also when the restarted WAL is rewritten over frames of the same size.
struct ChangeSignature {
    // The later modification time of main.db and its WAL.
    QDateTime Modified;
    qint64 Size = -1;
    QByteArray Header;     // main.db's first 100 bytes
    qint64 WalSize = -1;   // -1: no WAL file
    QByteArray WalHeader;  // its first 32 bytes
    QByteArray ShmHeader;  // the first copy of the WAL index header; empty without -shm

    // Whether everything but the time is the same.
    bool SameContent(const ChangeSignature& other) const;
};

// Looks at a file through a descriptor that stays open while the path names the same file.
// Closing a descriptor drops every POSIX lock the process holds on that file, those of
// SQLite's connections included (the reader's copy, or any other connection to it in this
// process); losing the lock on main.db-shm that tells a live WAL index from a stale one
// could have a later connection rebuild the index under a writer.
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    struct Look {
        qint64 Size = 0;
        QDateTime Modified;
        QByteArray Head;
    };
    // The size, time and first bytes of the regular file at path; none when there is none.
    std::optional<Look> Take(const QString& path, int bytes);

private:
    void Close();
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The signatures of one main.db in turn.
class ChangeLook {
public:
    // None when the file is gone.
    std::optional<ChangeSignature> Take(const QString& path);

private:
    HeldFile main_;
    HeldFile wal_;
    HeldFile shm_;
};

}  // namespace sources::skype
