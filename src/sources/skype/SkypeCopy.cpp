#include "sources/skype/SkypeCopy.h"

#include <sqlite3.h>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/Environment.h"

namespace sources::skype {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBusyLimitMs = 10000;
constexpr auto kRetryPause = std::chrono::milliseconds(250);
constexpr auto kWaitSlice = std::chrono::milliseconds(10);

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, CloseDb>;

struct FinishBackup {
    void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};
using BackupPtr = std::unique_ptr<sqlite3_backup, FinishBackup>;

struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, Finalize>;

// Carries SQLite's message to the one place that turns it into the reader's error text.
class CopyError : public std::runtime_error {
public:
    explicit CopyError(const char* message) : std::runtime_error(message ? message : "") {}
};

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Sleeps until the time given, in short slices so that a cancel is seen at once.
void PauseUntil(Clock::time_point until, const std::atomic<bool>* cancel) {
    while (!Cancelled(cancel)) {
        const Clock::time_point now = Clock::now();
        if (now >= until) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(kWaitSlice, until - now));
    }
}

// The busy timeout of the source connection, ended early by a cancel.
struct BusyWait {
    Clock::time_point deadline;
    const std::atomic<bool>* cancel;
};

int BusyHandler(void* arg, int /*count*/) {
    const auto* wait = static_cast<const BusyWait*>(arg);
    if (Cancelled(wait->cancel) || Clock::now() >= wait->deadline) return 0;
    PauseUntil(std::min(wait->deadline, Clock::now() + kWaitSlice), wait->cancel);
    return 1;
}

enum class SourceOpen { Shared, Immutable, Refused };

// A database in WAL mode that no client has open has neither a -wal nor a -shm file, and
// even a read-only connection would create both beside it. With no WAL content the main
// file is the whole database, so it is read as an immutable file, which creates nothing.
// While a client has it open, both files exist and the reader joins them as any reader does.
// A -wal with content but no -shm is what a client leaves for a moment while it closes (it
// removes -shm first), or after a crash: SQLite would create -shm to read it, and an immutable
// read would leave out the commits in it, so that read is refused and the next poll tries
// again, once the client has finished (or, after a crash, has opened the file again).
SourceOpen HowToOpen(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return SourceOpen::Shared;
    const QByteArray header = file.read(20);
    if (header.size() < 20 || !header.startsWith("SQLite format 3")) return SourceOpen::Shared;
    const bool wal = header[18] == 2 || header[19] == 2;
    if (!wal) return SourceOpen::Shared;
    if (QFileInfo::exists(path + QStringLiteral("-shm"))) return SourceOpen::Shared;
    const QFileInfo walFile(path + QStringLiteral("-wal"));
    if (!walFile.exists() || walFile.size() == 0) return SourceOpen::Immutable;
    return SourceOpen::Refused;
}

DbPtr OpenSource(const QString& path) {
    QByteArray name;
    int flags = SQLITE_OPEN_READONLY;
    switch (HowToOpen(path)) {
        case SourceOpen::Refused:
            throw CopyError("main.db-wal without main.db-shm: the client is closing it");
        case SourceOpen::Immutable:
            name = "file:" + QUrl::toPercentEncoding(path, "/") + "?mode=ro&immutable=1";
            flags |= SQLITE_OPEN_URI;
            break;
        case SourceOpen::Shared:
            name = QFile::encodeName(path);
            break;
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &raw, flags, nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK) {
        throw CopyError(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
    }
    return db;
}

// A fresh in-memory database holding the whole of the file at path, copied in one backup
// step so that a client writing between steps cannot make the copy start over and over.
DbPtr CopyToMemory(const QString& path, const std::atomic<bool>* cancel) {
    sqlite3* raw = nullptr;
    if (sqlite3_open(":memory:", &raw) != SQLITE_OK) {
        DbPtr failed(raw);
        throw CopyError(failed ? sqlite3_errmsg(failed.get()) : "out of memory");
    }
    DbPtr memory(raw);
    DbPtr source = OpenSource(path);

    const Clock::time_point start = Clock::now();
    BusyWait wait{start + std::chrono::milliseconds(CopyBusyLimitMs()), cancel};
    sqlite3_busy_handler(source.get(), BusyHandler, &wait);

    BackupPtr backup(sqlite3_backup_init(memory.get(), "main", source.get(), "main"));
    if (!backup) throw CopyError(sqlite3_errmsg(memory.get()));
    for (;;) {
        const int rc = sqlite3_backup_step(backup.get(), -1);
        if (rc == SQLITE_DONE) break;
        const bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
        if (!busy || Cancelled(cancel) || Clock::now() >= wait.deadline) {
            throw CopyError(sqlite3_errstr(rc));
        }
        PauseUntil(std::min(wait.deadline, Clock::now() + kRetryPause), cancel);
    }
    const int rc = sqlite3_backup_finish(backup.release());
    if (rc != SQLITE_OK) throw CopyError(sqlite3_errmsg(memory.get()));
    return memory;
}

// Null when the statement does not compile; sqlite3_errmsg tells why.
StmtPtr TryPrepare(sqlite3* db, const QByteArray& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return StmtPtr(raw);
}

StmtPtr Prepare(sqlite3* db, const QByteArray& sql) {
    StmtPtr statement = TryPrepare(db, sql);
    if (!statement) throw CopyError(sqlite3_errmsg(db));
    return statement;
}

QString ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text) return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

// The column names of a table, in lower case; empty when there is no such table.
QSet<QString> Columns(sqlite3* db, const char* table) {
    QSet<QString> names;
    const StmtPtr info = TryPrepare(db, QByteArray("pragma table_info(") + table + ");");
    if (!info) return names;
    while (sqlite3_step(info.get()) == SQLITE_ROW)
        names.insert(ColumnText(info.get(), 1).toLower());
    return names;
}

// The signed-in account's own names by Skype name: its display name, else its full name
// (clients often leave the display name NULL). Empty when the table or its columns are not
// there; the names only stand in for a missing contact, so their absence is no error.
QHash<QString, QString> AccountNames(sqlite3* db) {
    QHash<QString, QString> names;
    const QSet<QString> columns = Columns(db, "Accounts");
    if (!columns.contains(QStringLiteral("skypename"))) return names;
    const auto column = [&](const char* name) {
        return QByteArray(columns.contains(QString::fromLatin1(name)) ? name : "NULL");
    };
    const StmtPtr query = TryPrepare(db, "select skypename," + column("displayname") + "," +
                                             column("fullname") + " from Accounts;");
    if (!query) return names;
    while (sqlite3_step(query.get()) == SQLITE_ROW) {
        QString name = ColumnText(query.get(), 1);
        if (name.trimmed().isEmpty()) name = ColumnText(query.get(), 2);
        const QString skypeName = ColumnText(query.get(), 0);
        if (!name.trimmed().isEmpty() && !names.contains(skypeName)) names.insert(skypeName, name);
    }
    return names;
}

// The key of the row whose author, time stamp and guid stand in the statement's columns from
// first on (see MessagesReadResult).
QByteArray RowKey(sqlite3_stmt* statement, int first) {
    QByteArray key = ColumnText(statement, first).toUtf8() + '\x1f';
    const bool hasGuid = sqlite3_column_type(statement, first + 2) != SQLITE_NULL;
    const void* guid = hasGuid ? sqlite3_column_blob(statement, first + 2) : nullptr;
    const int guidBytes = guid ? sqlite3_column_bytes(statement, first + 2) : 0;
    if (guidBytes > 0) {
        key += 'g' + QByteArray(static_cast<const char*>(guid), guidBytes);
    } else {
        key += 't' + QByteArray::number(sqlite3_column_int64(statement, first + 1));
    }
    return key;
}

std::optional<FileIdentity> IdentityOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

QString ErrorLine(const QString& message) {
    return QStringLiteral("SkypeDB: ") + message + QStringLiteral("\r\n");
}

QString Message(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

}  // namespace

int CopyBusyLimitMs() {
    return platform::CurrentEnvironment()->CopyBusyLimitMs.value_or(kBusyLimitMs);
}

QString ContactsRead(const QString& path, TContacts& contacts, const std::atomic<bool>* cancel) {
    // Only the contacts are read, straight from the file: a copy would read the message table
    // too, hundreds of megabytes in a long-used account, to throw it away. The query holds
    // the file's shared lock for as long as the contacts take, as a copy would for the whole.
    QString errors;
    try {
        const DbPtr db = OpenSource(path);
        BusyWait wait{Clock::now() + std::chrono::milliseconds(CopyBusyLimitMs()), cancel};
        sqlite3_busy_handler(db.get(), BusyHandler, &wait);
        TContacts read;
        bool reached = false;  // whether the query got to the table (else: as a failed copy)
        for (;;) {
            StmtPtr query = TryPrepare(db.get(), "select skypename,displayname from Contacts;");
            int rc = query ? sqlite3_step(query.get()) : sqlite3_errcode(db.get());
            const bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
            if (busy && !Cancelled(cancel) && Clock::now() < wait.deadline) {
                // A lock the busy handler could not wait out (a client that keeps a
                // pending write): tried again in a moment, as a copy would be.
                PauseUntil(std::min(wait.deadline, Clock::now() + kRetryPause), cancel);
                continue;
            }
            if (busy || !query) {
                // Only a schema without the table is a failed query; a file that is no
                // database, or a damaged one, is as good as one that could not be copied.
                reached = !busy && sqlite3_errcode(db.get()) == SQLITE_ERROR;
                errors += ErrorLine(QString::fromUtf8(sqlite3_errmsg(db.get())));
                break;
            }
            reached = true;
            while (rc == SQLITE_ROW) {
                read.push_back({ColumnText(query.get(), 0), ColumnText(query.get(), 1), true});
                rc = sqlite3_step(query.get());
            }
            if (rc != SQLITE_DONE) errors += ErrorLine(QString::fromUtf8(sqlite3_errmsg(db.get())));
            break;
        }
        if (reached) contacts = std::move(read);
    } catch (const std::exception& e) {
        errors += ErrorLine(Message(e));
    }
    return errors;
}

MessagesReadResult MessagesRead(const QString& path, const MessagesQuery& query,
                                const std::atomic<bool>* cancel) {
    MessagesReadResult read;
    try {
        // The copy is known to be of one file only when the path names the same file before
        // and after it; a file renamed into place meanwhile is read at the next poll.
        const std::optional<FileIdentity> before = IdentityOf(path);
        const DbPtr db = CopyToMemory(path, cancel);
        const std::optional<FileIdentity> after = IdentityOf(path);
        if (!before || !after || *before != *after) {
            throw CopyError("main.db was replaced while it was copied");
        }
        read.File = *after;
        // The client's tables have an INTEGER PRIMARY KEY id, which is the rowid itself; an
        // old or odd schema without the column still has the rowid, and one without
        // from_dispname or guid is read without it.
        const QSet<QString> columns = Columns(db.get(), "Messages");
        const QByteArray id = columns.contains(QStringLiteral("id")) ? "id" : "rowid";
        const QByteArray name =
            columns.contains(QStringLiteral("from_dispname")) ? "from_dispname" : "NULL";
        const QByteArray guid = columns.contains(QStringLiteral("guid")) ? "guid" : "NULL";
        const QByteArray keyColumns = "author,timestamp," + guid;
        const auto keyAt = [&](qint64 rowId) -> std::optional<QByteArray> {
            const StmtPtr row =
                Prepare(db.get(), "select " + keyColumns + " from Messages where " + id + "=?;");
            sqlite3_bind_int64(row.get(), 1, rowId);
            const int rc = sqlite3_step(row.get());
            if (rc == SQLITE_DONE) return std::nullopt;
            if (rc != SQLITE_ROW) throw CopyError(sqlite3_errmsg(db.get()));
            return RowKey(row.get(), 0);
        };
        if (query.AnchorId) read.AnchorKey = keyAt(*query.AnchorId);
        read.Identified = true;

        const QHash<QString, QString> accounts = AccountNames(db.get());
        const QByteArray where = query.AfterId ? id + ">?" : QByteArray("timestamp>?");
        const StmtPtr rows =
            Prepare(db.get(), "select body_xml," + id + "," + name + "," + keyColumns +
                                  " from Messages where " + where + " order by " + id + ";");
        sqlite3_bind_int64(rows.get(), 1, query.AfterId.value_or(query.StampedAfter));
        for (;;) {
            const int rc = sqlite3_step(rows.get());
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                read.Error = QString::fromUtf8(sqlite3_errmsg(db.get()));
                break;
            }
            TSkypeMsg msg;
            msg.Body = ColumnText(rows.get(), 0);
            msg.Id = sqlite3_column_int64(rows.get(), 1);
            msg.Name = ColumnText(rows.get(), 2);
            msg.Author = ColumnText(rows.get(), 3);
            msg.Date = sqlite3_column_int64(rows.get(), 4);
            msg.Key = RowKey(rows.get(), 3);
            if (msg.Name.trimmed().isEmpty()) msg.Name = accounts.value(msg.Author);
            read.Msgs.push_back(std::move(msg));
        }
        // Taken after the rows: a walk that ends early on a damaged page has its rows, and
        // no highest id that would claim the rows it could not read.
        if (read.Error.isEmpty()) {
            const StmtPtr max = Prepare(db.get(), "select max(" + id + ") from Messages;");
            if (sqlite3_step(max.get()) != SQLITE_ROW) throw CopyError(sqlite3_errmsg(db.get()));
            read.MaxId = sqlite3_column_int64(max.get(), 0);
            if (sqlite3_column_type(max.get(), 0) != SQLITE_NULL) read.TopKey = keyAt(*read.MaxId);
        }
    } catch (const std::exception& e) {
        read.Error = Message(e);
    }
    return read;
}

}  // namespace sources::skype
