#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

struct sqlite3;

// The columns of a message row as the client writes them; what a test leaves alone gets the
// client's usual value.
struct ClientRow {
    QString author;
    QString fromDispname;
    qint64 timestamp = 0;
    int type = 61;  // 61 text, 64 SMS, 201 a shared picture or file, 30/39 calls, 10/13 members
    std::optional<QString> body;  // none: NULL, as call and membership rows have
    qint64 id = 0;                // 0: the next id, as the client lets SQLite give it
};

// A Skype client's main.db for tests, made with SQLite itself.
class MainDb {
public:
    enum class Shape {
        // The client's tables with their many columns: Messages with its INTEGER PRIMARY KEY
        // id and from_dispname, Contacts, Accounts, Conversations.
        Client,
        // The same Messages made WITHOUT ROWID, its id given by the writer.
        WithoutRowid,
        // An old or odd file: Messages with neither an id column nor from_dispname, a
        // Contacts table of two columns, no Accounts table.
        Bare,
    };

    // Creates the file (and its folder) with empty tables; wal chooses the journal mode.
    explicit MainDb(QString path, bool wal = false, Shape shape = Shape::Client);

    const QString& Path() const { return path_; }

    // Runs SQL on a connection of its own that is closed again at once.
    void Exec(const QString& sql) const;
    void AddContact(const QString& skypeName, const QString* displayName);
    void AddContact(const QString& skypeName, const QString& displayName) {
        AddContact(skypeName, &displayName);
    }
    void AddAccount(const QString& skypeName, const QString& fullName, const QString* displayName);
    void AddMessage(const QString& author, const QString* body, qint64 timestamp);
    void AddMessage(const QString& author, const QString& body, qint64 timestamp) {
        AddMessage(author, &body, timestamp);
    }
    void AddRow(const ClientRow& row);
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
    // Rows committed together, as the client commits a burst.
    void AddRows(const std::vector<ClientRow>& rows);
    // Holds the write lock for ms milliseconds (in rollback-journal mode readers wait too),
    // then commits the message.
    void AddMessageHeld(const QString& author, const QString& body, qint64 timestamp, int ms);
    void Checkpoint();
    // The id of the last row added.
    qint64 LastId() const;

private:
    sqlite3* db_ = nullptr;
    bool hasId_ = true;
};

// A small account database written with the client's schema and rows shaped as real files
// hold them: the account gen.beringer ("Gen Beringer" in Accounts only, not among its
// contacts), contacts with accented names, ids out of time order, text with references,
// emoticons and quotes, call and membership rows with NULL bodies, an SMS stamped in the year
// 2404, shared pictures and files. Its rows are all older than now (but the SMS).
void WriteClientFixture(MainDb& db);
constexpr qint64 kFarFutureSms = 13727168620;  // the year 2404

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
