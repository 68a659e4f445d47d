#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "common/OwnedWorker.h"
#include "sources/Message.h"
#include "sources/skype/SkypeChange.h"
#include "sources/skype/SkypeCopy.h"
#include "sources/skype/SkypeTypes.h"

namespace sources::skype {

class SkypeReader;

// The Skype message reader: finds the messages that reached the signed-in account's main.db
// since the last look, speaks them in one utterance and returns the lines to show. Created
// once, after the main window; touched only on the UI thread.
class TSkypeDB : public QObject {
    Q_OBJECT

public:
    // The messages main.db holds at this moment are never spoken, as if watching started now.
    explicit TSkypeDB(QObject* parent = nullptr);
    // A message copy still running is left to finish on its own; nothing waits for it.
    ~TSkypeDB() override;

    // The main.db in use; empty when no account is chosen or its file is missing.
    QString SkypeDBPath;
    // The contacts whose flags decide who is spoken.
    TContacts SkypeContacts;

    // SkypeDBPath := the account's main.db when that file exists, else empty. Run whenever
    // the settings have been repaired, with the configured account.
    void SkypeDBPathTake(const QString& account);

    // Reads the contacts of SkypeDBPath into contacts (every flag true). Empty on success,
    // otherwise the error lines, each ended by CR LF.
    QString SkypeContactsGet(TContacts& contacts);

    // The same read of SkypeContacts on the reader's thread, so that a large file does not
    // hold the window: ContactsReady follows with the error lines once SkypeContacts holds
    // the result (at once when there is no file). A message poll asked for later is answered
    // after it.
    void SkypeContactsRead();

    // The contacts of the main.db at path (every flag true), read on the reader's thread, so
    // that a file that is large or held by its client does not hold the window: done runs on
    // this object's thread with them and the error lines (empty on success; at once when
    // there is no file). Nothing runs for a read still going when this object goes.
    using ContactsCallback = std::function<void(const TContacts& contacts, const QString& errors)>;
    void ContactsOf(const QString& path, ContactsCallback done);

    // Writes the flag of every entry of SkypeContacts into SkypeContact.ini. Throws
    // common::IniWriteError when the file cannot be written.
    void ContactFlagsSave() const;

    // Watching starts: the messages main.db holds now are not spoken, those added from now on
    // are, but for history a client syncs: a row stamped more than a few minutes before the
    // start (and before the clock) is passed over, and the lines shown say how many were. The
    // first look at the file (its highest message id, and the rows stamped after this second,
    // which a client may have added since) starts at once on the reader's thread; the polls
    // wait for it. A message committed between this call and that look is spoken when its
    // stamp lies between now and the look's time (with two seconds' grace); a stamp outside
    // that span counts as one from before the start. A main.db put in place of the one read
    // (another inode, or the newest row read gone or another message) starts the same way: its
    // rows are not spoken but those stamped since the last look at the file it replaced.
    void MessagesStart();

    // A whole poll on the calling thread: reads the new messages, turns them with the rules
    // into one batch for speak (whose returned text is not used: the lines shown are the
    // messages', whatever the voice said), and returns the lines to show (empty when nothing
    // was spoken). Errors of the read are silent; those of speaking reach the caller.
    QString MessagesUpdate(const TextRules& rules, const BatchSpeaker& speak);

    // The same poll in two halves, so that the copy does not hold the UI thread. MessagesPoll
    // decides whether main.db changed; when it returns true the copy and the query run on the
    // reader's thread and MessagesRead follows on this object's thread, whose messages
    // MessagesTake turns into speech and display lines. False means a quiet poll. A read that
    // fails leaves the change unconsumed, so the next poll reads again; MessagesRead then
    // carries the rows read before the failure, if any.
    bool MessagesPoll();
    QString MessagesTake(const TSkypeMsgs& msgs, const TextRules& rules, const BatchSpeaker& speak);
    // True from a MessagesPoll that returned true until its MessagesRead has been delivered.
    bool Reading() const { return reading_; }
    // True while any read runs or waits on the reader's thread.
    bool Busy() const { return jobs_ > 0; }

    // The modification time of main.db (or of its WAL, when later) at the last poll that
    // found nothing to read or whose read succeeded.
    const QDateTime& LastChange() const { return lastChange_; }
    // Whether the first look since the start (or since SkypeDBPath named another file) has
    // been taken, and the highest message id taken so far: a row above it is new.
    bool Started() const { return started_; }
    std::optional<qint64> HighestId() const { return highestId_; }

signals:
    void MessagesRead(const sources::skype::TSkypeMsgs& msgs);
    void ContactsReady(const QString& errors);

private:
    // A message read handed to the reader's thread, with what its result is taken against.
    struct ReadJob {
        bool FirstLook = false;
        int Generation = 0;
        std::optional<ChangeSignature> Signature;
        qint64 Second = 0;  // when the poll looked at the file
    };

    bool Changed();
    void FollowPath();
    void QueueFirstLook();
    void Queue(const ReadJob& job, const MessagesQuery& query);
    MessagesQuery FirstLookQuery() const;
    MessagesQuery ChangeQuery() const;
    void TakeFirstLook(const MessagesReadResult& read, const ReadJob& job);
    bool SameDatabase(const MessagesReadResult& read) const;
    TSkypeMsgs TakeRead(const MessagesReadResult& read, const ReadJob& job);
    void Remember(const QByteArray& key);
    SkypeReader* Reader();
    void ReaderDone(const MessagesReadResult& read);
    void ChangeTaken(const std::optional<ChangeSignature>& signature, qint64 second);
    void ReaderContactsDone(quint64 request, const TContacts& contacts, const QString& errors);

    QDateTime lastChange_;
    ChangeLook look_;
    // The signature of the last change taken; none before the first poll, which then goes
    // by the time alone.
    std::optional<ChangeSignature> signature_;
    // The signature of the last look, for the read it starts.
    std::optional<ChangeSignature> pending_;

    // Ids, not time stamps, tell new rows: a client gives a new row an id above every row in
    // the table (an INTEGER PRIMARY KEY, which VACUUM keeps), while its stamps follow the
    // machine's clock, which may step back or run ahead, and old files hold rows stamped
    // centuries ahead. The stamps only decide, at the first look, which rows of that moment
    // came after the start, and which rows are history synced from before it.
    qint64 startSecond_ = 0;
    // The first look takes the rows stamped after this second: the start's, or for a file put
    // in place of the one read, the second before the last look at that one.
    qint64 lookAfter_ = 0;
    // When the file was last seen as the database read (a read, or a poll that found no
    // change).
    qint64 lastLookSecond_ = 0;
    // The file the state below belongs to; another one starts afresh.
    QString lookedPath_;
    bool started_ = false;
    std::optional<qint64> highestId_;
    // The key of the row at highestId_ (none: no row there) and the file read.
    std::optional<QByteArray> anchorKey_;
    FileIdentity file_;
    // The keys of the rows taken last, newest at the back, so that a first look after the
    // file was replaced by a copy of itself speaks none of them again.
    std::deque<QByteArray> recentKeys_;
    QSet<QByteArray> recentKeySet_;
    // Rows the first look found added after the start; they go out with the next poll.
    TSkypeMsgs early_;
    // Counts the starts and file changes: a first look of an earlier one is passed over.
    int generation_ = 0;
    bool firstLookQueued_ = false;
    // The message reads handed to the reader, oldest first; it answers in that order.
    std::deque<ReadJob> queued_;

    bool reading_ = false;
    int jobs_ = 0;
    // The answers ContactsOf waits for; request 0 is SkypeContactsRead's.
    QHash<quint64, ContactsCallback> contactRequests_;
    quint64 lastRequest_ = 0;
    std::shared_ptr<std::atomic<bool>> cancel_;
    // Made with the first read.
    std::unique_ptr<common::OwnedWorker<SkypeReader>> reader_;
};

// The account's main.db: empty for an empty account.
QString SkypeDBPathOf(const QString& account);

// The accounts on this machine: the folders of the client's data folder that hold a main.db,
// in the order the file system lists them.
void SkypeUsersGet(QStringList& list);

// SkypeContact.ini in the program's folder.
QString ContactFlagsFileName();

// Overlays the stored speak flags on contacts; a contact without a stored flag is spoken.
void ContactFlagsLoad(TContacts& contacts);

// Writes the flag of every entry of contacts into SkypeContact.ini, in one save. Throws
// common::IniWriteError when the file cannot be written.
void ContactFlagsSave(const TContacts& contacts);

// Takes markup out of a message body: every CR LF pair goes, then every tag from "<" to the
// nearest ">" (line breaks included).
QString TagStrip(const QString& text);

// A body's character references turned back into the characters typed (see MessagesFormat).
// Linear in the text, however many "&" it holds: when examined is given, the number of
// characters looked at is added to it.
QString ReferencesDecoded(const QString& text, qsizetype* examined = nullptr);

// The display lines of a poll's messages, each ended by CR LF, and in spoken the messages
// with the lines to speak joined by CR LF. Runs the teaching commands and then the dictionary
// on every line (the caller runs the dictionary over the joined text once more). A message is
// spoken under its contact's display name, else the name the row gives (Name), else its Skype
// name; an SMS as its text, a shared picture or file as a word (in the rules' language) and
// its name.
QString MessagesFormat(const TSkypeMsgs& msgs, const TContacts& contacts, const TextRules& rules,
                       MessageBatch& spoken);

}  // namespace sources::skype
