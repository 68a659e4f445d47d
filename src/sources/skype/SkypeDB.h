#pragma once

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "common/OwnedThread.h"
#include "sources/skype/SkypeChange.h"
#include "sources/skype/SkypeTypes.h"

namespace sources::skype {

class SkypeReader;

// The Skype message reader: finds the messages that reached the signed-in account's main.db
// since the last look, speaks them in one utterance and returns the lines to show. Created
// once, after the main window; touched only on the UI thread.
class TSkypeDB : public QObject {
    Q_OBJECT

public:
    // Only messages newer than this moment are ever spoken.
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

    // Writes the flag of every entry of SkypeContacts into SkypeContact.ini. Throws
    // common::IniWriteError when the file cannot be written.
    void ContactFlagsSave() const;

    // Speaks a poll's text through the device chosen by the caller.
    using SpeakCallback = std::function<void(const QString& text)>;

    // A whole poll on the calling thread: reads the new messages, hands their text to speak,
    // and returns the lines to show (empty when nothing was spoken). Errors of the read are
    // silent; those of speaking reach the caller.
    QString MessagesUpdate(const SpeakCallback& speak);

    // The same poll in two halves, so that the copy does not hold the UI thread. MessagesPoll
    // decides whether main.db changed; when it returns true the copy and the query run on the
    // reader's thread and MessagesRead follows on this object's thread, whose messages
    // MessagesTake turns into speech and display lines. False means a quiet poll. A read that
    // fails leaves the change unconsumed, so the next poll reads again; MessagesRead then
    // carries the rows read before the failure, if any.
    bool MessagesPoll();
    QString MessagesTake(const TSkypeMsgs& msgs, const SpeakCallback& speak);
    // True from a MessagesPoll that returned true until its MessagesRead has been delivered.
    bool Reading() const { return reading_; }
    // True while any read runs or waits on the reader's thread.
    bool Busy() const { return jobs_ > 0; }

    // The modification time of main.db (or of its WAL, when later) at the last poll that
    // found nothing to read or whose read succeeded, and the newest message time read so far
    // (Unix seconds). MessagesTake passes over the rows of that second it has already
    // taken, and at the start all rows of that second.
    const QDateTime& LastChange() const { return lastChange_; }
    qint64 LastTimestamp() const { return lastTimestamp_; }

signals:
    void MessagesRead(const sources::skype::TSkypeMsgs& msgs);
    void ContactsReady(const QString& errors);

private:
    bool Changed();
    SkypeReader* Reader();
    void ReaderDone(const TSkypeMsgs& msgs, bool ok);
    void ChangeTaken();
    void ReaderContactsDone(const TContacts& contacts, const QString& errors);

    QDateTime lastChange_;
    ChangeLook look_;
    // The signature of the last change taken; none before the first poll, which then goes
    // by the time alone.
    std::optional<ChangeSignature> signature_;
    // The signature of the poll whose read runs.
    ChangeSignature pending_;
    qint64 lastTimestamp_ = 0;
    // The rows of second lastTimestamp_ taken so far; at the start every row of that second
    // counts as taken, since the rows from before the start cannot be told apart.
    QSet<QByteArray> takenAtLast_;
    bool lastSecondWhole_ = true;
    bool reading_ = false;
    int jobs_ = 0;
    std::shared_ptr<std::atomic<bool>> cancel_;
    common::OwnedThread thread_;
    SkypeReader* reader_ = nullptr;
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

// The display lines of a poll's messages, each ended by CR LF, and in spoken the lines to
// speak joined by CR LF. Runs the teaching commands and the dictionary on every line.
QString MessagesFormat(const TSkypeMsgs& msgs, const TContacts& contacts, QString& spoken);

}  // namespace sources::skype
