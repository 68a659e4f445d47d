#include "MainDb.h"

#include <sqlite3.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <stdexcept>

namespace {

sqlite3* Open(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open test database");
    }
    // A reader's copy holds its shared lock for a moment; a client waits for it to end
    // instead of failing, however slowly the machine runs the copy.
    sqlite3_busy_timeout(db, 10000);
    return db;
}

void Run(sqlite3* db, const QByteArray& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

QByteArray Quoted(const QString* text) {
    if (!text) return "NULL";
    QString quoted = *text;
    quoted.replace(QStringLiteral("'"), QStringLiteral("''"));
    return "'" + quoted.toUtf8() + "'";
}

QString InsertMessage(const QString& author, const QString* body, qint64 timestamp) {
    return QStringLiteral(
               "insert into Messages (convo_id, chatname, author, timestamp, type, "
               "body_xml) values (1, '#a/$b;1', %1, %2, 61, %3);")
        .arg(QString::fromUtf8(Quoted(&author)))
        .arg(timestamp)
        .arg(QString::fromUtf8(Quoted(body)));
}

}  // namespace

MainDb::MainDb(QString path, bool wal, bool rowid) : path_(std::move(path)) {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QFile::remove(path_);
    sqlite3* db = Open(path_);
    Run(db, wal ? "pragma journal_mode=wal;" : "pragma journal_mode=delete;");
    Run(db,
        "create table Contacts (id integer primary key, is_permanent integer, skypename text, "
        "fullname text, displayname text, birthday integer);"
        "create table Conversations (id integer primary key, identity text);");
    Run(db, rowid ? "create table Messages (id integer primary key, convo_id integer, "
                    "chatname text, author text, from_dispname text, timestamp integer, "
                    "type integer, body_xml text);"
                  : "create table Messages (convo_id integer, chatname text, author text, "
                    "from_dispname text, timestamp integer, type integer, body_xml text, "
                    "primary key (timestamp, author, body_xml)) without rowid;");
    sqlite3_close(db);
}

void MainDb::Exec(const QString& sql) const {
    sqlite3* db = Open(path_);
    try {
        // Test files need no durability; a sync per statement made the tests crawl.
        Run(db, "pragma synchronous=off; begin;");
        Run(db, sql.toUtf8());
        Run(db, "commit;");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

void MainDb::AddContact(const QString& skypeName, const QString* displayName) {
    Exec(QStringLiteral("insert into Contacts (is_permanent, skypename, fullname, displayname) "
                        "values (1, %1, 'x', %2);")
             .arg(QString::fromUtf8(Quoted(&skypeName)), QString::fromUtf8(Quoted(displayName))));
}

void MainDb::AddMessage(const QString& author, const QString* body, qint64 timestamp) {
    Exec(InsertMessage(author, body, timestamp));
}

void MainDb::Touch(const QDateTime& when) const {
    Touch(QString(), when);
}

void MainDb::Touch(const QString& suffix, const QDateTime& when) const {
    QFile file(path_ + suffix);
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(when, QFileDevice::FileModificationTime)) {
        throw std::runtime_error("cannot set the modification time");
    }
}

QDateTime MainDb::Modified(const QString& suffix) const {
    return QFileInfo(path_ + suffix).lastModified();
}

LiveWriter::LiveWriter(const QString& path) : db_(Open(path)) {
    Run(db_, "pragma synchronous=off; pragma wal_autocheckpoint=0;");
}

LiveWriter::~LiveWriter() {
    sqlite3_close(db_);
}

void LiveWriter::Exec(const QString& sql) {
    Run(db_, sql.toUtf8());
}

void LiveWriter::AddMessage(const QString& author, const QString& body, qint64 timestamp) {
    Run(db_, InsertMessage(author, &body, timestamp).toUtf8());
}

void LiveWriter::AddMessageHeld(const QString& author, const QString& body, qint64 timestamp,
                                int ms) {
    Run(db_, "begin exclusive;");
    try {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        Run(db_, InsertMessage(author, &body, timestamp).toUtf8());
        Run(db_, "commit;");
    } catch (...) {
        sqlite3_exec(db_, "rollback;", nullptr, nullptr, nullptr);
        throw;
    }
}

void LiveWriter::Checkpoint() {
    Run(db_, "pragma wal_checkpoint(passive);");
}

FolderSnapshot Snapshot(const QString& path) {
    FolderSnapshot snapshot;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) snapshot.bytes = file.readAll();
    snapshot.names = QFileInfo(path).dir().entryList(
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    return snapshot;
}

WriteLock::WriteLock(const QString& path) {
    thread_ = std::thread([this, path] {
        sqlite3* db = Open(path);
        Run(db, "begin exclusive;");
        locked_ = true;
        while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Run(db, "commit;");
        sqlite3_close(db);
    });
    while (!locked_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

WriteLock::~WriteLock() {
    Release();
}

void WriteLock::Release() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
}
