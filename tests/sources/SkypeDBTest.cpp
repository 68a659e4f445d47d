/*
 * Tests of the Skype main.db reader, TSkypeDB, and of its helper functions. Most cases build a
 * database with MainDb or LiveWriter under a temporary home folder, point a TSkypeDB at the
 * account, move main.db's modification time on and poll. Each then compares the display lines
 * returned, and the texts that the loopback Bouyomi-chan peer receives, with what is expected.
 * Polls run either on the calling thread through MessagesUpdate, in the Poll helper, which also
 * demands that the file and its folder stay as they were, or as the window runs them:
 * MessagesPoll, then the MessagesRead signal, then MessagesTake. The tests also set the system
 * object's held clock Now and CopyBusyLimitMs. The last tests call the markup, reference and
 * formatting functions directly, with no database.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include <stdio.h>

#include "JapaneseSystem.h"
#include "MainDb.h"
#include "SpeechDevices.h"
#include "TcpPeer.h"
#include "app/ChatRules.h"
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
QString SpeakThroughBouyomi(const sources::MessageBatch& batch) {
    // The batch's joined Text goes out in one speech call, so a poll that gives several lines
    // still makes a single request to the peer.
    return speech::SpeechSpeak(BouyomiIndex(), 100, 0, batch.Text);
}

// A home folder with the client's data folder, a program folder for SkypeContact.ini and
// the dictionary, and Bouyomi-chan as a loopback peer that records what it is asked to read.
class SkypeDBTest : public ::testing::Test {
protected:
    // ASSERT ends the test at once if either temporary folder could not be made.
    void SetUp() override {
        ASSERT_TRUE(home.isValid() && program.isValid());
        // The device list is built before Listen starts Bouyomi-chan. The global dictionary is
        // emptied so that a word learnt in another test is not applied here.
        speech::SpeechListBuild();
        dictionary::TransLists.clear();
        // Cases that want Japanese speech turn it on themselves.
        speech::JapaneseSpeech = false;
        // What the reader itself makes of a message (references, pictures, SMS) is read here
        // as it is; tests/listener has the listener rules after it.
        settings::IdSetup.Listener = {false, listener::UrlReading::Word, false, false, false, false,
                                      false, listener::kCutLengthMax};
        Listen();
    }
    // IdSetup is global: restoring its defaults keeps the Listener values set in SetUp out of the
    // next test.
    void TearDown() override {
        speech::bouyomi::BouyomiClose(false);
        settings::SetupDefault(settings::IdSetup);
    }

    // A fresh peer, so that each case counts its own utterances.
    void Listen() {
        // The old peer is destroyed here. The new port goes into the system before BouyomiStart,
        // so the speech client connects to this peer.
        peer = std::make_unique<TcpPeer>();
        system->BouyomiEndpoint = testsupport::Loopback(peer->Port());
        speech::bouyomi::BouyomiStart(false, QString());
    }
    // Each connection that the peer took within timeoutMs is one utterance, and its command is
    // turned back into the text that was read. The silent cases expect an empty list when time
    // runs out.
    std::vector<QString> Spoken(size_t expected, int timeoutMs = 3000) {
        std::vector<QString> texts;
        for (const QByteArray& command : peer->WaitForConnections(expected, timeoutMs)) {
            texts.push_back(ReadCommandText(command));
        }
        return texts;
    }

    // The account's file under the temporary home, home/.Skype/<account>/main.db, which is where
    // SkypeDBPathTake is expected to find it.
    QString AccountDb(const QString& account) const {
        return home.filePath(QStringLiteral(".Skype/") + account + QStringLiteral("/main.db"));
    }

    // One poll on the calling thread; the file and its folder must come out untouched.
    QString Poll(TSkypeDB& db) {
        // A journal, -wal or -shm left behind, or any changed byte of main.db, fails the case. It
        // is an EXPECT rather than an ASSERT, so the lines are still returned and compared.
        const FolderSnapshot before = Snapshot(db.SkypeDBPath);
        const QString lines = db.MessagesUpdate(app::ChatRules(), SpeakThroughBouyomi);
        EXPECT_EQ(Snapshot(db.SkypeDBPath), before) << "the poll changed main.db or its folder";
        return lines;
    }

    // Start as the window does, and wait for the first look on the reader's thread.
    static void Begin(TSkypeDB& db) {
        // MessagesStart hands the first look to the reader's thread. Events are pumped so that its
        // queued signals arrive, for at most ten seconds.
        db.MessagesStart();
        QElapsedTimer waited;
        waited.start();
        while ((db.Busy() || !db.Started()) && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ASSERT_TRUE(db.Started()) << "the first look was not taken";
    }

    // Later gives file times and Soon gives row stamps in seconds. Both read Qt's current clock,
    // not the system's held Now.
    static QDateTime Later(int seconds) { return QDateTime::currentDateTime().addSecs(seconds); }
    static qint64 Soon(int seconds) { return QDateTime::currentSecsSinceEpoch() + seconds; }

    // Declared before system, which is built from their paths; members are constructed in
    // declaration order.
    QTemporaryDir home;
    QTemporaryDir program;
    testsupport::JapaneseSystem system{program.path(), home.path()};
    // Replaced by every Listen.
    std::unique_ptr<TcpPeer> peer;
};

// One message of a case; name fills from_dispname.
struct Row {
    const char* author;
    const char* body;            // nullptr: NULL in the database
    const char* name = nullptr;  // from_dispname; nullptr: NULL
};

// Each case starts with a fresh peer, ini file and database, takes a first look at the empty file,
// adds its rows a second apart and polls once. The display lines and the single utterance must
// match what the case expects. Every row counts as read even when it is skipped, and a second poll
// finds nothing.
TEST_F(SkypeDBTest, NewMessagesBecomeOneUtteranceAndTheirDisplayLines) {
    struct Case {
        const char* name;
        std::vector<Row> messages;
        const char* display;
        const char* spoken;     // nullptr: nothing is spoken
        bool japanese = false;  // the speech language
    };
    const QString alice = QStringLiteral("Alice");
    // Shared by all cases: alice is shown as Alice, carol has no display name, dave is muted and
    // erin spoken through SkypeContact.ini, and me.myself is the account, known only from
    // Accounts. An author who is none of these falls back to the row's from_dispname, then to the
    // Skype name. Every display line starts with "skype> ", and the spoken text joins the speaker
    // lines with CRLF, with no break after the last.
    const Case cases[] = {
        {"a contact speaks under its display name",
         {{"alice", "hello"}},
         "skype> Alice: hello\r\n",
         "Alice: hello"},
        {"an author who is no contact speaks under the Skype name",
         {{"echo123", "hi"}},
         "skype> echo123: hi\r\n",
         "echo123: hi"},
        {"an author who is no contact speaks under the name the row gives",
         {{"new.person", "hi", "New Person"}},
         "skype> New Person: hi\r\n",
         "New Person: hi"},
        {"the account itself, no contact, speaks under its full name",
         {{"me.myself", "mine"}},
         "skype> Me Myself: mine\r\n",
         "Me Myself: mine"},
        {"a contact's display name comes before the row's",
         {{"alice", "hey", "Alice Row"}},
         "skype> Alice: hey\r\n",
         "Alice: hey"},
        {"a muted contact stays muted whatever the row calls it",
         {{"dave", "psst", "Somebody"}},
         "",
         nullptr},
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
        {"an SMS is read as its text once",
         {{"alice",
           "<sms alt=\"f you want &amp; more ;)\"><type>2</type><status>6</status>"
           "<failurereason>0</failurereason><targets><target status=\"6\">+34123456789"
           "</target></targets><price>0.116 EUR</price><body><chunk id=\"0\">f you want "
           "&amp; more ;)</chunk><untilnext>72</untilnext></body><encoded_body>f you want "
           "&amp; more ;)</encoded_body><sendtimestamp>13727168620</sendtimestamp></sms>"}},
         "skype> Alice: f you want & more ;)\r\n",
         "Alice: f you want & more ;)"},
        {"an SMS without its alt text: the chunks in the order of their ids",
         {{"alice",
           "<sms><type>2</type><body><chunk id=\"1\">world</chunk><chunk id=\"0\">hello "
           "</chunk><untilnext>72</untilnext></body><price>0.116 EUR</price></sms>"}},
         "skype> Alice: hello world\r\n",
         "Alice: hello world"},
        {"a shared picture: a word and its original name, not the link",
         {{"alice",
           "<URIObject type=\"Picture.1\" uri=\"https://api.asm.skype.com/v1/objects/0-eus-"
           "d14-03b26\" url_thumbnail=\"https://api.asm.skype.com/v1/objects/0-eus-d14-03b26/"
           "views/imgt1\">Para exibir esta foto compartilhada, v&#225; para: <a href=\"https:"
           "//login.skype.com/login/sso?go=xmmfallback?pic=0-eus-d14-03b26\">https://login."
           "skype.com/login/sso?go=xmmfallback?pic=0-eus-d14-03b26</a><OriginalName "
           "v=\"Controle&#95;1.png\"/><meta type=\"photo\" originalName=\"Controle&#95;1"
           ".png\"/></URIObject>"}},
         "skype> Alice: Picture: Controle_1.png\r\n",
         "Alice: Picture: Controle_1.png"},
        {"a shared picture, in Japanese",
         {{"alice",
           "<URIObject type=\"Picture.1\" uri=\"https://x/y\">https://x/y<OriginalName "
           "v=\"a.png\"/></URIObject>"}},
         "skype> Alice: 画像: a.png\r\n",
         "Alice: 画像: a.png",
         true},
        {"a shared file, in Japanese",
         {{"alice",
           "<URIObject type=\"File.1\" uri=\"https://x/y\">https://x/y<OriginalName "
           "v=\"b.txt\"/></URIObject>"}},
         "skype> Alice: ファイル: b.txt\r\n",
         "Alice: ファイル: b.txt",
         true},
        {"a shared file, its name only in the meta element",
         {{"alice",
           "<URIObject type=\"File.1\" uri=\"https://x/y\">To view this file, go to: <a "
           "href=\"https://x/y\">https://x/y</a><meta type=\"file\" "
           "originalName=\"notes &amp; plans.pdf\"/></URIObject>"}},
         "skype> Alice: File: notes & plans.pdf\r\n",
         "Alice: File: notes & plans.pdf"},
        {"a shared picture without a name: the word alone",
         {{"alice", "<URIObject type=\"Picture.1\" uri=\"https://x/y\">https://x/y</URIObject>"}},
         "skype> Alice: Picture\r\n",
         "Alice: Picture"},
        {"decoded controls and direction overrides are dropped, tabs and breaks kept",
         {{"alice", "a&#27;[31mb&#x202E;c&#x2066;d&#x85;e&#127;f&#9;g&#x1;"}},
         "skype> Alice: a[31mbcdef\tg\r\n",
         "Alice: a[31mbcdef\tg"},
        {"a reference longer than the longest stays as written",
         {{"alice", "&#x000000041; &&&&&amp;"}},
         "skype> Alice: &#x000000041; &&&&&\r\n",
         "Alice: &#x000000041; &&&&&"},
        {"skipped messages leave the others",
         {{"dave", "muted"}, {"alice", "<files alt=\"a\"></files>"}, {"alice", "kept"}},
         "skype> Alice: kept\r\n",
         "Alice: kept"},
    };
    // Fresh for each case: a new peer, so the counts start at zero; an ini rewritten with dave
    // muted and erin spoken; and a MainDb that deletes the previous case's file, so ids start
    // again at 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listen();
        speech::JapaneseSpeech = c.japanese;
        QFile ini(program.filePath(QStringLiteral("SkypeContact.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[IsSpeak]\r\ndave=0\r\nerin=1\r\n");
        ini.close();

        MainDb mainDb(AccountDb(QStringLiteral("me")));
        mainDb.AddContact(QStringLiteral("alice"), alice);
        mainDb.AddContact(QStringLiteral("carol"), nullptr);
        mainDb.AddContact(QStringLiteral("dave"), QStringLiteral("Dave"));
        mainDb.AddContact(QStringLiteral("erin"), QStringLiteral("Erin"));
        mainDb.AddAccount(QStringLiteral("me.myself"), QStringLiteral("Me Myself"), nullptr);
        TSkypeDB db;
        db.SkypeDBPathTake(QStringLiteral("me"));
        // An empty string means the contacts were read; the flags from the ini are then set on
        // them.
        ASSERT_EQ(db.SkypeContactsGet(db.SkypeContacts), QString());
        ContactFlagsLoad(db.SkypeContacts);
        // The first look at an empty Messages table shows nothing.
        EXPECT_EQ(Poll(db), QString()) << "the first look";

        // Counted so that the highest id consumed can be checked: ids start at 1 here, so after n
        // rows it must be n.
        qint64 rows = 0;
        int second = 1;
        for (const Row& row : c.messages) {
            ClientRow client;
            client.author = QString::fromUtf8(row.author);
            if (row.body) client.body = QString::fromUtf8(row.body);
            if (row.name) client.fromDispname = QString::fromUtf8(row.name);
            // Stamped one, two and three seconds ahead, in insert order, so stamps and ids agree.
            client.timestamp = Soon(second++);
            mainDb.AddRow(client);
            ++rows;
        }
        // Five seconds ahead, later than any time the file has had, so the poll treats it as a
        // change.
        mainDb.Touch(Later(5));
        // A bare \n or \r left in a body splits the display, and every piece gets its own "skype>
        // " prefix, while the spoken text keeps the breaks as they were; the forged-speaker case
        // shows both.
        EXPECT_EQ(Poll(db), QString::fromUtf8(c.display));
        // Every row read is consumed, spoken or not.
        EXPECT_EQ(db.HighestId(), rows);
        if (c.spoken) {
            const std::vector<QString> spoken = Spoken(1);
            ASSERT_EQ(spoken.size(), 1u);
            EXPECT_EQ(spoken[0], QString::fromUtf8(c.spoken));
        }
        // Gives the peer time to see the connection close before counting: one closed connection
        // for a spoken case, none for a silent one.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(peer->ClosedConnections(), c.spoken ? 1u : 0u) << "one utterance per poll";
        // The same rows are never read again.
        mainDb.Touch(Later(10));
        EXPECT_EQ(Poll(db), QString());
    }
}

// With Japanese speech on, the first message teaches abc as エービーシー and answers with a confirmation
// under the contact's name. The second message, read in the same poll, already goes through the
// new entry. Both lines make one utterance.
TEST_F(SkypeDBTest, StudyFromAContactTeachesAndSpeaksTheConfirmation) {
    speech::JapaneseSpeech = true;
    MainDb mainDb(AccountDb(QStringLiteral("me")));
    mainDb.AddContact(QStringLiteral("alice"), QStringLiteral("Alice"));
    TSkypeDB db;
    db.SkypeDBPathTake(QStringLiteral("me"));
    ASSERT_EQ(db.SkypeContactsGet(db.SkypeContacts), QString());
    // The Study row goes in first, and the expected lines keep that order.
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
    // Index 0: abc is now the first entry of the global list that SetUp emptied.
    EXPECT_EQ(dictionary::TransListIndexOf(QStringLiteral("abc")), 0);
}

// After Begin only MessagesPoll is used, so what is checked is when it returns true, which is when
// it starts a read on the reader's thread.
TEST_F(SkypeDBTest, AfterTheFirstLookOnlyAChangeOpensTheFile) {
    MainDb mainDb(AccountDb(QStringLiteral("me")));
    TSkypeDB db;
    db.SkypeDBPathTake(QStringLiteral("me"));
    Begin(db);
    mainDb.AddMessage(QStringLiteral("bob"), QStringLiteral("waiting"), Soon(1));

    // The commit is known by the file's header, whatever its time: a poll reads it.
    mainDb.Touch(db.LastChange());
    ASSERT_TRUE(db.MessagesPoll());
    QSignalSpy read(&db, &TSkypeDB::MessagesRead);
    ASSERT_TRUE(read.wait(5000));
    // MessagesTake formats and speaks the rows that the signal carried.
    EXPECT_EQ(db.MessagesTake(read.takeFirst().at(0).value<TSkypeMsgs>(), app::ChatRules(),
                              SpeakThroughBouyomi),
              QStringLiteral("skype> bob: waiting\r\n"));

    // Nothing changed: the file is not opened, even a lock that would hold a read for the whole
    // busy limit is never met. A time that went back alone is taken without a read too.
    WriteLock lock(mainDb.Path());
    EXPECT_FALSE(db.MessagesPoll());
    const QDateTime earlier = Later(-3600);
    mainDb.Touch(earlier);
    EXPECT_FALSE(db.MessagesPoll());
    // The reader keeps the earlier time, compared in seconds, so the next change is measured from
    // it.
    EXPECT_EQ(db.LastChange().toSecsSinceEpoch(), earlier.toSecsSinceEpoch());
    // A later time is a change.
    mainDb.Touch(earlier.addSecs(1));
    EXPECT_TRUE(db.MessagesPoll());
    lock.Release();
    ASSERT_TRUE(read.wait(5000));
}

TEST_F(SkypeDBTest, EveryRowAddedIsReadOnceWhateverItsStamp) {
    // Each step commits its rows (body, seconds after the first step's second) and polls with
    // main.db's time moved on, so that the rows alone decide what is read. Rows are new by
    // their ids: a row committed late with an earlier stamp, or stamped an hour ahead, is read,
    // and so is every row after it; only a row stamped long before the start (history a
    // client syncs) is passed over, and told. (A row older than the newest second used to be
    // passed over, and a row stamped ahead silenced all that came after it.)
    struct Step {
        const char* name;
        std::vector<std::pair<const char*, int>> rows;
        const char* display;
    };
    // Offsets are seconds from second, which is five seconds after now. "late" has offset 0 while
    // "four" already had 1, so it is stamped before the newest second that has been read, yet it
    // must be read. An offset of -3600 falls an hour before the start, so that row is only
    // counted.
    const Step steps[] = {
        {"a first row", {{"one", 0}}, "skype> bob: one\r\n"},
        {"a row of the same second written after the poll", {{"two", 0}}, "skype> bob: two\r\n"},
        {"nothing new: the rows read are not read again", {}, ""},
        {"the same second and the next in one poll, in order",
         {{"three", 0}, {"four", 1}},
         "skype> bob: three\r\nskype> bob: four\r\n"},
        {"a row stamped before the newest second, committed late, is read",
         {{"late", 0}, {"five", 1}},
         "skype> bob: late\r\nskype> bob: five\r\n"},
        {"a row not spoken leaves the others of its second",
         {{"<files alt=\"f\"></files>", 1}, {"six", 1}},
         "skype> bob: six\r\n"},
        {"a row stamped an hour ahead", {{"ahead", 3600}}, "skype> bob: ahead\r\n"},
        {"the rows after it",
         {{"seven", 2}, {"eight", 2}},
         "skype> bob: seven\r\nskype> bob: eight\r\n"},
        {"a row stamped an hour before the start: history synced, told",
         {{"back", -3600}},
         "skype> 1 older message synced; not read\r\n"},
        {"and nothing comes again", {}, ""},
    };
    struct Shape {
        const char* name;
        MainDb::Shape shape;
    };
    // The same steps on each shape: the client's INTEGER PRIMARY KEY, a WITHOUT ROWID id given
    // through kNextId, and a table with only its hidden rowid.
    for (const Shape& shape : {Shape{"the client's table", MainDb::Shape::Client},
                               Shape{"WITHOUT ROWID, by its id", MainDb::Shape::WithoutRowid},
                               Shape{"no id column, by the rowid", MainDb::Shape::Bare}}) {
        SCOPED_TRACE(shape.name);
        // A new MainDb for each shape deletes the previous file, so each run starts with an empty
        // table.
        MainDb mainDb(AccountDb(QStringLiteral("me")), false, shape.shape);
        // The reader's clock held, so that the start's second is known.
        system->Now = QDateTime::currentDateTime();
        TSkypeDB db;
        db.SkypeDBPathTake(QStringLiteral("me"));
        // A row of the second the reader started in was there before the start.
        mainDb.AddMessage(QStringLiteral("bob"), QStringLiteral("before"),
                          system->Now->toSecsSinceEpoch());
        mainDb.Touch(Later(5));
        // The row of the start's second is not read at the first look.
        EXPECT_EQ(Poll(db), QString());

        // Every step's stamps count from this second.
        const qint64 second = Soon(5);
        // moved grows by 10 each step, so every poll sees a file time later than the one before:
        // 20, 30, 40 seconds ahead and so on.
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

TEST_F(SkypeDBTest, RowsThereAtStartAreNotSpokenAndRowsAddedLaterAreWhateverTheirStamps) {
    // The reader's clock is held; rows are stamped from it.
    const qint64 t = QDateTime::currentSecsSinceEpoch();
    system->Now = QDateTime::fromSecsSinceEpoch(t);
    MainDb mainDb(AccountDb(QStringLiteral("gen.beringer")));
    // The fixture holds ids 1 to 10, so the six rows added below get ids 11 to 16.
    WriteClientFixture(mainDb);
    int touched = 0;
    // Each add commits one row and moves main.db's time ten seconds further ahead than the add
    // before it, so every poll sees a change.
    const auto add = [&](const char* body, qint64 timestamp) {
        mainDb.AddMessage(QStringLiteral("andreuce.m"), QString::fromUtf8(body), timestamp);
        mainDb.Touch(Later(++touched * 10));
    };
    // Rows written after the start but before the first look: the first look takes those
    // stamped after the start's second, up to two seconds ahead of its clock.
    add("in the second of the start", t);
    add("a second after the start", t + 1);
    add("two seconds after", t + 2);
    add("three seconds ahead", t + 3);
    add("an hour ahead", t + 3600);
    add("an hour back", t - 3600);
    TSkypeDB db;
    db.SkypeDBPathTake(QStringLiteral("gen.beringer"));
    ASSERT_EQ(db.SkypeContactsGet(db.SkypeContacts), QString());
    // Of the six rows: t is the start's own second, t + 3 and t + 3600 lie more than two seconds
    // ahead, and t - 3600 lies behind, so only t + 1 and t + 2 are read.
    EXPECT_EQ(Poll(db), QStringLiteral("skype> Andreúce: a second after the start\r\n"
                                       "skype> Andreúce: two seconds after\r\n"));
    // Neither the SMS stamped in 2404 nor any other stamp moves what counts as new.
    EXPECT_EQ(db.HighestId(), 16);

    struct Step {
        const char* name;
        std::vector<std::pair<const char*, qint64>> rows;
        const char* display;
    };
    // These rows get ids 17 to 20. The line counting the synced row comes after the lines read,
    // even though "behind" was added second.
    const Step steps[] = {
        {"rows stamped ahead, behind and in 2404",
         {{"ahead", t + 3600}, {"behind", t - 3600}, {"far", kFarFutureSms + 1}, {"now", t}},
         "skype> Andreúce: ahead\r\nskype> Andreúce: far\r\nskype> Andreúce: now\r\n"
         "skype> 1 older message synced; not read\r\n"},
        {"nothing new", {}, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (const auto& [body, timestamp] : step.rows) add(body, timestamp);
        EXPECT_EQ(Poll(db), QString::fromUtf8(step.display));
    }

    // Stopped: what comes meanwhile is there at the next Start and is not spoken; what comes
    // after it is.
    add("while stopped", t + 5);
    // Begin at t + 10 finds the row stamped t + 5 already in the file, so the first poll after it
    // shows nothing.
    system->Now = QDateTime::fromSecsSinceEpoch(t + 10);
    Begin(db);
    EXPECT_EQ(Poll(db), QString());
    // Added after that Start, so it must be read.
    add("after the start", t + 11);
    EXPECT_EQ(Poll(db), QStringLiteral("skype> Andreúce: after the start\r\n"));

    // A Start with the clock two hours ahead, then put right: the client's rows are read.
    system->Now = QDateTime::fromSecsSinceEpoch(t + 7200);
    Begin(db);
    // The row at t + 20 lies two hours behind the clock that the Start saw, yet the poll must read
    // it, since it was added after that Start.
    system->Now = QDateTime::fromSecsSinceEpoch(t + 20);
    add("the clock put right", t + 20);
    EXPECT_EQ(Poll(db), QStringLiteral("skype> Andreúce: the clock put right\r\n"));
    EXPECT_EQ(Poll(db), QString());
}

TEST_F(SkypeDBTest, AClientDatabaseReplayedLive) {
    // A real-shaped account database copied in place, then written by a client that keeps its
    // connection open: every row it adds is spoken once, under the right name.
    struct Step {
        const char* name;
        std::vector<ClientRow> rows;  // committed together; a timestamp of 0 is now
        const char* display;
    };
    // offset is in seconds from now and is added when the step runs. A null name or body leaves
    // that field null, so from_dispname or body_xml is NULL.
    const auto row = [](const char* author, const char* name, const char* body, int type = 61,
                        qint64 offset = 0) {
        ClientRow r;
        r.author = QString::fromUtf8(author);
        if (name) r.fromDispname = QString::fromUtf8(name);
        if (body) r.body = QString::fromUtf8(body);
        r.type = type;
        r.timestamp = offset;
        return r;
    };
    // Ids from 11 on, since the fixture ends at 10; each step's rows are committed together.
    const Step steps[] = {
        {"three rows in one second",
         {row("gen.beringer", "Gen Beringer", "Ol&#225;, Andre&#250;ce!"),
          row("andreuce.m", "Andreúce", "Oi &amp; tchau <ss type=\"hi\">(wave)</ss>"),
          row("new.person", "Nova Pessoa", "ol&#225;")},
         "skype> Gen Beringer: Olá, Andreúce!\r\nskype> Andreúce: Oi & tchau (wave)\r\n"
         "skype> Nova Pessoa: olá\r\n"},
        {"the account without a name in its row: its full name",
         {row("gen.beringer", nullptr, "sem nome na linha")},
         "skype> Gen Beringer: sem nome na linha\r\n"},
        {"an SMS",
         {row("gen.beringer", "Gen Beringer",
              "<sms alt=\"chego &#224;s 8\"><type>2</type><status>6</status><targets><target "
              "status=\"6\">+34123456789</target></targets><price>0.116 EUR</price><body><chunk "
              "id=\"0\">chego &#224;s 8</chunk><untilnext>72</untilnext></body>"
              "<sendtimestamp>13727168620</sendtimestamp></sms>",
              64)},
         "skype> Gen Beringer: chego às 8\r\n"},
        {"a shared picture",
         {row("andreuce.m", "Andreúce",
              "<URIObject type=\"Picture.1\" uri=\"https://api.asm.skype.com/v1/objects/0-eus-"
              "d14-77\" url_thumbnail=\"https://api.asm.skype.com/v1/objects/0-eus-d14-77/views/"
              "imgt1\">Para exibir esta foto compartilhada, v&#225; para: <a href=\"https://"
              "login.skype.com/login/sso?go=xmmfallback?pic=0-eus-d14-77\">https://login.skype."
              "com/login/sso?go=xmmfallback?pic=0-eus-d14-77</a><OriginalName v=\"Controle_2."
              "png\"/><meta type=\"photo\" originalName=\"Controle_2.png\"/></URIObject>",
              201)},
         "skype> Andreúce: Picture: Controle_2.png\r\n"},
        {"a row stamped an hour ahead",
         {row("ola.amigo", nullptr, "do futuro", 61, 3600)},
         "skype> Olá: do futuro\r\n"},
        {"the next row, stamped now",
         {row("ola.amigo", nullptr, "depois")},
         "skype> Olá: depois\r\n"},
        {"a row stamped an hour back: history synced, told",
         {row("andreuce.m", "Andreúce", "rel&#243;gio", 61, -3600)},
         "skype> 1 older message synced; not read\r\n"},
        {"a silenced contact, a call and a contact",
         {row("live:.cid.893f0a1c2b3d4e5f", "Quiet Person", "psst"),
          row("gen.beringer", "Gen Beringer", nullptr, 30),
          row("echo123", "Echo / Sound Test Service", "visible")},
         "skype> Echo / Sound Test Service: visible\r\n"},
        {"nothing new", {}, ""},
    };
    // Both journal modes. The fixture is built elsewhere and copied in, so the account's folder
    // holds only the copy.
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "WAL" : "rollback journal");
        QTemporaryDir made;
        ASSERT_TRUE(made.isValid());
        const QString path = AccountDb(QStringLiteral("gen.beringer"));
        {
            // MainDb keeps no connection open, and in WAL mode the last close checkpoints, so
            // copying main.db alone carries every row.
            MainDb fixture(made.filePath(QStringLiteral("main.db")), wal);
            WriteClientFixture(fixture);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile::remove(path);
            ASSERT_TRUE(QFile::copy(fixture.Path(), path));
        }
        QFile ini(program.filePath(QStringLiteral("SkypeContact.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Only the quiet contact is muted.
        ini.write("[IsSpeak]\r\nlive:.cid.893f0a1c2b3d4e5f=0\r\n");
        ini.close();

        TSkypeDB db;
        db.SkypeDBPathTake(QStringLiteral("gen.beringer"));
        ASSERT_EQ(db.SkypeDBPath, path);
        ASSERT_EQ(db.SkypeContactsGet(db.SkypeContacts), QString());
        ContactFlagsLoad(db.SkypeContacts);
        Begin(db);
        // The ten fixture rows were there at the start: they count as read, with no line shown.
        EXPECT_EQ(db.HighestId(), 10);
        EXPECT_EQ(Poll(db), QString()) << "nothing of the file, nor its SMS stamped in 2404";

        // No Touch from here on: the client's commits alone must show as changes, in either
        // journal mode.
        LiveWriter client(path);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            std::vector<ClientRow> rows = step.rows;
            // Stamps become offsets from the second in which the step runs.
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            for (ClientRow& r : rows) r.timestamp += now;
            client.AddRows(rows);
            EXPECT_EQ(Poll(db), QString::fromUtf8(step.display));
        }
        // A Start with the client still writing: nothing is spoken again.
        Begin(db);
        EXPECT_EQ(Poll(db), QString());
    }
}

TEST_F(SkypeDBTest, RowsDeletedFromTheTopGiveTheirIdsToTheNextRowsAndVacuumKeepsIds) {
    MainDb mainDb(AccountDb(QStringLiteral("me")));
    TSkypeDB db;
    db.SkypeDBPathTake(QStringLiteral("me"));
    Begin(db);
    for (const char* body : {"a", "b", "c"}) {
        // All three rows are stamped in the same second.
        mainDb.AddMessage(QStringLiteral("bob"), QString::fromUtf8(body), Soon(1));
    }
    mainDb.Touch(Later(5));
    EXPECT_EQ(Poll(db), QStringLiteral("skype> bob: a\r\nskype> bob: b\r\nskype> bob: c\r\n"));
    // A history cleared of its last two rows: the next row gets id 2 again.
    mainDb.Exec(QStringLiteral("delete from Messages where id >= 2;"));
    mainDb.Touch(Later(10));
    EXPECT_EQ(Poll(db), QString());
    // The highest id read follows the table down to 1, so id 2, when it is used again, counts as
    // new.
    EXPECT_EQ(db.HighestId(), 1);
    // kNextId gives max(id) + 1, which is 2.
    mainDb.AddMessage(QStringLiteral("bob"), QStringLiteral("d"), Soon(2));
    mainDb.Touch(Later(15));
    EXPECT_EQ(Poll(db), QStringLiteral("skype> bob: d\r\n"));
    // VACUUM rewrites the file but keeps every INTEGER PRIMARY KEY: nothing comes again.
    LiveWriter(mainDb.Path()).Exec(QStringLiteral("vacuum;"));
    mainDb.Touch(Later(20));
    EXPECT_EQ(Poll(db), QString());
    mainDb.AddMessage(QStringLiteral("bob"), QStringLiteral("e"), Soon(3));
    mainDb.Touch(Later(25));
    EXPECT_EQ(Poll(db), QStringLiteral("skype> bob: e\r\n"));
}

// What a poll shows, on the calling thread or through the reader's thread as the window polls:
// rounds until the reader has nothing more to do.
QString PollAs(TSkypeDB& db, bool async, const std::function<QString()>& poll) {
    if (!async) return poll();
    QString shown;
    for (int round = 0; round < 4; ++round) {
        if (db.MessagesPoll()) {
            QSignalSpy read(&db, &TSkypeDB::MessagesRead);
            EXPECT_TRUE(read.wait(10000));
            // No signal within the wait: the EXPECT above has already failed, so the loop stops
            // instead of taking nothing.
            if (read.isEmpty()) break;
            shown += db.MessagesTake(read.takeFirst().at(0).value<TSkypeMsgs>(), app::ChatRules(),
                                     SpeakThroughBouyomi);
            continue;
        }
        if (!db.Busy()) break;
        QElapsedTimer waited;
        waited.start();
        while (db.Busy() && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    return shown;
}

TEST_F(SkypeDBTest, AMainDbPutInPlaceOfTheOneReadIsANewStart) {
    // Another account's file copied in, a restore from a backup: the ids of the file read say
    // nothing of the new one's. None of its rows is spoken but those written since the last
    // look at the file it replaced; every message after them is. (Its rows above the last id
    // read used to be spoken, a month old; a smaller file's next message was lost.)
    enum class Put { CopiedOver, RenamedOver };
    struct Case {
        const char* name;
        int oldRows;     // in the file read, there at the start
        int newRows;     // in the file put in place, a month old; 0: a copy of the file read
        bool writtenIn;  // a message reaches the new file before a poll sees it
        Put put;
    };
    // The first four cases put a month-old file of a different size in place. The last two put
    // back the file that was read, with one message more, through each kind of put.
    const Case cases[] = {
        {"40 rows over 5, copied over the file", 5, 40, false, Put::CopiedOver},
        {"40 rows over 5, renamed over the file", 5, 40, false, Put::RenamedOver},
        {"3 rows over 50, a message in before the poll, copied over", 50, 3, true, Put::CopiedOver},
        {"3 rows over 50, a message in before the poll, renamed over", 50, 3, true,
         Put::RenamedOver},
        {"the file read saved again through a rename, one message more", 5, 0, true,
         Put::RenamedOver},
        {"the file read copied over itself, one message more", 5, 0, true, Put::CopiedOver},
    };
    // Thirty days back, so every filled row is far older than any start.
    const qint64 monthAgo = QDateTime::currentSecsSinceEpoch() - 30 * 86400;
    for (const bool async : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (async ? ", on the reader's thread" : ""));
            MainDb mainDb(AccountDb(QStringLiteral("me")));
            // Inserts rows numbered 1 to rows through a recursive CTE, stamped monthAgo + i, with
            // the body "old i". id is left out, so the client shape's INTEGER PRIMARY KEY takes
            // the next rowid. Each arg fills the lowest marker still left: %1, then %2, then %3.
            const auto fill = [&](MainDb& db, int rows, const char* author) {
                db.Exec(QStringLiteral("with recursive n(i) as (select 1 union all select i+1 "
                                       "from n where i<%1) insert into Messages (author, "
                                       "timestamp, guid, body_xml) select '%2', %3 + i, "
                                       "randomblob(32), 'old ' || i from n;")
                            .arg(rows)
                            .arg(QString::fromUtf8(author))
                            .arg(monthAgo));
            };
            // The file that is read: oldRows rows, all there at Begin, and none of them spoken.
            fill(mainDb, c.oldRows, "old.friend");
            TSkypeDB db;
            db.SkypeDBPathTake(QStringLiteral("me"));
            Begin(db);
            // The same poll, run either directly or through the reader's thread.
            const auto poll = [&] { return PollAs(db, async, [&] { return Poll(db); }); };
            int touched = 0;
            // The LiveWriter lives for one insert only, so its connection is closed before the
            // time is set.
            const auto add = [&](const QString& path, const char* body) {
                LiveWriter(path).AddMessage(QStringLiteral("carol"), QString::fromUtf8(body),
                                            Soon(0));
                QFile(path).setFileTime(Later(++touched * 10), QFileDevice::FileModificationTime);
            };
            // The last read before the swap, the row with id oldRows + 1: 6, or 51 in the 50-row
            // cases.
            add(mainDb.Path(), "read before");
            EXPECT_EQ(poll(), QStringLiteral("skype> carol: read before\r\n"));

            // Outside .Skype, so it is no account of its own.
            const QString made = home.filePath(QStringLiteral("made/main.db"));
            if (c.newRows > 0) {
                MainDb other(made);
                fill(other, c.newRows, "stranger");
            } else {
                // A byte copy of the file that is read, with the same rows and ids.
                QDir().mkpath(QFileInfo(made).absolutePath());
                QFile::remove(made);
                ASSERT_TRUE(QFile::copy(mainDb.Path(), made));
            }
            // This message goes in before the swap.
            if (c.writtenIn) add(made, "first in the new file");
            // A rename replaces the folder entry, so main.db is a different file from then on. The
            // copy below writes the bytes into the same file and cuts it to their length, so a
            // 3-row file keeps none of the 50-row file's pages.
            if (c.put == Put::RenamedOver) {
                ASSERT_EQ(::rename(QFile::encodeName(made).constData(),
                                   QFile::encodeName(mainDb.Path()).constData()),
                          0);
            } else {
                QFile from(made);
                QFile to(mainDb.Path());
                ASSERT_TRUE(from.open(QIODevice::ReadOnly));
                ASSERT_TRUE(to.open(QIODevice::ReadWrite));
                const QByteArray bytes = from.readAll();
                ASSERT_EQ(to.write(bytes), bytes.size());
                ASSERT_TRUE(to.resize(bytes.size()));
            }
            // A time later than every earlier one, so the next poll looks at the file.
            QFile(mainDb.Path())
                .setFileTime(Later(++touched * 10), QFileDevice::FileModificationTime);
            // In the 3-row cases the message written in gets id 4, below the 51 already read, yet
            // it must be spoken. In the 40-row cases, rows 7 to 40 lie above the last id read, and
            // none of them may be.
            EXPECT_EQ(poll(), c.writtenIn
                                  ? QStringLiteral("skype> carol: first in the new file\r\n")
                                  : QString());
            // After the put, the next message and the one after it are each read once.
            add(mainDb.Path(), "next");
            EXPECT_EQ(poll(), QStringLiteral("skype> carol: next\r\n"));
            add(mainDb.Path(), "and the one after");
            EXPECT_EQ(poll(), QStringLiteral("skype> carol: and the one after\r\n"));
            EXPECT_EQ(poll(), QString());
        }
    }
}

TEST_F(SkypeDBTest, HistorySyncedAfterTheStartIsToldNotRead) {
    // A client that signs in brings down the history it missed: rows stamped weeks back,
    // inserted after the start. They are passed over with one line saying how many; a row
    // stamped ahead of the clock, or a message held up on its way for a minute, is read.
    const qint64 t = QDateTime::currentSecsSinceEpoch();
    system->Now = QDateTime::fromSecsSinceEpoch(t);
    constexpr qint64 kMonth = 30 * 86400;
    struct Step {
        const char* name;
        std::vector<std::pair<const char*, qint64>> rows;  // body (nullptr: NULL), stamp - t
        qint64 clock;                                      // the clock at the poll, from t
        const char* display;                               // the lines shown
        const char* spoken;                                // nullptr: nothing
    };
    // Twenty rows one second apart, starting thirty days before t.
    std::vector<std::pair<const char*, qint64>> month;
    for (int i = 0; i < 20; ++i) month.emplace_back("synced", -kMonth + i);
    // clock is the held time at each poll, and stamps are relative to t, the start. In the last
    // step the clock is t - 3590 and the row t - 3591: the row is an hour before the start but a
    // second before the clock, and it must be read.
    const Step steps[] = {
        {"twenty rows stamped a month ago", month, 1,
         "skype> 20 older messages synced; not read\r\n", nullptr},
        {"said once", {}, 2, "", nullptr},
        {"a live message among synced rows",
         {{"a week old", -7 * 86400}, {"live", 3}, {"an hour before the start", -3600}},
         3,
         "skype> bob: live\r\nskype> 2 older messages synced; not read\r\n",
         "bob: live"},
        {"one row ten minutes before the start",
         {{"ten minutes", -600}},
         4,
         "skype> 1 older message synced; not read\r\n",
         nullptr},
        {"a call row synced is no message to count",
         {{nullptr, -kMonth}, {"synced", -kMonth}},
         5,
         "skype> 1 older message synced; not read\r\n",
         nullptr},
        {"a message held up a minute on its way",
         {{"late", -60}},
         6,
         "skype> bob: late\r\n",
         "bob: late"},
        {"stamped an hour ahead and in 2404",
         {{"ahead", 3600}, {"sms", kFarFutureSms - t}},
         7,
         "skype> bob: ahead\r\nskype> bob: sms\r\n",
         "bob: ahead\r\nbob: sms"},
        {"the clock stepped back an hour after the start: the chat goes on",
         {{"stepped back", -3600 + 9}},
         -3600 + 10,
         "skype> bob: stepped back\r\n",
         "bob: stepped back"},
    };
    MainDb mainDb(AccountDb(QStringLiteral("me")));
    TSkypeDB db;
    db.SkypeDBPathTake(QStringLiteral("me"));
    Begin(db);
    // One client connection serves every step, and no file times are set: the commits must show
    // themselves.
    LiveWriter client(mainDb.Path());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // A fresh peer for each step, so a silent step finds no connection.
        Listen();
        system->Now = QDateTime::fromSecsSinceEpoch(t + step.clock);
        std::vector<ClientRow> rows;
        for (const auto& [body, stamp] : step.rows) {
            ClientRow row;
            row.author = QStringLiteral("bob");
            if (body) row.body = QString::fromUtf8(body);
            // Rows without a body are call rows, type 30; the rest are text, type 61.
            row.type = body ? 61 : 30;
            row.timestamp = t + stamp;
            rows.push_back(row);
        }
        // A step without rows commits nothing.
        if (!rows.empty()) client.AddRows(rows);
        EXPECT_EQ(Poll(db), QString::fromUtf8(step.display));
        if (step.spoken) {
            const std::vector<QString> spoken = Spoken(1);
            ASSERT_EQ(spoken.size(), 1u);
            EXPECT_EQ(spoken[0], QString::fromUtf8(step.spoken));
        } else {
            EXPECT_TRUE(Spoken(1, 300).empty()) << "the count is shown, never spoken";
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
        // Sets main.db and, when it exists, its -wal to the same fixed time after every commit, so
        // neither file's time ever shows a change. Touch would create a missing -wal, hence the
        // check.
        const auto sameTick = [&] {
            mainDb.Touch(tick);
            if (QFileInfo::exists(mainDb.Path() + QStringLiteral("-wal"))) {
                mainDb.Touch(QStringLiteral("-wal"), tick);
            }
        };
        // The first look, with the file set to the tick.
        sameTick();
        EXPECT_EQ(Poll(db), QString());
        // All three rows share one stamp.
        const qint64 second = Soon(5);
        for (const char* body : {"one", "two", "three"}) {
            SCOPED_TRACE(body);
            writer.AddMessage(QStringLiteral("bob"), QString::fromUtf8(body), second);
            sameTick();
            EXPECT_EQ(Poll(db), QStringLiteral("skype> bob: ") + QString::fromUtf8(body) +
                                    QStringLiteral("\r\n"));
        }
        // No fourth message.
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
        // The writer lives only inside this block; leaving the block closes the last connection.
        LiveWriter writer(mainDb.Path());
        // The first poll learns the files as they are; from then on a commit is a change.
        EXPECT_EQ(Poll(db), QString());
        // Kept to show afterwards that main.db's time never moved.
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
        // Conversations rows are not messages, so nothing is shown.
        EXPECT_EQ(Poll(db), QString());
        // The checkpoint copies the frames into main.db; the poll after it finds no new message.
        writer.Checkpoint();
        EXPECT_EQ(Poll(db), QString());
        for (const char* body : {"three (the WAL restarts)", "four (over old frames)"}) {
            SCOPED_TRACE(body);
            // Size and time are taken before the commit, and the time is put back after it, so
            // neither of the two things visible from outside the file changes.
            const qint64 size = QFileInfo(wal).size();
            const QDateTime time = mainDb.Modified(QStringLiteral("-wal"));
            writer.AddMessage(QStringLiteral("bob"), QString::fromUtf8(body), second + 1);
            mainDb.Touch(QStringLiteral("-wal"), time);
            // Checks that the commit wrote over old frames instead of growing the file.
            ASSERT_EQ(QFileInfo(wal).size(), size);
            EXPECT_EQ(Poll(db), QStringLiteral("skype> bob: ") + QString::fromUtf8(body) +
                                    QStringLiteral("\r\n"));
        }
    }
    // The client has gone and taken its WAL with it; reading creates neither file again.
    EXPECT_EQ(Poll(db), QString());
    // Only main.db is left: the writer's close removed -wal and -shm, and the poll created neither
    // again.
    EXPECT_EQ(Snapshot(mainDb.Path()).names, QStringList{QStringLiteral("main.db")});
}

TEST_F(SkypeDBTest, AFailedReadIsRetriedAtTheNextPoll) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "on the reader's thread" : "on the calling thread");
        MainDb mainDb(AccountDb(QStringLiteral("me")));
        TSkypeDB db;
        db.SkypeDBPathTake(QStringLiteral("me"));
        // On the reader's thread a single MessagesPoll and its signal make up the poll; when no
        // read starts, the result is empty.
        const auto poll = [&]() -> QString {
            if (!async) return Poll(db);
            if (!db.MessagesPoll()) return QString();
            QSignalSpy read(&db, &TSkypeDB::MessagesRead);
            EXPECT_TRUE(read.wait(5000));
            if (read.isEmpty()) return QString();
            return db.MessagesTake(read.takeFirst().at(0).value<TSkypeMsgs>(), app::ChatRules(),
                                   SpeakThroughBouyomi);
        };
        Begin(db);
        mainDb.AddMessage(QStringLiteral("bob"), QStringLiteral("one"), Soon(5));
        mainDb.Touch(Later(5));
        // 200 ms, so a read that meets the lock gives up quickly.
        system->CopyBusyLimitMs = 200;
        {
            WriteLock lock(mainDb.Path());
            // The lock is dropped at the end of this block, before the next poll.
            EXPECT_EQ(poll(), QString()) << "busy past the limit";
        }
        // The row that the failed read missed is read now, and only once.
        EXPECT_EQ(poll(), QStringLiteral("skype> bob: one\r\n"));
        EXPECT_EQ(poll(), QString());
    }
}

TEST_F(SkypeDBTest, RowsReadBeforeAWalkEndedAreNotReadAgain) {
    // All rows in one second, the table's last page damaged: the walk ends part way. (A table
    // without indexes, so that its last page is the file's.)
    MainDb mainDb(AccountDb(QStringLiteral("me")), false, MainDb::Shape::Bare);
    TSkypeDB db;
    db.SkypeDBPathTake(QStringLiteral("me"));
    EXPECT_EQ(Poll(db), QString()) << "the first look";
    const qint64 second = Soon(5);
    // 300 rows, r000 to r299, each followed by 200 hex characters and all stamped the same second.
    // The stamps give no order, so each row's text tells which one it is: i = 7 gives "r007 " and
    // then the hex.
    mainDb.Exec(QStringLiteral("with recursive n(i) as (select 0 union all select i+1 from n "
                               "where i<299) insert into Messages (author, timestamp, body_xml) "
                               "select 'bob', %1, printf('r%03d ', i) || hex(randomblob(100)) "
                               "from n;")
                    .arg(second));
    QFile file(mainDb.Path());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray whole = file.readAll();
    QByteArray damaged = whole;
    // The last 4096 bytes of the file, SQLite's default page size; their first 16 bytes are
    // overwritten with 0x7f.
    const qsizetype lastPage = whole.size() - 4096;
    damaged.replace(lastPage, 16, QByteArray(16, '\x7f'));
    // Writes from offset 0 over the same file; damaged and whole have the same size, so nothing
    // needs cutting.
    const auto write = [&](const QByteArray& bytes) {
        file.seek(0);
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.flush();
    };
    write(damaged);
    const QDateTime time = Later(5);
    // The same time is put back after the repair below.
    mainDb.Touch(time);

    // The four characters after the speaker prefix: the row's r-number.
    const auto numbers = [](const QString& display) {
        QStringList found;
        for (const QString& line : display.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            found.append(line.mid(QStringLiteral("skype> bob: ").size(), 4));
        }
        return found;
    };
    QStringList read = numbers(Poll(db));
    ASSERT_GT(read.size(), 0);
    // Fewer than all 300 shows that the walk stopped at the damage.
    ASSERT_LT(read.size(), 300) << "the damage did not end the walk";
    // The undamaged bytes go back with the same file time.
    write(whole);
    mainDb.Touch(time);
    read += numbers(Poll(db));
    QStringList all;
    for (int i = 0; i < 300; ++i) all.append(QStringLiteral("r%1").arg(i, 3, 10, QChar(u'0')));
    // The two polls together give each row once and in order, with none read twice and none lost.
    EXPECT_EQ(read, all);
}

TEST_F(SkypeDBTest, NoDatabaseFile) {
    struct Case {
        const char* name;
        QString path;
    };
    // A folder, not a file, named main.db, for the account "folder".
    QDir(home.path()).mkpath(QStringLiteral(".Skype/folder/main.db"));
    const Case cases[] = {
        {"no account", QString()},
        {"missing file", AccountDb(QStringLiteral("gone"))},
        {"a folder named main.db", AccountDb(QStringLiteral("folder"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSkypeDB db;
        // Set directly, not through SkypeDBPathTake, so even a path with no file behind it is
        // kept.
        db.SkypeDBPath = c.path;
        // A list that must come out exactly as it went in.
        TContacts contacts{{QStringLiteral("kept"), QStringLiteral("Kept"), false}};
        EXPECT_EQ(db.SkypeContactsGet(contacts),
                  QStringLiteral("SkypeDB: Databese not found.\r\n"));
        ASSERT_EQ(contacts.size(), 1u);
        EXPECT_EQ(contacts[0].SName, QStringLiteral("kept"));
        // With no database the poll returns nothing and starts no read.
        EXPECT_EQ(db.MessagesUpdate(app::ChatRules(), SpeakThroughBouyomi), QString());
        EXPECT_FALSE(db.MessagesPoll());
    }
}

TEST_F(SkypeDBTest, ContactsReadAllRowsWithEveryFlagOn) {
    MainDb mainDb(AccountDb(QStringLiteral("me")));
    QString sql;
    // Contacts c0 to c249. Every third one has a NULL display name, so c0 and c99 read as empty,
    // and c100 reads as 名前100.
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
        // No SkypeContact.ini is written in this test, so every flag is on.
        EXPECT_TRUE(c.isSpeak);
    }
    EXPECT_EQ(Snapshot(mainDb.Path()).names, QStringList{QStringLiteral("main.db")});
}

TEST_F(SkypeDBTest, DamagedFilesGiveErrorLinesAndNoMessages) {
    // A real database with enough rows to span many pages, to cut short.
    MainDb good(home.filePath(QStringLiteral("good/main.db")));
    // 2000 rows of 400 hex characters each, spread over many pages.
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
    // A fixed, repeatable 64 KiB of bytes with no SQLite header.
    QByteArray noise(64 * 1024, '\0');
    for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    MainDb other(home.filePath(QStringLiteral("other/main.db")));
    // A valid database with Contacts and Messages dropped: it opens, but its queries fail.
    other.Exec(QStringLiteral("drop table Contacts; drop table Messages;"));
    QFile otherFile(other.Path());
    ASSERT_TRUE(otherFile.open(QIODevice::ReadOnly));
    const Case cases[] = {
        {"random bytes", noise, true},
        {"a truncated copy", goodBytes.left(goodBytes.size() / 3), true},
        {"the header only", goodBytes.left(100), true},
        {"tables missing", otherFile.readAll(), false},
    };
    // Each case writes its bytes as account broken's main.db, replacing the previous case's file.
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
        // After a time change the poll finds nothing and must leave every byte as it was written.
        QFile(path).setFileTime(Later(5), QFileDevice::FileModificationTime);
        EXPECT_EQ(Poll(db), QString());
        EXPECT_EQ(Snapshot(path).bytes, c.bytes);
    }
    // No case made a request to the peer.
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
        // Reading the contacts must not change the folder either.
        const FolderSnapshot before = Snapshot(mainDb.Path());
        EXPECT_EQ(db.SkypeContactsGet(db.SkypeContacts), QString());
        EXPECT_EQ(Snapshot(mainDb.Path()), before);
        mainDb.Touch(Later(5));
        EXPECT_EQ(Poll(db), QStringLiteral("skype> Alice: hello\r\n"));
        // While the client runs, its -wal and -shm are there anyway, so only the other cases are
        // checked for a lone main.db.
        if (!c.clientOpen) {
            EXPECT_EQ(Snapshot(mainDb.Path()).names, QStringList{QStringLiteral("main.db")});
        }
    }
}

TEST_F(SkypeDBTest, AWalLeftWithoutItsIndexIsNotReadUntilTheClientIsDone) {
    // A client closing its WAL database removes -shm first, then -wal; after a crash both may
    // stay. A read of the -wal without -shm would create -shm beside main.db: it is put off.
    MainDb source(home.filePath(QStringLiteral("source/main.db")), true);
    source.AddContact(QStringLiteral("alice"), QStringLiteral("Alice"));
    const QString path = AccountDb(QStringLiteral("me"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // Both files are copied while the writer still holds the message in its -wal. When the
        // writer closes at the end of the block, the message moves into the source's main.db.
        LiveWriter client(source.Path());
        client.AddMessage(QStringLiteral("alice"), QStringLiteral("in the WAL"), Soon(-10));
        ASSERT_TRUE(QFile::copy(source.Path(), path));
        ASSERT_TRUE(
            QFile::copy(source.Path() + QStringLiteral("-wal"), path + QStringLiteral("-wal")));
    }
    TSkypeDB db;
    db.SkypeDBPathTake(QStringLiteral("me"));
    const FolderSnapshot before = Snapshot(path);
    // Only main.db and its -wal, with no -shm.
    ASSERT_EQ(before.names,
              (QStringList{QStringLiteral("main.db"), QStringLiteral("main.db-wal")}));
    TContacts contacts;
    EXPECT_EQ(
        db.SkypeContactsGet(contacts),
        QStringLiteral("SkypeDB: main.db-wal without main.db-shm: the client is closing it\r\n"));
    EXPECT_EQ(Poll(db), QString());
    // The first look has not been taken.
    EXPECT_FALSE(db.Started());
    EXPECT_EQ(Snapshot(path), before);

    // The client has finished: its WAL is in main.db and gone.
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path);
    // The source's main.db now holds the message, its WAL folded in when the writer closed.
    ASSERT_TRUE(QFile::copy(source.Path(), path));
    EXPECT_EQ(db.SkypeContactsGet(contacts), QString());
    EXPECT_EQ(contacts.size(), 1u);
    EXPECT_EQ(Poll(db), QString());
    EXPECT_TRUE(db.Started());
    EXPECT_EQ(Snapshot(path).names, QStringList{QStringLiteral("main.db")});
}

TEST_F(SkypeDBTest, ABusyFileIsWaitedForUpToTheLimit) {
    MainDb mainDb(AccountDb(QStringLiteral("me")));
    mainDb.AddContact(QStringLiteral("alice"), QStringLiteral("Alice"));

    // Released while the read waits: the read succeeds.
    {
        WriteLock lock(mainDb.Path());
        // Released 700 ms in, while the read below waits on the lock; the read must wait for it,
        // taking at least 600 ms, and then succeed.
        std::thread release([&lock] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            lock.Release();
        });
        QElapsedTimer timer;
        timer.start();
        TContacts contacts;
        // ContactsRead is the free function, run directly on this thread.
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
    // Between 950 ms and 4 s: the 1000 ms limit, with room for a slow machine.
    EXPECT_GE(timer.elapsed(), 950);
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_EQ(contacts.size(), 1u);
    // A cancel ends the wait at once.
    system->CopyBusyLimitMs.reset();
    // cancel is already set when the read starts, so the read must end within a second even with
    // no limit set.
    std::atomic<bool> cancel{true};
    timer.restart();
    EXPECT_FALSE(MessagesRead(mainDb.Path(), {}, &cancel).Error.isEmpty());
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST_F(SkypeDBTest, PollOnTheReaderThread) {
    MainDb mainDb(AccountDb(QStringLiteral("me")));
    auto db = std::make_unique<TSkypeDB>();
    db->SkypeDBPathTake(QStringLiteral("me"));
    // Before the first look no poll reads: the poll starts the look and waits for it.
    EXPECT_FALSE(db->MessagesPoll());
    // The first poll started the first look instead of a read, and a second poll while that look
    // runs starts nothing either.
    EXPECT_TRUE(db->Busy());
    EXPECT_FALSE(db->MessagesPoll());
    Begin(*db);
    EXPECT_EQ(db->HighestId(), 0);
    mainDb.AddMessage(QStringLiteral("bob"), QStringLiteral("async"), Soon(1));
    mainDb.Touch(Later(5));

    QSignalSpy read(db.get(), &TSkypeDB::MessagesRead);
    ASSERT_TRUE(db->MessagesPoll());
    // True from the start of the read until its signal arrives.
    EXPECT_TRUE(db->Reading());
    EXPECT_FALSE(db->MessagesPoll()) << "one read at a time";
    ASSERT_TRUE(read.wait(5000));
    EXPECT_FALSE(db->Reading());
    const auto msgs = read.takeFirst().at(0).value<TSkypeMsgs>();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].Author, QStringLiteral("bob"));
    EXPECT_LT(db->HighestId(), msgs[0].Id) << "consumed only when taken";
    EXPECT_EQ(db->MessagesTake(msgs, app::ChatRules(), SpeakThroughBouyomi),
              QStringLiteral("skype> bob: async\r\n"));
    // HighestId moves to the row's id only in MessagesTake.
    EXPECT_EQ(db->HighestId(), msgs[0].Id);

    // The contacts too, answered in the order asked.
    mainDb.AddContact(QStringLiteral("bob"), QStringLiteral("Bob"));
    QSignalSpy contacts(db.get(), &TSkypeDB::ContactsReady);
    db->SkypeContactsRead();
    // The contacts read runs on the reader's thread too.
    EXPECT_TRUE(db->Busy());
    ASSERT_TRUE(contacts.wait(5000));
    EXPECT_EQ(contacts.takeFirst().at(0).toString(), QString());
    ASSERT_EQ(db->SkypeContacts.size(), 1u);
    EXPECT_EQ(db->SkypeContacts[0].DName, QStringLiteral("Bob"));
    // With no path, SkypeContactsRead answers before it returns, so the spy already holds the
    // answer.
    db->SkypeDBPath.clear();
    db->SkypeContactsRead();
    ASSERT_EQ(contacts.size(), 1) << "no file: answered at once";
    EXPECT_EQ(contacts.takeFirst().at(0).toString(),
              QStringLiteral("SkypeDB: Databese not found.\r\n"));
    // The path is set back for the last part of the test.
    db->SkypeDBPathTake(QStringLiteral("me"));

    // Gone while its reader waits on a locked file: nothing waits for the read.
    mainDb.AddMessage(QStringLiteral("bob"), QStringLiteral("late"), Soon(2));
    // Taken before the poll, so the read started below waits on it.
    WriteLock lock(mainDb.Path());
    mainDb.Touch(Later(10));
    ASSERT_TRUE(db->MessagesPoll());
    QElapsedTimer timer;
    timer.start();
    // Destroying the reader while its read waits must not wait for the lock.
    db.reset();
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST_F(SkypeDBTest, AccountsAndTheirDatabasePaths) {
    // A list that must be cleared, since there is no .Skype folder yet.
    QStringList users{QStringLiteral("stale")};
    SkypeUsersGet(users);
    EXPECT_TRUE(users.isEmpty()) << "no client folder";

    // Temporaries: each creates its account's main.db and closes at once.
    MainDb(AccountDb(QStringLiteral("alice")));
    MainDb(AccountDb(QStringLiteral("live:bob")));
    // DataRv has no main.db, and folder's main.db is a folder, so neither counts as an account.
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
    // SkypeDBPathOf builds a path for any non-empty name. SkypeDBPathTake keeps that path only
    // when a main.db file is there; otherwise it clears the /before set below.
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
        // ALICE differs from alice only in case, and old.friend names no contact in the list.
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
    // Writes 1 or 0 for each listed contact, and must keep the old.friend key.
    db.ContactFlagsSave();
    const common::IniFile ini(file);
    EXPECT_EQ(ini.ReadString(QStringLiteral("IsSpeak"), QStringLiteral("alice"), QString()),
              QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("IsSpeak"), QStringLiteral("new"), QString()),
              QStringLiteral("0"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("IsSpeak"), QStringLiteral("old.friend"), QString()),
              QStringLiteral("0"))
        << "keys of contacts no longer listed stay";
    // Loaded back, the saved flags replace the ones loaded at the start.
    ContactFlagsLoad(contacts);
    EXPECT_TRUE(contacts[0].isSpeak);
    EXPECT_FALSE(contacts[1].isSpeak);
}

TEST(SkypeMarkup, TagStripCases) {
    struct Case {
        QString input;
        QString expected;
    };
    // Markup is cut from a < to the next >. A CRLF pair is removed while a lone \n or \r stays,
    // and a < with no > after it stays. So "1 < 2 and 3 > 2" loses "< 2 and 3 >" and gives "1  2",
    // and "<<x>>" loses "<<x>" and keeps ">".
    const Case cases[] = {
        {QStringLiteral("<b>bold</b> text"), QStringLiteral("bold text")},
        {QStringLiteral("line1\r\nline2"), QStringLiteral("line1line2")},
        {QStringLiteral("line1\nline2\rline3"), QStringLiteral("line1\nline2\rline3")},
        {QStringLiteral("<a\nhref='x'>link</A>"), QStringLiteral("link")},
        {QStringLiteral("<B>upper</B>"), QStringLiteral("upper")},
        {QStringLiteral("1 < 2 and 3 > 2"), QStringLiteral("1  2")},
        {QStringLiteral("a < b"), QStringLiteral("a < b")},
        {QStringLiteral("<<x>>"), QStringLiteral(">")},
        {QStringLiteral("<>"), QStringLiteral("")},
        // A broken surrogate from a chat inside a tag goes with the tag.
        {QStringLiteral("a<b") + QChar(0xDC00) + QStringLiteral(">c"), QStringLiteral("ac")},
        {QStringLiteral("<") + QChar(0xD800) + QStringLiteral("\r\n>x"), QStringLiteral("x")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TagStrip(c.input), c.expected) << c.input.toStdString();
    }
}

TEST(SkypeMarkup, ReferencesAreDecodedInOnePassWhateverTheBodyHolds) {
    // A chat can send a body of nothing but "&": each one could start a reference, and a
    // search for its ";" that ran on to the end of the body would look at the rest of the
    // body for every "&", some 10^10 characters for 100,000 of them. Counted, not timed: the
    // characters the decoder looks at stay within a few times the body's length, and a body
    // eight times as long costs eight times as much.
    struct Case {
        const char* name;
        QString unit;     // repeated to make the body
        QString tail;     // after the repeats
        QString decoded;  // what one unit becomes
    };
    const Case cases[] = {
        {"only \"&\"", QStringLiteral("&"), QString(), QStringLiteral("&")},
        {"\"&\" and a \";\" at the very end", QStringLiteral("&"), QStringLiteral(";"),
         QStringLiteral("&")},
        {"unfinished numeric references", QStringLiteral("&#"), QStringLiteral("65;"),
         QStringLiteral("&#")},
        {"unfinished names", QStringLiteral("&am"), QStringLiteral("p;"), QStringLiteral("&am")},
        {"references, every one decoded", QStringLiteral("&amp;"), QString(), QStringLiteral("&")},
        {"no reference at all", QStringLiteral("a"), QString(), QStringLiteral("a")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cost = [&](int repeats) {
            // The body is the unit repeated, then the tail; examined counts the characters the
            // decoder looked at.
            const QString body = c.unit.repeated(repeats) + c.tail;
            qsizetype examined = 0;
            const QString read = ReferencesDecoded(body, &examined);
            // The last unit may join the tail ("&#" "65;" is "A").
            EXPECT_TRUE(read.startsWith(c.decoded.repeated(repeats - 1)));
            EXPECT_LE(examined, 12 * body.size());
            return static_cast<double>(examined);
        };
        // 20000 units against 160000: a body eight times as long may cost at most 8.1 times as
        // many looks, and no body more than 12 looks per character.
        const double small = cost(20000);
        const double large = cost(160000);
        EXPECT_LE(large, 8.1 * small);
    }
    qsizetype examined = 0;
    // Three kinds in one body, a numeric reference, a bare & and a named reference, the last
    // giving the full-width ＜ seen in the display cases.
    EXPECT_EQ(ReferencesDecoded(QStringLiteral("&#x26;&&lt;"), &examined), QStringLiteral("&&＜"));
    EXPECT_GT(examined, 0);
}

// Rules that show where each step ran, so that the order of the steps on every line can be
// read off the result.
sources::TextRules MarkingRules(bool japanese = false) {
    sources::TextRules rules;
    rules.Command = [](const QString& text) { return QStringLiteral("[C:%1]").arg(text); };
    rules.Apply = [](const QString& text) { return QStringLiteral("{A:%1}").arg(text); };
    rules.Japanese = japanese;
    return rules;
}

TEST(SkypeMessages, EachLineRunsTheCommandsThenTheDictionaryAndKeepsItsSpeaker) {
    const TContacts contacts = {{QStringLiteral("alice"), QStringLiteral("Alice"), true},
                                {QStringLiteral("dave"), QStringLiteral("Dave"), false}};
    // Four rows: alice is a contact and her body has markup; dave is a muted contact; bob is no
    // contact but his row carries the name Bob; carol is no contact, has no name, and shares a
    // picture.
    TSkypeMsgs msgs(4);
    msgs[0] = {QStringLiteral("alice"), QStringLiteral("<b>hi</b>"), 1700000000, 1, {}, {}};
    msgs[1] = {QStringLiteral("dave"), QStringLiteral("muted"), 1700000001, 2, {}, {}};
    msgs[2] = {
        QStringLiteral("bob"), QStringLiteral("yo"), 1700000002, 3, QStringLiteral("Bob"), {}};
    msgs[3] = {QStringLiteral("carol"),
               QStringLiteral("<URIObject type=\"Picture.1\"><OriginalName v=\"a.png\"/>"
                              "</URIObject>"),
               1700000003,
               4,
               {},
               {}};
    struct Case {
        bool japanese;
        const char* picture;
    };
    // The word for the picture follows the speech language.
    for (const Case& c : {Case{false, "Picture: a.png"}, Case{true, "画像: a.png"}}) {
        SCOPED_TRACE(c.picture);
        sources::MessageBatch spoken;
        const QString display = MessagesFormat(msgs, contacts, MarkingRules(c.japanese), spoken);
        const QString picture = QString::fromUtf8(c.picture);
        // dave's row is dropped from both the spoken text and the display.
        EXPECT_EQ(spoken.Text, QStringLiteral("{A:Alice: [C:hi]}\r\n{A:Bob: [C:yo]}\r\n"
                                              "{A:carol: [C:%1]}")
                                   .arg(picture));
        EXPECT_EQ(display, QStringLiteral("skype> {A:Alice: [C:hi]}\r\nskype> {A:Bob: [C:yo]}\r\n"
                                          "skype> {A:carol: [C:%1]}\r\n")
                               .arg(picture));
        struct Expected {
            const char* id;
            const char* name;
            QString text;
            qint64 date;
        };
        const Expected expected[] = {
            {"alice", "Alice", QStringLiteral("[C:hi]"), 1700000000},
            {"bob", "Bob", QStringLiteral("[C:yo]"), 1700000002},
            {"carol", "carol", QStringLiteral("[C:%1]").arg(picture), 1700000003},
        };
        // One Message for each line spoken, with the Skype name as its id, the name shown and the
        // row's stamp as its time.
        ASSERT_EQ(spoken.Lines.size(), std::size(expected));
        for (size_t i = 0; i < std::size(expected); ++i) {
            const sources::Message& m = spoken.Lines[i];
            EXPECT_EQ(m.Source, sources::SourceKind::Skype) << i;
            EXPECT_EQ(m.SpeakerId, QString::fromUtf8(expected[i].id)) << i;
            EXPECT_EQ(m.SpeakerName, QString::fromUtf8(expected[i].name)) << i;
            EXPECT_EQ(m.Text, expected[i].text) << i;
            EXPECT_EQ(m.Time.toSecsSinceEpoch(), expected[i].date) << i;
        }
    }
}

}  // namespace
