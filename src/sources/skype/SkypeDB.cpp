#include "sources/skype/SkypeDB.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include "common/HexDigit.h"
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

namespace {

// SkypeContact.ini as last parsed. A big contact list is looked up in it at every account
// choice in the settings dialog: it is parsed again only when the file changes (or the
// program folder does). Used from the window's thread only.
std::unique_ptr<common::IniFile>& ContactFlagsSlot() {
    static std::unique_ptr<common::IniFile> file;
    return file;
}

common::IniFile& ContactFlagsFile() {
    std::unique_ptr<common::IniFile>& file = ContactFlagsSlot();
    const QString name = ContactFlagsFileName();
    if (!file || file->FileName() != name) file = std::make_unique<common::IniFile>(name);
    return *file;
}

}  // namespace

void ContactFlagsLoad(TContacts& contacts) {
    common::IniFile& ini = ContactFlagsFile();
    // Inside an update the file is looked at once for the whole list, not once per contact.
    ini.BeginUpdate();
    for (TContact& contact : contacts) {
        contact.isSpeak = ini.ReadBool(kIsSpeak, contact.SName, true);
    }
    ini.EndUpdate();  // nothing was written, so nothing is saved
}

namespace {

// The client stores a body as XML, so what the user typed as "&" or "<" is a character
// reference there. The five named references and the numeric ones are turned back into their
// characters; anything else that starts with "&" stays as it is. A "<" comes back as the
// full-width "＜": every voice strips what looks like markup before it speaks, and a typed
// "<3" must not swallow the rest of the line. One pass: "&amp;lt;" is "&lt;".
QString ReferencesDecoded(const QString& text) {
    if (!text.contains(u'&')) return text;
    QString result;
    result.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype amp = text.indexOf(u'&', pos);
        if (amp < 0) break;
        result += QStringView(text).mid(pos, amp - pos);
        pos = amp;
        // The longest reference: "&#x10FFFF;" or "&#1114111;".
        const qsizetype semicolon = text.indexOf(u';', amp + 1);
        if (semicolon < 0 || semicolon - amp > 10) {
            result += u'&';
            ++pos;
            continue;
        }
        const QStringView name = QStringView(text).mid(amp + 1, semicolon - amp - 1);
        char32_t code = 0;
        if (name == u"amp") {
            code = u'&';
        } else if (name == u"lt") {
            code = U'＜';
        } else if (name == u"gt") {
            code = u'>';
        } else if (name == u"quot") {
            code = u'"';
        } else if (name == u"apos") {
            code = u'\'';
        } else if (name.size() >= 2 && name[0] == u'#') {
            const bool hex = name[1] == u'x' || name[1] == u'X';
            const QStringView digits = name.mid(hex ? 2 : 1);
            // Digits only: no sign, no blank, nothing a number parser would let through.
            bool ok = !digits.isEmpty();
            for (const QChar c : digits) {
                const int digit = common::HexDigitValue(c.unicode());
                ok = ok && digit >= 0 && (hex || digit < 10);
            }
            const qulonglong value = ok ? digits.toULongLong(&ok, hex ? 16 : 10) : 0;
            if (ok && value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
                code = value == u'<' ? U'＜' : static_cast<char32_t>(value);
            }
        }
        if (code == 0) {
            result += u'&';
            ++pos;
            continue;
        }
        const char32_t one[] = {code};
        result += QString::fromUcs4(one, 1);
        pos = semicolon + 1;
    }
    result += QStringView(text).mid(pos);
    return result;
}

}  // namespace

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
            // Without a display name the listener still hears who spoke.
            if (!contact->DName.isEmpty()) speaker = contact->DName;
            speak = contact->isSpeak;
        }
        // A file transfer or a call event has nothing to read.
        if (!speak || msg.Body.contains(QStringLiteral("<files alt=\"")) ||
            msg.Body.contains(QStringLiteral("<partlist"))) {
            continue;
        }
        const QString text = dictionary::TransCommand(ReferencesDecoded(speech::TagStrip(msg.Body)),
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
    common::IniFile& ini = ContactFlagsFile();
    try {
        ini.BeginUpdate();
        for (const TContact& contact : SkypeContacts) {
            ini.WriteBool(kIsSpeak, contact.SName, contact.isSpeak);
        }
        ini.EndUpdate();
    } catch (...) {
        // What could not be written must not be read back as stored: the file is parsed anew.
        ContactFlagsSlot().reset();
        throw;
    }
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
