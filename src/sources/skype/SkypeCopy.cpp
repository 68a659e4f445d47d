#include "sources/skype/SkypeCopy.h"

#include <sqlite3.h>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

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

// A database in WAL mode that no client has open has neither a -wal nor a -shm file, and
// even a read-only connection would create both beside it. With no WAL content the main
// file is the whole database, so it is read as an immutable file, which creates nothing.
// While a client has it open, both files exist and the reader joins them as any reader does.
bool WalWithoutSideFiles(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray header = file.read(20);
    if (header.size() < 20 || !header.startsWith("SQLite format 3")) return false;
    const bool wal = header[18] == 2 || header[19] == 2;
    if (!wal) return false;
    if (QFileInfo::exists(path + QStringLiteral("-shm"))) return false;
    const QFileInfo walFile(path + QStringLiteral("-wal"));
    return !walFile.exists() || walFile.size() == 0;
}

DbPtr OpenSource(const QString& path) {
    QByteArray name;
    int flags = SQLITE_OPEN_READONLY;
    if (WalWithoutSideFiles(path)) {
        name = "file:" + QUrl::toPercentEncoding(path, "/") + "?mode=ro&immutable=1";
        flags |= SQLITE_OPEN_URI;
    } else {
        name = QFile::encodeName(path);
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
StmtPtr TryPrepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return StmtPtr(raw);
}

StmtPtr Prepare(sqlite3* db, const char* sql) {
    StmtPtr statement = TryPrepare(db, sql);
    if (!statement) throw CopyError(sqlite3_errmsg(db));
    return statement;
}

QString ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text) return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

// The columns from first on, each with its type, so that no two different rows give the same
// bytes.
QByteArray RowKey(sqlite3_stmt* statement, int first) {
    QByteArray key;
    const int count = sqlite3_column_count(statement);
    for (int column = first; column < count; ++column) {
        const int type = sqlite3_column_type(statement, column);
        key += static_cast<char>(type);
        if (type == SQLITE_INTEGER) {
            key += QByteArray::number(sqlite3_column_int64(statement, column));
        } else if (type == SQLITE_FLOAT) {
            key += QByteArray::number(sqlite3_column_double(statement, column), 'g', 17);
        } else if (type != SQLITE_NULL) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
            const int size = sqlite3_column_bytes(statement, column);
            key += QByteArray::number(size) + ':';
            key.append(bytes, size);
        }
        key += ';';
    }
    return key;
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
    QString errors;
    try {
        const DbPtr db = CopyToMemory(path, cancel);
        size_t written = 0;
        try {
            const StmtPtr query = Prepare(db.get(), "select skypename,displayname from Contacts;");
            for (;;) {
                const int rc = sqlite3_step(query.get());
                if (rc == SQLITE_DONE) break;
                if (rc != SQLITE_ROW) {
                    errors += ErrorLine(QString::fromUtf8(sqlite3_errmsg(db.get())));
                    break;
                }
                if (written == contacts.size()) contacts.resize(contacts.size() + 100);
                contacts[written] = {ColumnText(query.get(), 0), ColumnText(query.get(), 1), true};
                ++written;
            }
        } catch (const CopyError& e) {
            errors += ErrorLine(Message(e));
        }
        contacts.resize(written);
    } catch (const std::exception& e) {
        errors += ErrorLine(Message(e));
    }
    return errors;
}

MessagesReadResult MessagesRead(const QString& path, qint64 since,
                                const std::atomic<bool>* cancel) {
    MessagesReadResult read;
    try {
        const DbPtr db = CopyToMemory(path, cancel);
        // A table made WITHOUT ROWID has no rowid; its whole row then tells its rows apart.
        StmtPtr query = TryPrepare(
            db.get(), "select author,body_xml,timestamp,rowid from Messages where timestamp>=?;");
        const bool byRowid = query != nullptr;
        if (!byRowid) {
            query = Prepare(db.get(),
                            "select author,body_xml,timestamp,* from Messages where timestamp>=?;");
        }
        sqlite3_bind_int64(query.get(), 1, since);
        for (;;) {
            const int rc = sqlite3_step(query.get());
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                read.Error = QString::fromUtf8(sqlite3_errmsg(db.get()));
                break;
            }
            read.Msgs.push_back({ColumnText(query.get(), 0), ColumnText(query.get(), 1),
                                 sqlite3_column_int64(query.get(), 2),
                                 RowKey(query.get(), byRowid ? 3 : 4)});
        }
    } catch (const std::exception& e) {
        read.Error = Message(e);
    }
    return read;
}

}  // namespace sources::skype
