#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <optional>

#include "JapaneseSystem.h"
#include "MainDb.h"
#include "SpeechDevices.h"
#include "TcpPeer.h"
#include "common/IniFile.h"
#include "dictionary/Dictionary.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "sources/skype/SkypeCopy.h"
#include "sources/skype/SkypeDB.h"
#include "speech/SpBase.h"
#include "speech/Speech.h"
#include "speech/bouyomi/Bouyomi.h"

using namespace sources::skype;

using testsupport::BouyomiIndex;

namespace {

// The device the window would speak a poll through: Bouyomi-chan, at full volume.
void SpeakThroughBouyomi(const QString& text) {
    speech::SpeechSpeak(BouyomiIndex(), 100, 0, text);
}

// A home folder with the client's data folder, a program folder for SkypeContact.ini and
// the dictionary, and Bouyomi-chan as a loopback peer that records what it is asked to read.
class SkypeDBTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid() && program.isValid());
        speech::SpeechListBuild();
        dictionary::TransLists.clear();
        Listen();
    }
    void TearDown() override { speech::bouyomi::BouyomiClose(false); }

    // A fresh peer, so that each case counts its own utterances.
    void Listen() {
        peer = std::make_unique<TcpPeer>();
        system->BouyomiEndpoint = testsupport::Loopback(peer->Port());
        speech::bouyomi::BouyomiStart(false, QString());
    }
    std::vector<QString> Spoken(size_t expected, int timeoutMs = 3000) {
        std::vector<QString> texts;
        for (const QByteArray& command : peer->WaitForConnections(expected, timeoutMs)) {
            texts.push_back(ReadCommandText(command));
        }
        return texts;
    }

    QString AccountDb(const QString& account) const {
        return home.filePath(QStringLiteral(".Skype/") + account + QStringLiteral("/main.db"));
    }

    // One poll on the calling thread; the file and its folder must come out untouched.
    QString Poll(TSkypeDB& db) {
        const FolderSnapshot before = Snapshot(db.SkypeDBPath);
        const QString lines = db.MessagesUpdate(SpeakThroughBouyomi);
        EXPECT_EQ(Snapshot(db.SkypeDBPath), before) << "the poll changed main.db or its folder";
        return lines;
    }

    static QDateTime Later(int seconds) { return QDateTime::currentDateTime().addSecs(seconds); }
    static qint64 Soon(int seconds) { return QDateTime::currentSecsSinceEpoch() + seconds; }

    QTemporaryDir home;
    QTemporaryDir program;
    testsupport::JapaneseSystem system{program.path(), home.path()};
    std::unique_ptr<TcpPeer> peer;
};

struct Row {
    const char* author;
    const char* body;  // nullptr: NULL in the database
};

TEST_F(SkypeDBTest, NewMessagesBecomeOneUtteranceAndTheirDisplayLines) {
    struct Case {
        const char* name;
        std::vector<Row> messages;
        const char* display;
        const char* spoken;  // nullptr: nothing is spoken
    };
    const QString alice = QStringLiteral("Alice");
    const Case cases[] = {
        {"a contact speaks under its display name",
         {{"alice", "hello"}},
         "skype> Alice: hello\r\n",
         "Alice: hello"},
        {"an author who is no contact speaks under the Skype name",
         {{"echo123", "hi"}},
         "skype> echo123: hi\r\n",
         "echo123: hi"},
        {"a contact without a display name speaks under the Skype name",
         {{"carol", "hey"}},
         "skype> carol: hey\r\n",
         "carol: hey"},
        {"a muted contact is neither spoken nor shown", {{"dave", "psst"}}, "", nullptr},
        {"a contact stored as spoken is spoken",
         {{"erin", "yes"}},
         "skype> Erin: yes\r\n",
         "Erin: yes"},
        {"a file transfer is skipped",
         {{"alice", "<files alt=\"photo.jpg\"><file size=\"1\">photo.jpg</file></files>"}},
         "",
         nullptr},
        {"a call event is skipped",
         {{"alice", "<partlist type=\"ended\" alt=\"\"><part identity=\"a\"/></partlist>"}},
         "",
         nullptr},
        {"an empty body is skipped", {{"alice", ""}, {"alice", nullptr}}, "", nullptr},
        {"three messages: one utterance of three lines",
         {{"alice", "one"}, {"echo123", "two"}, {"carol", "three"}},
         "skype> Alice: one\r\nskype> echo123: two\r\nskype> carol: three\r\n",
         "Alice: one\r\necho123: two\r\ncarol: three"},
        {"markup goes, then the references become the characters typed",
         {{"alice", "<b>Fish</b> &amp; <a href=\"x\">chips</a> &lt;3\r\nnext"}},
         "skype> Alice: Fish & chips ＜3next\r\n",
         "Alice: Fish & chips ＜3next"},
        {"every named and numeric reference",
         {{"alice", "&quot;a&apos; &gt;&gt; &#65;&#x42;&#X63; &#12354;&#x1F600;"}},
         "skype> Alice: \"a' >> ABc あ\xF0\x9F\x98\x80\r\n",
         "Alice: \"a' >> ABc あ\xF0\x9F\x98\x80"},
        {"a quoted reply keeps its marks, and a decoded tag is not stripped",
         {{"alice", "&lt;&lt;&lt; &lt;b&gt;bold&lt;/b&gt; &#60;i&#x3e;"}},
         "skype> Alice: ＜＜＜ ＜b>bold＜/b> ＜i>\r\n",
         "Alice: ＜＜＜ ＜b>bold＜/b> ＜i>"},
        {"malformed and unknown references stay as written, decoded once",
         {{"alice",
           "&amp &#xZZ; &#; &#x; &nbsp; &#0; &#xD800; &#x110000; &#-1; &#+1; "
           "&amp;lt; & x &;"}},
         "skype> Alice: &amp &#xZZ; &#; &#x; &nbsp; &#0; &#xD800; &#x110000; &#-1; &#+1; "
         "&lt; & x &;\r\n",
         "Alice: &amp &#xZZ; &#; &#x; &nbsp; &#0; &#xD800; &#x110000; &#-1; &#+1; &lt; & x &;"},
        {"a line break left in a body cannot forge another speaker's line",
         {{"alice", "one\nskype> Erin: two\rthree"}},
         "skype> Alice: one\r\nskype> skype> Erin: two\r\nskype> three\r\n",
         "Alice: one\nskype> Erin: two\rthree"},
        {"skipped messages leave the others",
         {{"dave", "muted"}, {"alice", "<files alt=\"a\"></files>"}, {"alice", "kept"}},
         "skype> Alice: kept\r\n",
         "Alice: kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listen();
        QFile ini(program.filePath(QStringLiteral("SkypeContact.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[IsSpeak]\r\ndave=0\r\nerin=1\r\n");
        ini.close();

        MainDb mainDb(AccountDb(QStringLiteral("me")));
        mainDb.AddContact(QStringLiteral("alice"), alice);
        mainDb.AddContact(QStringLiteral("carol"), nullptr);
        mainDb.AddContact(QStringLiteral("dave"), QStringLiteral("Dave"));
        mainDb.AddContact(QStringLiteral("erin"), QStringLiteral("Erin"));
        TSkypeDB db;
        db.SkypeDBPathTake(QStringLiteral("me"));
        ASSERT_EQ(db.SkypeContactsGet(db.SkypeContacts), QString());
        ContactFlagsLoad(db.SkypeContacts);

        qint64 newest = 0;
        int second = 1;
        for (const Row& row : c.messages) {
            const QString body = QString::fromUtf8(row.body);
            newest = Soon(second++);
            mainDb.AddMessage(QString::fromUtf8(row.author), row.body ? &body : nullptr, newest);
        }
        mainDb.Touch(Later(5));
        EXPECT_EQ(Poll(db), QString::fromUtf8(c.display));
        // Every row read is consumed, spoken or not.
        EXPECT_EQ(db.LastTimestamp(), newest);
        if (c.spoken) {
            const std::vector<QString> spoken = Spoken(1);
            ASSERT_EQ(spoken.size(), 1u);
            EXPECT_EQ(spoken[0], QString::fromUtf8(c.spoken));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(peer->ClosedConnections(), c.spoken ? 1u : 0u) << "one utterance per poll";
        // The same rows are never read again.
        mainDb.Touch(Later(10));
        EXPECT_EQ(Poll(db), QString());
    }
}

TEST_F(SkypeDBTest, StudyFromAContactTeachesAndSpeaksTheConfirmation) {
    speech::JapaneseSpeech = true;
    MainDb mainDb(AccountDb(QStringLiteral("me")));
    mainDb.AddContact(QStringLiteral("alice"), QStringLiteral("Alice"));
    TSkypeDB db;
    db.SkypeDBPathTake(QStringLiteral("me"));
    ASSERT_EQ(db.SkypeContactsGet(db.SkypeContacts), QString());
    mainDb.AddMessage(QStringLiteral("alice"), QStringLiteral("Study(abc=エービーシー)"), Soon(1));
    mainDb.AddMessage(QStringLiteral("alice"), QStringLiteral("abc"), Soon(2));
    mainDb.Touch(Later(5));

    const QString confirmation =
        QStringLiteral("\"エービーシー\"を\"エービーシー\"と学習しました。");
    EXPECT_EQ(Poll(db), QStringLiteral("skype> Alice: ") + confirmation +
                            QStringLiteral("\r\nskype> Alice: エービーシー\r\n"));
    const std::vector<QString> spoken = Spoken(1);
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_EQ(spoken[0],
              QStringLiteral("Alice: ") + confirmation + QStringLiteral("\r\nAlice: エービーシー"));
    EXPECT_EQ(dictionary::TransListIndexOf(QStringLiteral("abc")), 0);
}

TEST_F(SkypeDBTest, OnlyALaterModificationTimeOpensTheFile) {
    MainDb mainDb(AccountDb(QStringLiteral("me")));
    TSkypeDB db;
    db.SkypeDBPathTake(QStringLiteral("me"));
    mainDb.AddMessage(QStringLiteral("bob"), QStringLiteral("waiting"), Soon(1));

    // The same time as the reader's start, then an earlier one: nothing is read, though a
    // message waits, and the earlier time is kept.
    mainDb.Touch(db.LastChange());
    EXPECT_EQ(Poll(db), QString());
    const QDateTime earlier = Later(-3600);
    mainDb.Touch(earlier);
    EXPECT_EQ(Poll(db), QString());
    EXPECT_EQ(db.LastChange().toSecsSinceEpoch(), earlier.toSecsSinceEpoch());
    // Later than the stored time, though still before the reader started: read.
    mainDb.Touch(earlier.addSecs(1));
    EXPECT_EQ(Poll(db), QStringLiteral("skype> bob: waiting\r\n"));

    // An unchanged file is not opened at all: even a lock that would hold a read for the
    // whole busy limit costs nothing. (A commit is a change whatever the time says; see
    // ChangesThatLeaveTheTimeAloneAreRead.)
    mainDb.Touch(db.LastChange());
    WriteLock lock(mainDb.Path());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(db.MessagesUpdate(SpeakThroughBouyomi), QString());
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(SkypeDBTest, RowsOfOneSecondAreReadOnceAcrossPolls) {
    // Each step commits its rows (body, seconds after the first step's second) and polls with
    // main.db's time moved on, so that the rows alone decide what is read.
    struct Step {
        const char* name;
        std::vector<std::pair<const char*, int>> rows;
        const char* display;
    };
    const Step steps[] = {
        {"a first row", {{"one", 0}}, "skype> bob: one\r\n"},
        {"a row of the same second written after the poll", {{"two", 0}}, "skype> bob: two\r\n"},
        {"nothing new: the rows of the newest second are not read again", {}, ""},
        {"the same second and the next in one poll, in order",
         {{"three", 0}, {"four", 1}},
         "skype> bob: three\r\nskype> bob: four\r\n"},
        {"a row older than the newest second is passed over",
         {{"late", 0}, {"five", 1}},
         "skype> bob: five\r\n"},
        {"a row not spoken leaves the others of its second",
         {{"<files alt=\"f\"></files>", 1}, {"six", 1}},
         "skype> bob: six\r\n"},
        {"and nothing comes again", {}, ""},
    };
    for (const bool rowid : {true, false}) {
        SCOPED_TRACE(rowid ? "rowid table" : "WITHOUT ROWID table");
        MainDb mainDb(AccountDb(QStringLiteral("me")), false, rowid);
        TSkypeDB db;
        db.SkypeDBPathTake(QStringLiteral("me"));
        // Rows of the second the reader started in may be older than the start.
        mainDb.AddMessage(QStringLiteral("bob"), QStringLiteral("before"), db.LastTimestamp());
        mainDb.Touch(Later(5));
        EXPECT_EQ(Poll(db), QString());

        const qint64 second = Soon(5);
        int moved = 10;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            for (const auto& [body, offset] : step.rows) {
                mainDb.AddMessage(QStringLiteral("bob"), QString::fromUtf8(body), second + offset);
            }
            mainDb.Touch(Later(moved += 10));
            EXPECT_EQ(Poll(db), QString::fromUtf8(step.display));
        }
    }
}

TEST_F(SkypeDBTest, ChangesThatLeaveTheTimeAloneAreRead) {
    // A client keeps its connection open and commits message after message within one tick of
    // the file clock: main.db's time (and the WAL's) is set back after each commit.
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "WAL" : "rollback journal");
        MainDb mainDb(AccountDb(QStringLiteral("me")), wal);
        TSkypeDB db;
        db.SkypeDBPathTake(QStringLiteral("me"));
        LiveWriter writer(mainDb.Path());
        const QDateTime tick = Later(5);
        const auto sameTick = [&] {
            mainDb.Touch(tick);
            if (QFileInfo::exists(mainDb.Path() + QStringLiteral("-wal"))) {
                mainDb.Touch(QStringLiteral("-wal"), tick);
            }
        };
        sameTick();
        EXPECT_EQ(Poll(db), QString());
        const qint64 second = Soon(5);
        for (const char* body : {"one", "two", "three"}) {
            SCOPED_TRACE(body);
            writer.AddMessage(QStringLiteral("bob"), QString::fromUtf8(body), second);
            sameTick();
            EXPECT_EQ(Poll(db), QStringLiteral("skype> bob: ") + QString::fromUtf8(body) +
                                    QStringLiteral("\r\n"));
        }
        EXPECT_EQ(Poll(db), QString());
    }
}

TEST_F(SkypeDBTest, WalCommitsAreReadAtTheNextPollWithoutACheckpoint) {
    MainDb mainDb(AccountDb(QStringLiteral("me")), true);
    TSkypeDB db;
    db.SkypeDBPathTake(QStringLiteral("me"));
    const QString wal = mainDb.Path() + QStringLiteral("-wal");
    const qint64 second = Soon(5);
    {
        LiveWriter writer(mainDb.Path());
        // The first poll learns the files as they are; from then on a commit is a change.
        EXPECT_EQ(Poll(db), QString());
        const QDateTime mainTime = mainDb.Modified();
        for (const char* body : {"one", "two"}) {
            writer.AddMessage(QStringLiteral("bob"), QString::fromUtf8(body), second);
            EXPECT_EQ(Poll(db), QStringLiteral("skype> bob: ") + QString::fromUtf8(body) +
                                    QStringLiteral("\r\n"));
        }
        EXPECT_EQ(mainDb.Modified(), mainTime) << "the commits went to the WAL only";
        EXPECT_EQ(Poll(db), QString());

        // Many frames, all copied back by a checkpoint: the next commit starts the WAL over
        // and writes over the old frames, so the file keeps its size. The WAL's time is set
        // back as a coarse clock would leave it.
        writer.Exec(QStringLiteral(
            "insert into Conversations (identity) select hex(randomblob(3000)) from "
            "(with recursive n(i) as (select 1 union all select i+1 from n where i<20) "
            "select i from n);"));
        EXPECT_EQ(Poll(db), QString());
        writer.Checkpoint();
        EXPECT_EQ(Poll(db), QString());
        for (const char* body : {"three (the WAL restarts)", "four (over old frames)"}) {
            SCOPED_TRACE(body);
            const qint64 size = QFileInfo(wal).size();
            const QDateTime time = mainDb.Modified(QStringLiteral("-wal"));
            writer.AddMessage(QStringLiteral("bob"), QString::fromUtf8(body), second + 1);
            mainDb.Touch(QStringLiteral("-wal"), time);
            ASSERT_EQ(QFileInfo(wal).size(), size);
            EXPECT_EQ(Poll(db), QStringLiteral("skype> bob: ") + QString::fromUtf8(body) +
                                    QStringLiteral("\r\n"));
        }
    }
    // The client has gone and taken its WAL with it; reading creates neither file again.
    EXPECT_EQ(Poll(db), QString());
    EXPECT_EQ(Snapshot(mainDb.Path()).names, QStringList{QStringLiteral("main.db")});
}

TEST_F(SkypeDBTest, AFailedReadIsRetriedAtTheNextPoll) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "on the reader's thread" : "on the calling thread");
        MainDb mainDb(AccountDb(QStringLiteral("me")));
        TSkypeDB db;
        db.SkypeDBPathTake(QStringLiteral("me"));
        const auto poll = [&]() -> QString {
            if (!async) return Poll(db);
            if (!db.MessagesPoll()) return QString();
            QSignalSpy read(&db, &TSkypeDB::MessagesRead);
            EXPECT_TRUE(read.wait(5000));
            if (read.isEmpty()) return QString();
            return db.MessagesTake(read.takeFirst().at(0).value<TSkypeMsgs>(), SpeakThroughBouyomi);
        };
        mainDb.AddMessage(QStringLiteral("bob"), QStringLiteral("one"), Soon(5));
        mainDb.Touch(Later(5));
        system->CopyBusyLimitMs = 200;
        {
            WriteLock lock(mainDb.Path());
            EXPECT_EQ(poll(), QString()) << "busy past the limit";
        }
        EXPECT_EQ(poll(), QStringLiteral("skype> bob: one\r\n"));
        EXPECT_EQ(poll(), QString());
    }
}

TEST_F(SkypeDBTest, RowsReadBeforeAWalkEndedAreNotReadAgain) {
    // All rows in one second, the table's last page damaged: the walk ends part way.
    MainDb mainDb(AccountDb(QStringLiteral("me")));
    const qint64 second = Soon(5);
    mainDb.Exec(QStringLiteral("with recursive n(i) as (select 0 union all select i+1 from n "
                               "where i<299) insert into Messages (author, timestamp, body_xml) "
                               "select 'bob', %1, printf('r%03d ', i) || hex(randomblob(100)) "
                               "from n;")
                    .arg(second));
    QFile file(mainDb.Path());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray whole = file.readAll();
    QByteArray damaged = whole;
    const qsizetype lastPage = whole.size() - 4096;
    damaged.replace(lastPage, 16, QByteArray(16, '\x7f'));
    const auto write = [&](const QByteArray& bytes) {
        file.seek(0);
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.flush();
    };
    TSkypeDB db;
    db.SkypeDBPathTake(QStringLiteral("me"));
    write(damaged);
    const QDateTime time = Later(5);
    mainDb.Touch(time);

    const auto numbers = [](const QString& display) {
        QStringList found;
        for (const QString& line : display.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            found.append(line.mid(QStringLiteral("skype> bob: ").size(), 4));
        }
        return found;
    };
    QStringList read = numbers(Poll(db));
    ASSERT_GT(read.size(), 0);
    ASSERT_LT(read.size(), 300) << "the damage did not end the walk";
    write(whole);
    mainDb.Touch(time);
    read += numbers(Poll(db));
    QStringList all;
    for (int i = 0; i < 300; ++i) all.append(QStringLiteral("r%1").arg(i, 3, 10, QChar(u'0')));
    EXPECT_EQ(read, all);
}

TEST_F(SkypeDBTest, NoDatabaseFile) {
    struct Case {
        const char* name;
        QString path;
    };
    QDir(home.path()).mkpath(QStringLiteral(".Skype/folder/main.db"));
    const Case cases[] = {
        {"no account", QString()},
        {"missing file", AccountDb(QStringLiteral("gone"))},
        {"a folder named main.db", AccountDb(QStringLiteral("folder"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSkypeDB db;
        db.SkypeDBPath = c.path;
        TContacts contacts{{QStringLiteral("kept"), QStringLiteral("Kept"), false}};
        EXPECT_EQ(db.SkypeContactsGet(contacts),
                  QStringLiteral("SkypeDB: Databese not found.\r\n"));
        ASSERT_EQ(contacts.size(), 1u);
        EXPECT_EQ(contacts[0].SName, QStringLiteral("kept"));
        EXPECT_EQ(db.MessagesUpdate(SpeakThroughBouyomi), QString());
        EXPECT_FALSE(db.MessagesPoll());
    }
}

TEST_F(SkypeDBTest, ContactsReadAllRowsWithEveryFlagOn) {
    MainDb mainDb(AccountDb(QStringLiteral("me")));
    QString sql;
    for (int i = 0; i < 250; ++i) {
        sql += QStringLiteral("insert into Contacts (skypename, displayname) values ('c%1', %2);")
                   .arg(i)
                   .arg(i % 3 == 0 ? QStringLiteral("NULL") : QStringLiteral("'名前%1'").arg(i));
    }
    mainDb.Exec(sql);
    TSkypeDB db;
    db.SkypeDBPathTake(QStringLiteral("me"));
    // Whatever the list held before is replaced, flags included.
    TContacts contacts(300, TContact{QStringLiteral("old"), QStringLiteral("Old"), false});
    EXPECT_EQ(db.SkypeContactsGet(contacts), QString());
    ASSERT_EQ(contacts.size(), 250u);
    for (int i : {0, 1, 99, 100, 249}) {
        const TContact& c = contacts[static_cast<size_t>(i)];
        EXPECT_EQ(c.SName, QStringLiteral("c%1").arg(i));
        EXPECT_EQ(c.DName, i % 3 == 0 ? QString() : QStringLiteral("名前%1").arg(i));
        EXPECT_TRUE(c.isSpeak);
    }
    EXPECT_EQ(Snapshot(mainDb.Path()).names, QStringList{QStringLiteral("main.db")});
}

TEST_F(SkypeDBTest, DamagedFilesGiveErrorLinesAndNoMessages) {
    // A real database with enough rows to span many pages, to cut short.
    MainDb good(home.filePath(QStringLiteral("good/main.db")));
    good.Exec(
        QStringLiteral("insert into Contacts (skypename, displayname) values ('a', 'A');"
                       "with recursive n(i) as (select 1 union all select i+1 from n "
                       "where i<2000) insert into Messages (author, timestamp, body_xml) "
                       "select 'a', 9999999999, hex(randomblob(200)) from n;"));
    QFile goodFile(good.Path());
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray goodBytes = goodFile.readAll();

    struct Case {
        const char* name;
        QByteArray bytes;
        bool contactsKept;  // a failed copy leaves the list; a failed query empties it
    };
    QByteArray noise(64 * 1024, '\0');
    for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    MainDb other(home.filePath(QStringLiteral("other/main.db")));
    other.Exec(QStringLiteral("drop table Contacts; drop table Messages;"));
    QFile otherFile(other.Path());
    ASSERT_TRUE(otherFile.open(QIODevice::ReadOnly));
    const Case cases[] = {
        {"random bytes", noise, true},
        {"a truncated copy", goodBytes.left(goodBytes.size() / 3), true},
        {"the header only", goodBytes.left(100), true},
        {"tables missing", otherFile.readAll(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = AccountDb(QStringLiteral("broken"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();

        TSkypeDB db;
        db.SkypeDBPathTake(QStringLiteral("broken"));
        ASSERT_EQ(db.SkypeDBPath, path);
        TContacts contacts{{QStringLiteral("kept"), QString(), true}};
        const QString errors = db.SkypeContactsGet(contacts);
        EXPECT_TRUE(errors.startsWith(QStringLiteral("SkypeDB: "))) << errors.toStdString();
        EXPECT_TRUE(errors.endsWith(QStringLiteral("\r\n")));
        EXPECT_EQ(contacts.size(), c.contactsKept ? 1u : 0u);
        QFile(path).setFileTime(Later(5), QFileDevice::FileModificationTime);
        EXPECT_EQ(Poll(db), QString());
        EXPECT_EQ(Snapshot(path).bytes, c.bytes);
    }
    EXPECT_TRUE(Spoken(1, 200).empty());
}

TEST_F(SkypeDBTest, ReadingNeverWritesBesideTheFile) {
    struct Case {
        const char* name;
        bool wal;
        bool clientOpen;  // a client connection holds the database open meanwhile
        const char* account;
    };
    const Case cases[] = {
        {"rollback journal", false, false, "me"},
        {"WAL, no client", true, false, "me"},
        {"WAL, client running", true, true, "me"},
        {"WAL, a name that means something in a URI", true, false, "a #b?mode=rw&c=%20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString account = QString::fromUtf8(c.account);
        MainDb mainDb(AccountDb(account), c.wal);
        mainDb.AddContact(QStringLiteral("alice"), QStringLiteral("Alice"));
        mainDb.AddMessage(QStringLiteral("alice"), QStringLiteral("hello"), Soon(1));
        std::optional<WriteLock> client;
        // A client in WAL mode keeps its -wal and -shm beside the file while it runs.
        if (c.clientOpen) {
            mainDb.Exec(QStringLiteral("pragma wal_autocheckpoint=0;"));
            client.emplace(mainDb.Path());
        }
        TSkypeDB db;
        db.SkypeDBPathTake(account);
        ASSERT_EQ(db.SkypeDBPath, mainDb.Path());
        const FolderSnapshot before = Snapshot(mainDb.Path());
        EXPECT_EQ(db.SkypeContactsGet(db.SkypeContacts), QString());
        EXPECT_EQ(Snapshot(mainDb.Path()), before);
        mainDb.Touch(Later(5));
        EXPECT_EQ(Poll(db), QStringLiteral("skype> Alice: hello\r\n"));
        if (!c.clientOpen) {
            EXPECT_EQ(Snapshot(mainDb.Path()).names, QStringList{QStringLiteral("main.db")});
        }
    }
}

TEST_F(SkypeDBTest, ABusyFileIsWaitedForUpToTheLimit) {
    MainDb mainDb(AccountDb(QStringLiteral("me")));
    mainDb.AddContact(QStringLiteral("alice"), QStringLiteral("Alice"));

    // Released while the read waits: the read succeeds.
    {
        WriteLock lock(mainDb.Path());
        std::thread release([&lock] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            lock.Release();
        });
        QElapsedTimer timer;
        timer.start();
        TContacts contacts;
        EXPECT_EQ(ContactsRead(mainDb.Path(), contacts), QString());
        EXPECT_EQ(contacts.size(), 1u);
        EXPECT_GE(timer.elapsed(), 600);
        release.join();
    }
    // Held past the limit: the read gives up with SQLite's busy message.
    system->CopyBusyLimitMs = 1000;
    WriteLock lock(mainDb.Path());
    QElapsedTimer timer;
    timer.start();
    TContacts contacts{{QStringLiteral("kept"), QString(), true}};
    EXPECT_EQ(ContactsRead(mainDb.Path(), contacts),
              QStringLiteral("SkypeDB: database is locked\r\n"));
    EXPECT_GE(timer.elapsed(), 950);
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_EQ(contacts.size(), 1u);
    // A cancel ends the wait at once.
    system->CopyBusyLimitMs.reset();
    std::atomic<bool> cancel{true};
    timer.restart();
    EXPECT_FALSE(MessagesRead(mainDb.Path(), 0, &cancel).Error.isEmpty());
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST_F(SkypeDBTest, PollOnTheReaderThread) {
    MainDb mainDb(AccountDb(QStringLiteral("me")));
    auto db = std::make_unique<TSkypeDB>();
    db->SkypeDBPathTake(QStringLiteral("me"));
    mainDb.AddMessage(QStringLiteral("bob"), QStringLiteral("async"), Soon(1));
    mainDb.Touch(Later(5));

    QSignalSpy read(db.get(), &TSkypeDB::MessagesRead);
    ASSERT_TRUE(db->MessagesPoll());
    EXPECT_TRUE(db->Reading());
    EXPECT_FALSE(db->MessagesPoll()) << "one read at a time";
    ASSERT_TRUE(read.wait(5000));
    EXPECT_FALSE(db->Reading());
    const auto msgs = read.takeFirst().at(0).value<TSkypeMsgs>();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].Author, QStringLiteral("bob"));
    EXPECT_LT(db->LastTimestamp(), msgs[0].Date) << "consumed only when taken";
    EXPECT_EQ(db->MessagesTake(msgs, SpeakThroughBouyomi), QStringLiteral("skype> bob: async\r\n"));
    EXPECT_EQ(db->LastTimestamp(), msgs[0].Date);

    // The contacts too, answered in the order asked.
    mainDb.AddContact(QStringLiteral("bob"), QStringLiteral("Bob"));
    QSignalSpy contacts(db.get(), &TSkypeDB::ContactsReady);
    db->SkypeContactsRead();
    EXPECT_TRUE(db->Busy());
    ASSERT_TRUE(contacts.wait(5000));
    EXPECT_EQ(contacts.takeFirst().at(0).toString(), QString());
    ASSERT_EQ(db->SkypeContacts.size(), 1u);
    EXPECT_EQ(db->SkypeContacts[0].DName, QStringLiteral("Bob"));
    db->SkypeDBPath.clear();
    db->SkypeContactsRead();
    ASSERT_EQ(contacts.size(), 1) << "no file: answered at once";
    EXPECT_EQ(contacts.takeFirst().at(0).toString(),
              QStringLiteral("SkypeDB: Databese not found.\r\n"));
    db->SkypeDBPathTake(QStringLiteral("me"));

    // Gone while its reader waits on a locked file: nothing waits for the read.
    mainDb.AddMessage(QStringLiteral("bob"), QStringLiteral("late"), Soon(2));
    WriteLock lock(mainDb.Path());
    mainDb.Touch(Later(10));
    ASSERT_TRUE(db->MessagesPoll());
    QElapsedTimer timer;
    timer.start();
    db.reset();
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST_F(SkypeDBTest, AccountsAndTheirDatabasePaths) {
    QStringList users{QStringLiteral("stale")};
    SkypeUsersGet(users);
    EXPECT_TRUE(users.isEmpty()) << "no client folder";

    MainDb(AccountDb(QStringLiteral("alice")));
    MainDb(AccountDb(QStringLiteral("live:bob")));
    QDir(home.path()).mkpath(QStringLiteral(".Skype/DataRv"));
    QDir(home.path()).mkpath(QStringLiteral(".Skype/folder/main.db"));
    SkypeUsersGet(users);
    users.sort();
    EXPECT_EQ(users, (QStringList{QStringLiteral("alice"), QStringLiteral("live:bob")}));

    struct Case {
        const char* account;
        QString path;
        QString taken;  // after the settings were repaired
    };
    const Case cases[] = {
        {"", QString(), QString()},
        {"alice", AccountDb(QStringLiteral("alice")), AccountDb(QStringLiteral("alice"))},
        {"nobody", AccountDb(QStringLiteral("nobody")), QString()},
        {"folder", AccountDb(QStringLiteral("folder")), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        EXPECT_EQ(SkypeDBPathOf(QString::fromUtf8(c.account)), c.path);
        TSkypeDB db;
        db.SkypeDBPath = QStringLiteral("/before");
        db.SkypeDBPathTake(QString::fromUtf8(c.account));
        EXPECT_EQ(db.SkypeDBPath, c.taken);
    }
}

TEST_F(SkypeDBTest, ContactFlagsKeptInSkypeContactIni) {
    const QString file = program.filePath(QStringLiteral("SkypeContact.ini"));
    {
        QFile ini(file);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[IsSpeak]\r\nold.friend=0\r\nALICE=0\r\n");
    }
    TContacts contacts{{QStringLiteral("alice"), QStringLiteral("A"), true},
                       {QStringLiteral("new"), QStringLiteral("N"), false}};
    ContactFlagsLoad(contacts);
    EXPECT_FALSE(contacts[0].isSpeak) << "names match without regard to case";
    EXPECT_TRUE(contacts[1].isSpeak) << "a contact without a key is spoken";

    TSkypeDB db;
    db.SkypeContacts = {{QStringLiteral("alice"), QString(), true},
                        {QStringLiteral("new"), QString(), false}};
    db.ContactFlagsSave();
    const common::IniFile ini(file);
    EXPECT_EQ(ini.ReadString(QStringLiteral("IsSpeak"), QStringLiteral("alice"), QString()),
              QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("IsSpeak"), QStringLiteral("new"), QString()),
              QStringLiteral("0"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("IsSpeak"), QStringLiteral("old.friend"), QString()),
              QStringLiteral("0"))
        << "keys of contacts no longer listed stay";
    ContactFlagsLoad(contacts);
    EXPECT_TRUE(contacts[0].isSpeak);
    EXPECT_FALSE(contacts[1].isSpeak);
}

}  // namespace
