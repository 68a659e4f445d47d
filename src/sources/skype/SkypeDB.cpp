#include "sources/skype/SkypeDB.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include "common/IniFile.h"
#include "common/OwnedThread.h"
#include "dictionary/Dictionary.h"
#include "platform/Folders.h"
#include "sources/skype/SkypeCopy.h"
#include "sources/skype/SkypeReader.h"
#include "speech/SpBase.h"
#include "speech/Speech.h"

namespace sources::skype {

namespace {

const QString kIsSpeak = QStringLiteral("IsSpeak");
const QString kCrLf = QStringLiteral("\r\n");

// The client's data folder; its Linux build keeps it in the home folder.
QString SkypeFolder() {
    return platform::AppDataPath() + QStringLiteral("/.Skype/");
}

// Only a regular file counts: anything else named main.db (a FIFO, a folder) would block or
// fail the read.
bool DatabaseExists(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

}  // namespace

QString SkypeDBPathOf(const QString& account) {
    if (account.isEmpty()) return QString();
    return SkypeFolder() + account + QStringLiteral("/main.db");
}

void SkypeUsersGet(QStringList& list) {
    list.clear();
    const QDir folder(SkypeFolder());
    if (!folder.exists()) return;
    const QStringList names =
        folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const QString& name : names) {
        if (QFileInfo(folder.filePath(name) + QStringLiteral("/main.db")).isFile()) {
            list.append(name);
        }
    }
}

QString ContactFlagsFileName() {
    return platform::ProgramFolder() + QStringLiteral("/SkypeContact.ini");
}

void ContactFlagsLoad(TContacts& contacts) {
    const common::IniFile ini(ContactFlagsFileName());
    for (TContact& contact : contacts) {
        contact.isSpeak = ini.ReadBool(kIsSpeak, contact.SName, true);
    }
}

QString MessagesFormat(const TSkypeMsgs& msgs, const TContacts& contacts, QString& spoken) {
    spoken.clear();
    QString display;
    // The first contact of a name decides, as a search from the top would.
    QHash<QString, const TContact*> byName;
    byName.reserve(static_cast<qsizetype>(contacts.size()));
    for (const TContact& contact : contacts) {
        if (!byName.contains(contact.SName)) byName.insert(contact.SName, &contact);
    }

    for (const TSkypeMsg& msg : msgs) {
        if (msg.Body.isEmpty()) continue;
        QString speaker = msg.Author;
        bool speak = true;
        if (const TContact* contact = byName.value(msg.Author)) {
            speaker = contact->DName;
            speak = contact->isSpeak;
        }
        // A file transfer or a call event has nothing to read.
        if (!speak || msg.Body.contains(QStringLiteral("<files alt=\"")) ||
            msg.Body.contains(QStringLiteral("<partlist"))) {
            continue;
        }
        const QString text = dictionary::TransCommand(speech::TagStrip(msg.Body),
                                                      {speech::MsgStudied, speech::MsgForgot});
        const QString line = dictionary::TransApply(speaker + QStringLiteral(": ") + text);
        // Every shown line carries the prompt, so a message with line breaks cannot show a
        // line that looks like the start of someone else's message.
        QString shown = line;
        shown.replace(kCrLf, QStringLiteral("\n")).replace(u'\r', u'\n');
        for (const QString& part : shown.split(u'\n')) {
            display += QStringLiteral("skype> ") + part + kCrLf;
        }
        if (!spoken.isEmpty()) spoken += kCrLf;
        spoken += line;
    }
    return display;
}

TSkypeDB::TSkypeDB(QObject* parent)
    : QObject(parent),
      lastChange_(platform::Now()),
      lastTimestamp_(platform::Now().toSecsSinceEpoch()),
      cancel_(std::make_shared<std::atomic<bool>>(false)) {
    qRegisterMetaType<TSkypeMsgs>();
    qRegisterMetaType<TContacts>();
}

TSkypeDB::~TSkypeDB() {
    if (!thread_) return;
    cancel_->store(true);
    // A backup step cannot be interrupted: a copy under way finishes on its own, holding the
    // cancel flag it shares with this object.
    if (jobs_ > 0) common::LetThreadFinish(std::move(thread_));
}

void TSkypeDB::SkypeDBPathTake(const QString& account) {
    SkypeDBPath = SkypeDBPathOf(account);
    if (!DatabaseExists(SkypeDBPath)) SkypeDBPath.clear();
}

QString TSkypeDB::SkypeContactsGet(TContacts& contacts) {
    if (!DatabaseExists(SkypeDBPath)) return QStringLiteral("SkypeDB: Databese not found.\r\n");
    return ContactsRead(SkypeDBPath, contacts);
}

void TSkypeDB::ContactFlagsSave() const {
    // One save for all contacts: a long contact list would otherwise rewrite the file once each.
    common::IniFile ini(ContactFlagsFileName());
    ini.BeginUpdate();
    for (const TContact& contact : SkypeContacts) {
        ini.WriteBool(kIsSpeak, contact.SName, contact.isSpeak);
    }
    ini.EndUpdate();
}

bool TSkypeDB::Changed() {
    if (!DatabaseExists(SkypeDBPath)) return false;
    const std::optional<ChangeSignature> now = look_.Take(SkypeDBPath);
    if (!now || !now->Modified.isValid()) return false;
    pending_ = *now;
    // A time that went back alone is taken without a read, as the same time is.
    const bool changed =
        now->Modified > lastChange_ || (signature_ && !signature_->SameContent(*now));
    if (!changed) ChangeTaken();
    return changed;
}

void TSkypeDB::ChangeTaken() {
    lastChange_ = pending_.Modified;
    signature_ = pending_;
}

QString TSkypeDB::MessagesUpdate(const SpeakCallback& speak) {
    if (!Changed()) return QString();
    const MessagesReadResult read = skype::MessagesRead(SkypeDBPath, lastTimestamp_);
    if (read.Error.isEmpty()) ChangeTaken();
    return MessagesTake(read.Msgs, speak);
}

SkypeReader* TSkypeDB::Reader() {
    if (!thread_) {
        thread_ = common::MakeOwnedThread(QStringLiteral("SkypeReader"));
        reader_ = new SkypeReader(cancel_);
        reader_->moveToThread(thread_.get());
        connect(thread_.get(), &QThread::finished, reader_, &QObject::deleteLater);
        connect(reader_, &SkypeReader::Done, this, &TSkypeDB::ReaderDone, Qt::QueuedConnection);
        connect(reader_, &SkypeReader::ContactsDone, this, &TSkypeDB::ReaderContactsDone,
                Qt::QueuedConnection);
        thread_->start();
    }
    return reader_;
}

bool TSkypeDB::MessagesPoll() {
    if (reading_ || !Changed()) return false;
    reading_ = true;
    ++jobs_;
    SkypeReader* reader = Reader();
    QMetaObject::invokeMethod(
        reader, [reader, path = SkypeDBPath, since = lastTimestamp_] { reader->Read(path, since); },
        Qt::QueuedConnection);
    return true;
}

void TSkypeDB::ReaderDone(const TSkypeMsgs& msgs, bool ok) {
    reading_ = false;
    --jobs_;
    if (ok) ChangeTaken();
    emit MessagesRead(msgs);
}

void TSkypeDB::SkypeContactsRead() {
    if (!DatabaseExists(SkypeDBPath)) {
        emit ContactsReady(QStringLiteral("SkypeDB: Databese not found.\r\n"));
        return;
    }
    ++jobs_;
    SkypeReader* reader = Reader();
    QMetaObject::invokeMethod(
        reader,
        [reader, path = SkypeDBPath, contacts = SkypeContacts] {
            reader->ReadContacts(path, contacts);
        },
        Qt::QueuedConnection);
}

void TSkypeDB::ReaderContactsDone(const TContacts& contacts, const QString& errors) {
    --jobs_;
    SkypeContacts = contacts;
    emit ContactsReady(errors);
}

QString TSkypeDB::MessagesTake(const TSkypeMsgs& msgs, const SpeakCallback& speak) {
    // Every row read counts as taken, also those that are not spoken, so none comes twice.
    // Rows come in the database's order, not by time: all rows of this read that are new
    // against the state before it are taken, and only then does the newest second move.
    TSkypeMsgs fresh;
    const qint64 since = lastTimestamp_;
    for (const TSkypeMsg& msg : msgs) {
        const bool taken =
            msg.Date < since ||
            (msg.Date == since && (lastSecondWhole_ || takenAtLast_.contains(msg.RowKey)));
        if (!taken) fresh.push_back(msg);
    }
    for (const TSkypeMsg& msg : fresh) {
        if (msg.Date > lastTimestamp_) {
            lastTimestamp_ = msg.Date;
            lastSecondWhole_ = false;
            takenAtLast_.clear();
        }
    }
    for (const TSkypeMsg& msg : fresh) {
        if (msg.Date == lastTimestamp_) takenAtLast_.insert(msg.RowKey);
    }
    if (fresh.empty()) return QString();
    QString spoken;
    const QString display = MessagesFormat(fresh, SkypeContacts, spoken);
    if (!spoken.isEmpty()) {
        speak(dictionary::TransApply(spoken));
    }
    return display;
}

}  // namespace sources::skype
