/*
 * Builds and writes SQLite files shaped like a Skype client's main.db, for the reader's tests.
 * MainDb creates the file afresh in a chosen journal mode and shape. Each of its later calls opens
 * a connection of its own, runs one transaction and closes it, so no connection stays open between
 * a write and the next poll. LiveWriter instead keeps one connection for its lifetime, as a
 * running client does, and WriteLock holds an exclusive transaction from a second thread until it
 * is released. The anonymous helpers turn rows into INSERT text, choosing the full column list or
 * the bare one by whether Messages has an id column; Snapshot records a file and its folder so
 * that a read can be compared before and after.
 */
#include "MainDb.h"

#include <sqlite3.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <stdexcept>

namespace {

// Opens a new connection, creating the file if it is missing. sqlite3_open hands back a handle
// even when it fails, and that handle must still be closed, so it is closed before the throw.
// Every connection in this file is opened here and so gets the same busy timeout.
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

// Runs one or more semicolon-separated statements. On failure SQLite's message is copied into a
// std::string before its buffer is freed, and "?" stands in when SQLite gave no message.
void Run(sqlite3* db, const QByteArray& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// Makes an SQL literal. A null pointer gives NULL; otherwise every single quote is doubled and the
// whole is wrapped in quotes, so O'Neil becomes 'O''Neil'. An empty string gives the literal ''
// and not NULL.
QByteArray Quoted(const QString* text) {
    if (!text) return "NULL";
    QString quoted = *text;
    quoted.replace(QStringLiteral("'"), QStringLiteral("''"));
    return "'" + quoted.toUtf8() + "'";
}

// The client's Messages columns, in its order.
const char* const kMessagesColumns =
    "is_permanent integer, convo_id integer, chatname text, author text, from_dispname text, "
    "author_was_live integer, guid blob, dialog_partner text, timestamp integer, type integer, "
    "sending_status integer, consumption_status integer, edited_by text, edited_timestamp "
    "integer, param_key integer, param_value integer, body_xml text, identities text, reason "
    "text, leavereason integer, participant_count integer, error_code integer, chatmsg_type "
    "integer, chatmsg_status integer, body_is_rawxml integer, oldoptions integer, newoptions "
    "integer, newrole integer, pk_id integer, crc integer, remote_id integer, call_guid text, "
    "extprop_contact_review_date text, extprop_contact_received_stamp integer, "
    "extprop_contact_reviewed integer, option_bits integer, server_id integer, "
    "annotation_version integer, timestamp__ms integer, language text, bots_settings text, "
    "reaction_thread text, content_flags integer";

// Contacts, Accounts and Conversations with the client's columns, as one script for Run. Messages
// is created apart from these because only Messages differs between the Client and WithoutRowid
// shapes.
const char* const kClientTables =
    "create table Contacts (id integer not null primary key, is_permanent integer, type "
    "integer, skypename text, pstnnumber text, aliases text, fullname text, birthday integer, "
    "gender integer, languages text, country text, province text, city text, phone_home text, "
    "phone_office text, phone_mobile text, emails text, homepage text, about text, "
    "avatar_image blob, mood_text text, rich_mood_text text, timezone integer, capabilities "
    "blob, profile_timestamp integer, nrof_authed_buddies integer, ipcountry text, "
    "avatar_timestamp integer, mood_timestamp integer, received_authrequest text, "
    "authreq_timestamp integer, lastonline_timestamp integer, availability integer, "
    "displayname text, refreshing integer, given_authlevel integer, given_displayname text, "
    "assigned_comment text, lastused_timestamp integer, isauthorized integer, isblocked "
    "integer, main_phone text);"
    "create table Accounts (id integer not null primary key, is_permanent integer, status "
    "integer, pwdchangestatus integer, logoutreason integer, commitstatus integer, "
    "suggested_skypename text, skypeout_balance_currency text, skypeout_balance integer, "
    "skypeout_precision integer, skypein_numbers text, subscriptions text, cblsyncstatus "
    "integer, offline_callforward text, chat_policy integer, skype_call_policy integer, "
    "registration_timestamp integer, type integer, skypename text, pstnnumber text, fullname "
    "text, birthday integer, gender integer, languages text, country text, province text, city "
    "text, emails text, about text, profile_timestamp integer, displayname text, mood_text "
    "text, timezone integer, availability integer, lastonline_timestamp integer, "
    "avatar_image blob, liveid_membername text);"
    "create table Conversations (id integer not null primary key, is_permanent integer, "
    "identity text, type integer, live_host text, live_start_timestamp integer, "
    "live_is_muted integer, alert_string text, is_bookmarked integer, given_displayname text, "
    "displayname text, local_livestatus integer, inbox_timestamp integer, inbox_message_id "
    "integer, unconsumed_suppressed_messages integer, unconsumed_normal_messages integer, "
    "unconsumed_elevated_messages integer, unconsumed_messages_voice integer, "
    "active_vm_id integer, context_horizon integer, consumption_horizon integer, "
    "last_activity_timestamp integer, active_invoice_message integer, spawned_from_convo_id "
    "integer, pinned_order integer, creator text, creation_timestamp integer, my_status "
    "integer, opt_joining_enabled integer, opt_access_token text, "
    "opt_entry_level_rank integer, opt_disclose_history integer, opt_history_limit_in_days "
    "integer, opt_admin_only_activities integer, passwordhint text, meta_name text, "
    "meta_topic text, meta_guidelines text, meta_picture blob, picture text, is_p2p_migrated "
    "integer, premium_video_status integer, premium_video_is_grace_period integer, guid text, "
    "dialog_partner text, meta_description text, premium_video_sponsor_list text, "
    "mcr_caller text, chat_dbid integer, history_horizon integer, history_sync_state text, "
    "thread_version text, consumption_horizon_set_at integer, alt_identity text, "
    "in_migrated_thread_since integer);";

// The quoted literal as a QString, ready for QString::arg.
QString Sql(const QString* text) {
    return QString::fromUtf8(Quoted(text));
}

// An empty optional gives NULL; a present one gives its quoted text, even when that text is empty.
QString Sql(const std::optional<QString>& text) {
    return Sql(text ? &*text : nullptr);
}

// The next id as SQLite gives it to a rowid table: one above the highest.
const char* const kNextId = "(select coalesce(max(id), 0) + 1 from Messages)";

// Builds one INSERT for Messages. With hasId false the table has the Bare shape: only the six
// columns it has are written, the rowid picks the row's number, and author, timestamp, type and
// body are the only row fields used. With hasId true every column the client sets is written, and
// id is row.id or, when that is 0, the kNextId subquery. A WITHOUT ROWID table gives no id of its
// own, so it needs that subquery.
QString InsertRow(const ClientRow& row, bool hasId) {
    const QString id = row.id ? QString::number(row.id) : QString::fromLatin1(kNextId);
    if (!hasId) {
        return QStringLiteral(
                   "insert into Messages (convo_id, chatname, author, timestamp, type, "
                   "body_xml) values (1, '#a/$b;1', %1, %2, %3, %4);")
            .arg(Sql(&row.author), QString::number(row.timestamp), QString::number(row.type),
                 Sql(row.body));
    }
    // Values pair one for one with the column list below, 18 on each side, so a new column needs
    // its value at the same place. Fields a test leaves alone get fixed values, or random ones
    // that SQLite evaluates. A null fromDispname gives NULL and an empty one gives ''.
    // chatmsg_type is 3 only for type 61 and NULL for every other type. timestamp__ms is the stamp
    // times 1000, so 1431000010 gives 1431000010000.
    const QStringList values = {
        id,
        QStringLiteral("1"),  // is_permanent
        QStringLiteral("1"),  // convo_id
        QStringLiteral("'#gen.beringer/$andreuce.m;5b3ef3c4f55e63a0'"),
        Sql(&row.author),
        Sql(row.fromDispname.isNull() ? nullptr : &row.fromDispname),
        QStringLiteral("1"),                                            // author_was_live
        QStringLiteral("randomblob(32)"),                               // guid
        QString::number(row.timestamp),                                 // timestamp
        QString::number(row.type),                                      // type
        QStringLiteral("2"),                                            // sending_status
        QStringLiteral("5"),                                            // consumption_status
        Sql(row.body),                                                  // body_xml
        row.type == 61 ? QStringLiteral("3") : QStringLiteral("NULL"),  // chatmsg_type
        QStringLiteral("1"),                                            // body_is_rawxml
        QStringLiteral("abs(random() % 4294967295)"),                   // crc
        QStringLiteral("abs(random() % 2147483647)"),                   // remote_id
        QString::number(row.timestamp * 1000),                          // timestamp__ms
    };
    return QStringLiteral(
               "insert into Messages (id, is_permanent, convo_id, chatname, author, "
               "from_dispname, author_was_live, guid, timestamp, type, sending_status, "
               "consumption_status, body_xml, chatmsg_type, body_is_rawxml, crc, remote_id, "
               "timestamp__ms) values (") +
           values.join(QStringLiteral(", ")) + QStringLiteral(");");
}

// Wraps the arguments in a ClientRow with id 0 and a null fromDispname, so the next id is taken
// and from_dispname is NULL. A null body leaves the optional empty, which makes body_xml NULL.
QString InsertMessage(const QString& author, const QString* body, qint64 timestamp, bool hasId) {
    ClientRow row;
    row.author = author;
    row.timestamp = timestamp;
    if (body) row.body = *body;
    return InsertRow(row, hasId);
}

bool HasIdColumn(sqlite3* db) {
    sqlite3_stmt* info = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "pragma table_info(Messages);", -1, &info, nullptr) == SQLITE_OK) {
        while (sqlite3_step(info) == SQLITE_ROW) {
            found = found ||
                    QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(info, 1))) == "id";
        }
    }
    sqlite3_finalize(info);
    return found;
}

}  // namespace

// Removes any file at path first, so every MainDb starts with empty tables and ids from 1. The
// folder is made too, because an account folder such as .Skype/<name> may not exist yet. The
// journal mode is set before any table is created. WAL mode is stored in the file and holds for
// every later connection.
MainDb::MainDb(QString path, bool wal, Shape shape) : path_(std::move(path)) {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QFile::remove(path_);
    sqlite3* db = Open(path_);
    Run(db, wal ? "pragma journal_mode=wal;" : "pragma journal_mode=delete;");
    switch (shape) {
        case Shape::Client:
            Run(db, kClientTables);
            Run(db, QByteArray("create table Messages (id integer not null primary key, ") +
                        kMessagesColumns + ");");
            break;
        // The same columns, but with no rowid: every insert must give the id itself, which
        // InsertRow does through kNextId.
        case Shape::WithoutRowid:
            Run(db, kClientTables);
            Run(db, QByteArray("create table Messages (id integer not null primary key, ") +
                        kMessagesColumns + ") without rowid;");
            break;
        // No id column and no from_dispname, so HasIdColumn is false here. AddRow always writes
        // the full column list and so cannot be used on this shape; AddAccount cannot either,
        // since there is no Accounts table.
        case Shape::Bare:
            Run(db,
                "create table Contacts (skypename text, displayname text);"
                "create table Messages (convo_id integer, chatname text, author text, "
                "timestamp integer, type integer, body_xml text);");
            break;
    }
    // The client's own indexes on Messages.
    if (shape != Shape::Bare) {
        Run(db,
            "create index IX_Messages_convo_id_timestamp on Messages (convo_id, timestamp);"
            "create index IX_Messages_timestamp on Messages (timestamp);");
    }
    // The only connection closes here. In WAL mode this close checkpoints, and SQLite removes the
    // -wal and -shm files.
    sqlite3_close(db);
}

// Each call opens a connection, runs sql inside one transaction and closes the connection, so all
// the statements in sql commit together or not at all. On any error the connection is closed
// without a commit, which rolls the transaction back, and the error is passed on to the caller.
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

// Writes only skypename and displayname, the two columns that Contacts has in every shape; a null
// displayName stores NULL.
void MainDb::AddContact(const QString& skypeName, const QString* displayName) {
    Exec(QStringLiteral("insert into Contacts (skypename, displayname) values (%1, %2);")
             .arg(Sql(&skypeName), Sql(displayName)));
}

// The numeric columns get fixed values; only the two client shapes have an Accounts table.
void MainDb::AddAccount(const QString& skypeName, const QString& fullName,
                        const QString* displayName) {
    Exec(QStringLiteral("insert into Accounts (is_permanent, status, type, skypename, fullname, "
                        "displayname, availability) values (1, 7, 1, %1, %2, %3, 2);")
             .arg(Sql(&skypeName), Sql(&fullName), Sql(displayName)));
}

// Looks at the schema on a short connection that is closed before Exec opens its own, so a call
// never holds two connections to the file at once.
void MainDb::AddMessage(const QString& author, const QString* body, qint64 timestamp) {
    sqlite3* db = Open(path_);
    const bool hasId = HasIdColumn(db);
    sqlite3_close(db);
    Exec(InsertMessage(author, body, timestamp, hasId));
}

// Always the full column list; the row's own id is used, or the next id when it is 0.
void MainDb::AddRow(const ClientRow& row) {
    Exec(InsertRow(row, true));
}

// Touch with an empty suffix, which names main.db itself.
void MainDb::Touch(const QDateTime& when) const {
    Touch(QString(), when);
}

// Qt sets a file time only on an open file, and opening ReadWrite creates the file when it is
// missing. A -wal that is not there would therefore be created empty, so callers check that it
// exists first. A failure to open or to set the time throws.
void MainDb::Touch(const QString& suffix, const QDateTime& when) const {
    QFile file(path_ + suffix);
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(when, QFileDevice::FileModificationTime)) {
        throw std::runtime_error("cannot set the modification time");
    }
}

// An empty suffix gives main.db's own time; for a missing file QFileInfo gives an invalid
// QDateTime.
QDateTime MainDb::Modified(const QString& suffix) const {
    return QFileInfo(path_ + suffix).lastModified();
}

// db_ is declared before hasId_, so the connection is open before the schema check uses it. The
// check runs once, here, so a Messages table reshaped later goes unnoticed.
LiveWriter::LiveWriter(const QString& path) : db_(Open(path)), hasId_(HasIdColumn(db_)) {
    // With autocheckpoint off, the -wal keeps growing across commits until Checkpoint or the
    // close. This matters only when the file is in WAL mode.
    Run(db_, "pragma synchronous=off; pragma wal_autocheckpoint=0;");
}

// Closing the connection ends any open transaction. In WAL mode, if no other connection has the
// file open, the close also checkpoints.
LiveWriter::~LiveWriter() {
    sqlite3_close(db_);
}

// Runs sql as given, with no transaction of its own, so each statement commits by itself unless
// sql opens one.
void LiveWriter::Exec(const QString& sql) {
    Run(db_, sql.toUtf8());
}

// One INSERT in autocommit mode: it is committed, and visible to readers, once Run returns.
void LiveWriter::AddMessage(const QString& author, const QString& body, qint64 timestamp) {
    Run(db_, InsertMessage(author, &body, timestamp, hasId_).toUtf8());
}

// All the INSERTs go into one script between begin and commit, so a reader sees either none of the
// rows or all of them, as after a single commit. An empty vector commits an empty transaction.
void LiveWriter::AddRows(const std::vector<ClientRow>& rows) {
    QString sql = QStringLiteral("begin;");
    for (const ClientRow& row : rows) sql += InsertRow(row, hasId_);
    Run(db_, (sql + QStringLiteral("commit;")).toUtf8());
}

// begin exclusive takes the write lock before the sleep, so the lock is held for ms milliseconds
// before anything is written. If the insert or the commit fails, the transaction is rolled back so
// that the connection is not left inside it, and the error goes on to the caller.
void LiveWriter::AddMessageHeld(const QString& author, const QString& body, qint64 timestamp,
                                int ms) {
    Run(db_, "begin exclusive;");
    try {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        Run(db_, InsertMessage(author, &body, timestamp, hasId_).toUtf8());
        Run(db_, "commit;");
    } catch (...) {
        sqlite3_exec(db_, "rollback;", nullptr, nullptr, nullptr);
        throw;
    }
}

// SQLite's last inserted rowid on this connection; it stays 0 until this connection inserts a row.
qint64 LiveWriter::LastId() const {
    return sqlite3_last_insert_rowid(db_);
}

// A passive checkpoint copies the committed frames into main.db without waiting for other
// connections; the -wal file itself stays on disk.
void LiveWriter::Checkpoint() {
    Run(db_, "pragma wal_checkpoint(passive);");
}

// Needs a client shape, because AddRow writes the full column list. The account comes first;
// contacts and conversations follow in one Exec; then come ten messages with the explicit ids 1 to
// 10, so the next id taken is 11.
void WriteClientFixture(MainDb& db) {
    db.AddAccount(QStringLiteral("gen.beringer"), QStringLiteral("Gen Beringer"), nullptr);
    db.Exec(QStringLiteral(
        "insert into Contacts (is_permanent, type, skypename, fullname, displayname, "
        "isauthorized, availability) values "
        "(1, 1, 'andreuce.m', 'Andreúce Moreira', 'Andreúce', 1, 2),"
        "(1, 1, 'ola.amigo', NULL, 'Olá', 1, 1),"
        "(1, 1, 'live:.cid.893f0a1c2b3d4e5f', 'Quiet Person', NULL, 1, 1),"
        "(1, 1, 'echo123', 'Echo / Sound Test Service', 'Echo / Sound Test Service', 1, 1);"
        "insert into Conversations (is_permanent, identity, type, displayname, creator, "
        "creation_timestamp) values (1, 'andreuce.m', 1, 'Andreúce', 'gen.beringer', "
        "1431000000), (1, '19:5b3ef3c4f55e63a0@thread.skype', 2, 'Grupo', 'andreuce.m', "
        "1431000100);"));
    // Stamps are offsets from one fixed second, which fixes their order: id 2 is the oldest, at
    // base + 10, and id 1 the newest, at base + 900, so id order and time order disagree.
    const qint64 base = 1431000000;
    // Plain C strings, converted below; name becomes from_dispname.
    struct Old {
        qint64 id;
        const char* author;
        const char* name;
        qint64 timestamp;
        int type;
        const char* body;  // nullptr: NULL
    };
    // Id 1 is the newest of the conversation: a row the client wrote back after the others.
    const Old rows[] = {
        {1, "andreuce.m", "Andreúce", base + 900, 61, "a mais nova, com id 1"},
        {2, "gen.beringer", "Gen Beringer", base + 10, 61, "Ol&#225;! Tudo bem?"},
        {3, "andreuce.m", "Andreúce", base + 20, 61,
         "Tudo &quot;certo&quot; &amp; voc&#234;? <ss type=\"hi\">(wave)</ss>"},
        {4, "gen.beringer", "Gen Beringer", base + 30, 30, nullptr},
        {5, "gen.beringer", "Gen Beringer", base + 40, 39, nullptr},
        {6, "ola.amigo", "Olá", base + 50, 10, nullptr},
        {7, "gen.beringer", "Gen Beringer", base + 60, 61,
         "<b raw_pre=\"*\" raw_post=\"*\">it&apos;s</b> <a href=\"https://example.com/\">"
         "https://example.com/</a>"},
        {8, "andreuce.m", "Andreúce", base + 70, 201,
         "<URIObject type=\"Picture.1\" uri=\"https://api.asm.skype.com/v1/objects/"
         "0-eus-d14-03b26e8d2c\" url_thumbnail=\"https://api.asm.skype.com/v1/objects/"
         "0-eus-d14-03b26e8d2c/views/imgt1\">Para exibir esta foto compartilhada, v&#225; "
         "para: <a href=\"https://login.skype.com/login/sso?go=xmmfallback?pic=0-eus-d14-"
         "03b26e8d2c\">https://login.skype.com/login/sso?go=xmmfallback?pic=0-eus-d14-"
         "03b26e8d2c</a><OriginalName v=\"Controle_1.png\"/><meta type=\"photo\" "
         "originalName=\"Controle_1.png\"/></URIObject>"},
        {9, "ola.amigo", "Olá", base + 80, 61, "oi"},
        {10, "gen.beringer", "Gen Beringer", kFarFutureSms, 64,
         "<sms alt=\"f you want to see it ;)\"><type>2</type><status>6</status>"
         "<failurereason>0</failurereason><targets><target status=\"6\">+34123456789</target>"
         "</targets><price>0.116 EUR</price><body><chunk id=\"0\">f you want to see it ;)"
         "</chunk><untilnext>72</untilnext></body><encoded_body>f you want to see it ;)"
         "</encoded_body><sendtimestamp>13727168620</sendtimestamp></sms>"},
    };
    // Each row goes through AddRow with its own id, so each row is a transaction of its own on a
    // connection of its own.
    for (const Old& old : rows) {
        ClientRow row;
        row.id = old.id;
        row.author = QString::fromUtf8(old.author);
        row.fromDispname = QString::fromUtf8(old.name);
        row.timestamp = old.timestamp;
        row.type = old.type;
        if (old.body) row.body = QString::fromUtf8(old.body);
        db.AddRow(row);
    }
}

// A missing or unreadable file leaves bytes empty. names lists every entry in the file's folder,
// hidden ones included, leaves out . and .., and is sorted by name. A journal, -wal or -shm that
// appears beside main.db therefore makes two snapshots differ.
FolderSnapshot Snapshot(const QString& path) {
    FolderSnapshot snapshot;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) snapshot.bytes = file.readAll();
    snapshot.names = QFileInfo(path).dir().entryList(
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    return snapshot;
}

// The thread opens a connection of its own, so the lock belongs to none of the connections the
// test holds. path is captured by value because the referenced argument may be gone while the
// thread still runs. The constructor spins until locked_ is set, so when it returns the exclusive
// transaction is already in force.
WriteLock::WriteLock(const QString& path) {
    thread_ = std::thread([this, path] {
        sqlite3* db = Open(path);
        Run(db, "begin exclusive;");
        // Set only after begin exclusive has returned; this is the flag the constructor waits for.
        locked_ = true;
        while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Ends the empty transaction, and with it the lock.
        Run(db, "commit;");
        sqlite3_close(db);
    });
    while (!locked_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Releasing here as well means a WriteLock that goes out of scope never leaves the lock held.
WriteLock::~WriteLock() {
    Release();
}

// A second call, such as the destructor's after an explicit Release, finds the thread already
// joined and does nothing more.
void WriteLock::Release() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
}
