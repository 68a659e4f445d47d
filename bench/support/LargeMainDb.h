#pragma once

// A main.db the size of a long-used account, for the benchmarks: 2,000 contacts ("user1",
// "User 1", ...) and messages with bodies of a typical length, up to about megabytes MB.
// KOEMORI_BENCH_MAINDB_MB sets the size the benchmarks ask for (default 200).

#include <sqlite3.h>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>

namespace benchsupport {

inline int LargeMainDbMegabytes() {
    bool ok = false;
    const int mb = qEnvironmentVariableIntValue("KOEMORI_BENCH_MAINDB_MB", &ok);
    return ok && mb > 0 ? mb : 200;
}

inline bool MakeLargeMainDb(const QString& path, int megabytes) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) return false;
    const int rows = megabytes * 1024 * 1024 / 330;
    const QByteArray sql =
        "pragma journal_mode=off; pragma synchronous=off; begin;"
        "create table Contacts (id integer primary key, skypename text, displayname text);"
        "create table Messages (id integer primary key, convo_id integer, author text, "
        "timestamp integer, body_xml text);"
        "with recursive n(i) as (select 1 union all select i+1 from n where i<2000) "
        "insert into Contacts (skypename, displayname) select 'user' || i, 'User ' || i from n;"
        "with recursive n(i) as (select 1 union all select i+1 from n where i<" +
        QByteArray::number(rows) +
        ") insert into Messages (convo_id, author, timestamp, body_xml) select i % 50, "
        "'user' || (i % 2000), 1400000000 + i, substr(hex(randomblob(150)), 1, 280) from n;"
        "create index IX_Messages_timestamp on Messages (timestamp);"
        "commit;";
    char* error = nullptr;
    const bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) == SQLITE_OK;
    if (error) std::fprintf(stderr, "%s\n", error);
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

}  // namespace benchsupport
