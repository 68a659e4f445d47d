#include "sources/skype/SkypeDB.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <vector>

#include "common/HexDigit.h"
#include "common/IniFile.h"
#include "platform/Folders.h"
#include "sources/skype/SkypeCopy.h"
#include "sources/skype/SkypeReader.h"

namespace sources::skype {

namespace {

const QString kIsSpeak = QStringLiteral("IsSpeak");
const QString kCrLf = QStringLiteral("\r\n");
// How far ahead of the clock a row the first look finds may be stamped and still count as
// added after the start: the client stamps whole seconds from the same clock.
constexpr qint64 kClockGrace = 2;
// A row added after the start but stamped more than this before it (and before the clock) is
// history a client brings down after signing in, weeks or years old, not chat: it is passed
// over. A message that was only held up on its way (a contact's connection that dropped for
// a moment, a server that delivered late) carries the stamp of its sending, seconds to a
// minute or two back, and a clock a few minutes off its neighbours' still falls within this.
constexpr qint64 kSyncedHistory = 5 * 60;
// How many keys of the rows taken last are kept: far more than a first look after a
// replacement can meet of them (the rows stamped within the few seconds since the last look).
constexpr size_t kRecentKeys = 256;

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

// The longest reference read: "&#x10FFFF;" or "&#1114111;", the name between "&" and ";" at
// most this long (a leading zero more is not read).
constexpr qsizetype kLongestReferenceName = 9;

// What a decoded reference may not put into a line: C0 and C1 controls other than tab and line
// breaks (an ESC would reach the voice and the window as it is) and the bidirectional
// embeddings, overrides and isolates, which would turn the rest of the shown line around.
bool Unwanted(char32_t code) {
    if (code == u'\t' || code == u'\n' || code == u'\r') return false;
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

// The client stores a body as XML, so what the user typed as "&" or "<" is a character
// reference there. The five named references and the numeric ones are turned back into their
// characters; anything else that starts with "&" stays as it is. A "<" comes back as the
// full-width "＜": every voice strips what looks like markup before it speaks, and a typed
// "<3" must not swallow the rest of the line. One pass: "&amp;lt;" is "&lt;". The ";" is
// looked for only as far as the longest reference reaches, so a body of many "&" costs one
// pass.
QString ReferencesDecoded(const QString& text, qsizetype* examined) {
    qsizetype looked = 0;
    QString result;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype amp = text.indexOf(u'&', pos);
        looked += (amp < 0 ? text.size() : amp + 1) - pos;
        if (amp < 0) break;
        if (result.isNull()) result.reserve(text.size());
        result += QStringView(text).mid(pos, amp - pos);
        pos = amp;
        const QStringView window = QStringView(text).mid(amp + 1, kLongestReferenceName + 1);
        qsizetype length = -1;
        for (qsizetype i = 0; i < window.size() && length < 0; ++i) {
            ++looked;
            if (window[i] == u';') length = i;
        }
        if (length < 0) {
            result += u'&';
            ++pos;
            continue;
        }
        const QStringView name = window.left(length);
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
        pos = amp + 1 + length + 1;
        if (Unwanted(code)) continue;
        const char32_t one[] = {code};
        result += QString::fromUcs4(one, 1);
    }
    if (examined) *examined += looked;
    // Without a reference the text is the same string, shared rather than copied.
    if (pos == 0) return text;
    result += QStringView(text).mid(pos);
    return result;
}

namespace {

// The value of attribute name in the first start tag "<tag" of xml from pos on, as written
// (references not decoded); empty when there is none. Looks no further than that tag's end,
// so a body full of unfinished tags costs one pass.
QString Attribute(const QString& xml, const QString& tag, const QString& name, qsizetype pos = 0) {
    const QString opening = u'<' + tag;
    qsizetype start = xml.indexOf(opening, pos);
    // The whole name: "<chunk" is not "<chunks".
    while (start >= 0 && start + opening.size() < xml.size() &&
           xml[start + opening.size()].isLetterOrNumber()) {
        start = xml.indexOf(opening, start + 1);
    }
    if (start < 0) return QString();
    const qsizetype end = xml.indexOf(u'>', start);
    const QStringView inside =
        QStringView(xml).mid(start + 1 + tag.size(), end < 0 ? -1 : end - start - 1 - tag.size());
    const QString key = name + QStringLiteral("=\"");
    for (qsizetype at = inside.indexOf(key); at >= 0; at = inside.indexOf(key, at + 1)) {
        // The whole name: " v=" is not "xv=".
        if (at == 0 || !inside[at - 1].isSpace()) continue;
        const qsizetype value = at + key.size();
        const qsizetype close = inside.indexOf(u'"', value);
        if (close < 0) return QString();
        return inside.mid(value, close - value).toString();
    }
    return QString();
}

// The text of an SMS body (<sms alt="…">…<body><chunk id="0">…</chunk>…</body>…</sms>), still
// with its references: the alt attribute, else the chunks in the order of their ids. Its
// other elements (status, targets, price, time stamps) are digits nobody wants to hear.
QString SmsText(const QString& body) {
    const QString alt = Attribute(body, QStringLiteral("sms"), QStringLiteral("alt"));
    if (!alt.trimmed().isEmpty()) return alt;
    const QString open = QStringLiteral("<chunk");
    const QString close = QStringLiteral("</chunk>");
    std::vector<std::pair<qint64, QString>> chunks;
    for (qsizetype at = body.indexOf(open); at >= 0; at = body.indexOf(open, at)) {
        const qsizetype textStart = body.indexOf(u'>', at);
        if (textStart < 0) break;
        const qsizetype textEnd = body.indexOf(close, textStart);
        if (textEnd < 0) break;
        bool numbered = false;
        const qint64 id = Attribute(body, QStringLiteral("chunk"), QStringLiteral("id"), at)
                              .toLongLong(&numbered);
        chunks.emplace_back(numbered ? id : qint64(chunks.size()),
                            body.mid(textStart + 1, textEnd - textStart - 1));
        at = textEnd + close.size();
    }
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QString text;
    for (const auto& part : chunks) text += part.second;
    return text;
}

// A shared picture or file (<URIObject type="Picture.1" uri="…">a fallback text with a long
// link<OriginalName v="name.png"/>…</URIObject>) as a word and its original name, in the
// speech language: "Picture: name.png" / "画像: name.png".
QString SharedObjectText(const QString& body, bool japanese) {
    const bool picture = Attribute(body, QStringLiteral("URIObject"), QStringLiteral("type"))
                             .startsWith(QStringLiteral("Picture"));
    QString word;
    if (japanese) {
        word = picture ? QStringLiteral("画像") : QStringLiteral("ファイル");
    } else {
        word = picture ? QStringLiteral("Picture") : QStringLiteral("File");
    }
    QString name = Attribute(body, QStringLiteral("OriginalName"), QStringLiteral("v"));
    if (name.trimmed().isEmpty()) {
        name = Attribute(body, QStringLiteral("meta"), QStringLiteral("originalName"));
    }
    if (name.trimmed().isEmpty()) return word;
    return word + QStringLiteral(": ") + name;
}

// The part of a body worth reading, still as XML: most bodies are read whole.
QString ReadablePart(const QString& body, bool japanese) {
    if (QStringView(body).trimmed().startsWith(QStringLiteral("<sms"))) return SmsText(body);
    if (body.contains(QStringLiteral("<URIObject"))) return SharedObjectText(body, japanese);
    return body;
}

}  // namespace

QString TagStrip(const QString& text) {
    QString joined = text;
    joined.remove(QStringLiteral("\r\n"));
    // A tag runs from a "<" to the nearest ">" after it, whatever lies between: line breaks,
    // and the broken surrogates a chat can hold, which a pattern's "." would refuse. Once a
    // "<" has no ">" after it, no later one has either. One pass, however many "<" there are.
    QString result;
    result.reserve(joined.size());
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = joined.indexOf(u'<', pos);
        const qsizetype close = open < 0 ? -1 : joined.indexOf(u'>', open + 1);
        if (close < 0) break;
        result += QStringView(joined).mid(pos, open - pos);
        pos = close + 1;
    }
    result += QStringView(joined).mid(pos);
    return result;
}

QString MessagesFormat(const TSkypeMsgs& msgs, const TContacts& contacts, const TextRules& rules,
                       MessageBatch& spoken) {
    spoken = {};
    QString display;
    // The first contact of a name decides, as a search from the top would.
    QHash<QString, const TContact*> byName;
    byName.reserve(static_cast<qsizetype>(contacts.size()));
    for (const TContact& contact : contacts) {
        if (!byName.contains(contact.SName)) byName.insert(contact.SName, &contact);
    }

    for (const TSkypeMsg& msg : msgs) {
        if (msg.Body.isEmpty()) continue;
        // Without a display name the listener still hears who spoke: the name the row gives
        // (the account's own rows often have no contact), else the Skype name.
        QString speaker = msg.Name.isEmpty() ? msg.Author : msg.Name;
        bool speak = true;
        if (const TContact* contact = byName.value(msg.Author)) {
            if (!contact->DName.isEmpty()) speaker = contact->DName;
            speak = contact->isSpeak;
        }
        // A file transfer or a call event has nothing to read.
        if (!speak || msg.Body.contains(QStringLiteral("<files alt=\"")) ||
            msg.Body.contains(QStringLiteral("<partlist"))) {
            continue;
        }
        const QString readable = ReadablePart(msg.Body, rules.Japanese);
        if (readable.isEmpty()) continue;
        const QString commanded = rules.Command(ReferencesDecoded(TagStrip(readable)));
        const QString text = Listened(rules, commanded, msg.Author);
        // A message the listener rules leave nothing of (an emoji without a name) is not
        // read as its speaker's name alone.
        if (text.isEmpty() && !commanded.isEmpty()) continue;
        const QString line = rules.Apply(speaker + QStringLiteral(": ") + text);
        // Every shown line carries the prompt, so a message with line breaks cannot show a
        // line that looks like the start of someone else's message.
        QString shown = line;
        shown.replace(kCrLf, QStringLiteral("\n")).replace(u'\r', u'\n');
        for (const QString& part : shown.split(u'\n')) {
            display += QStringLiteral("skype> ") + part + kCrLf;
        }
        if (!spoken.Text.isEmpty()) spoken.Text += kCrLf;
        spoken.Text += line;
        Message message;
        message.Source = SourceKind::Skype;
        message.SpeakerId = msg.Author;
        message.SpeakerName = speaker;
        message.Text = text;
        message.Spoken = line;
        message.Time = QDateTime::fromSecsSinceEpoch(msg.Date, Qt::UTC);
        spoken.Lines.push_back(std::move(message));
    }
    return display;
}

TSkypeDB::TSkypeDB(QObject* parent)
    : QObject(parent),
      lastChange_(platform::Now()),
      startSecond_(platform::Now().toSecsSinceEpoch()),
      lookAfter_(startSecond_),
      lastLookSecond_(startSecond_),
      cancel_(std::make_shared<std::atomic<bool>>(false)) {
    qRegisterMetaType<TSkypeMsgs>();
    qRegisterMetaType<MessagesReadResult>();
    qRegisterMetaType<TContacts>();
}

TSkypeDB::~TSkypeDB() {
    if (!reader_) return;
    cancel_->store(true);
    // A backup step cannot be interrupted: a copy under way finishes on its own, holding the
    // cancel flag it shares with this object.
    if (jobs_ > 0) reader_->LetFinish();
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
    skype::ContactFlagsSave(SkypeContacts);
}

void ContactFlagsSave(const TContacts& contacts) {
    // One save for all contacts: a long contact list would otherwise rewrite the file once each.
    common::IniFile& ini = ContactFlagsFile();
    try {
        ini.BeginUpdate();
        for (const TContact& contact : contacts) {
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
    if (!changed) ChangeTaken(pending_, platform::Now().toSecsSinceEpoch());
    return changed;
}

void TSkypeDB::ChangeTaken(const std::optional<ChangeSignature>& signature, qint64 second) {
    if (!signature) return;
    lastChange_ = signature->Modified;
    signature_ = signature;
    lastLookSecond_ = second;
}

void TSkypeDB::FollowPath() {
    if (SkypeDBPath == lookedPath_) return;
    // Another file's ids say nothing about this one.
    lookedPath_ = SkypeDBPath;
    ++generation_;
    started_ = false;
    firstLookQueued_ = false;
    lookAfter_ = startSecond_;
    highestId_.reset();
    early_.clear();
}

void TSkypeDB::MessagesStart() {
    ++generation_;
    startSecond_ = platform::Now().toSecsSinceEpoch();
    lookAfter_ = startSecond_;
    lastLookSecond_ = startSecond_;
    started_ = false;
    firstLookQueued_ = false;
    // Added after the last start, but before this one.
    early_.clear();
    if (!DatabaseExists(SkypeDBPath)) return;
    FollowPath();
    QueueFirstLook();
}

MessagesQuery TSkypeDB::FirstLookQuery() const {
    return {std::nullopt, lookAfter_, highestId_};
}

MessagesQuery TSkypeDB::ChangeQuery() const {
    return {highestId_, 0, highestId_};
}

void TSkypeDB::QueueFirstLook() {
    firstLookQueued_ = true;
    Queue({true, generation_, look_.Take(SkypeDBPath), platform::Now().toSecsSinceEpoch()},
          FirstLookQuery());
}

void TSkypeDB::Queue(const ReadJob& job, const MessagesQuery& query) {
    ++jobs_;
    queued_.push_back(job);
    SkypeReader* reader = Reader();
    QMetaObject::invokeMethod(
        reader, [reader, path = SkypeDBPath, query] { reader->Read(path, query); },
        Qt::QueuedConnection);
}

bool TSkypeDB::SameDatabase(const MessagesReadResult& read) const {
    return highestId_ && read.File == file_ && read.AnchorKey == anchorKey_;
}

void TSkypeDB::Remember(const QByteArray& key) {
    if (key.isEmpty() || recentKeySet_.contains(key)) return;
    recentKeys_.push_back(key);
    recentKeySet_.insert(key);
    if (recentKeys_.size() > kRecentKeys) {
        recentKeySet_.remove(recentKeys_.front());
        recentKeys_.pop_front();
    }
}

void TSkypeDB::TakeFirstLook(const MessagesReadResult& read, const ReadJob& job) {
    // A start or another file since: the look that belongs to it follows.
    if (job.Generation != generation_) return;
    firstLookQueued_ = false;
    // A failed look is taken again at the next poll.
    if (!read.Error.isEmpty() || !read.MaxId || !read.Identified) return;
    // Rows stamped after the start and not ahead of the clock came after it; a row stamped
    // far ahead (a client's clock that ran ahead, a centuries-off SMS) was there before.
    const qint64 latest = platform::Now().toSecsSinceEpoch() + kClockGrace;
    const bool same = SameDatabase(read);
    for (const TSkypeMsg& msg : read.Msgs) {
        const bool taken = (same && msg.Id <= *highestId_) || recentKeySet_.contains(msg.Key);
        if (!taken && msg.Date > lookAfter_ && msg.Date <= latest) early_.push_back(msg);
    }
    highestId_ = read.MaxId;
    anchorKey_ = read.TopKey;
    file_ = read.File;
    started_ = true;
    ChangeTaken(job.Signature, job.Second);
}

TSkypeMsgs TSkypeDB::TakeRead(const MessagesReadResult& read, const ReadJob& job) {
    // Nothing is known of a read that failed before it knew its file: the change stays
    // unconsumed and the next poll reads again.
    if (!read.Identified) return {};
    // A read queued before a start or a change of file: the rows go by their ids alone, as
    // the first look that follows it decides the rest.
    const bool current = job.Generation == generation_ && started_;
    if (current && !SameDatabase(read)) {
        // Another database in place of the one read (a restore, another account's file),
        // or the one read without its newest rows: the ids above the last one taken say
        // nothing of what is new. A first look as at a start, counted from the last time
        // the file was seen as the one read.
        started_ = false;
        lookAfter_ = lastLookSecond_ - 1;
        return {};
    }
    if (read.Error.isEmpty()) ChangeTaken(job.Signature, job.Second);
    return read.Msgs;
}

QString TSkypeDB::MessagesUpdate(const TextRules& rules, const BatchSpeaker& speak) {
    if (!DatabaseExists(SkypeDBPath)) return QString();
    FollowPath();
    const auto firstLook = [this] {
        const ReadJob job{true, generation_, look_.Take(SkypeDBPath),
                          platform::Now().toSecsSinceEpoch()};
        TakeFirstLook(skype::MessagesRead(SkypeDBPath, FirstLookQuery()), job);
        return started_;
    };
    if (!started_ && !firstLook()) return QString();
    if (!Changed() && early_.empty()) return QString();
    const ReadJob job{false, generation_, pending_, platform::Now().toSecsSinceEpoch()};
    const TSkypeMsgs msgs = TakeRead(skype::MessagesRead(SkypeDBPath, ChangeQuery()), job);
    if (!started_) firstLook();
    return MessagesTake(msgs, rules, speak);
}

SkypeReader* TSkypeDB::Reader() {
    if (!reader_) {
        reader_ = std::make_unique<common::OwnedWorker<SkypeReader>>(
            QStringLiteral("SkypeReader"), std::make_unique<SkypeReader>(cancel_));
        connect(reader_->get(), &SkypeReader::Done, this, &TSkypeDB::ReaderDone,
                Qt::QueuedConnection);
        connect(reader_->get(), &SkypeReader::ContactsDone, this, &TSkypeDB::ReaderContactsDone,
                Qt::QueuedConnection);
    }
    return reader_->get();
}

bool TSkypeDB::MessagesPoll() {
    if (reading_ || firstLookQueued_ || !DatabaseExists(SkypeDBPath)) return false;
    FollowPath();
    if (!started_) {
        QueueFirstLook();
        return false;
    }
    if (!Changed() && early_.empty()) return false;
    reading_ = true;
    Queue({false, generation_, pending_, platform::Now().toSecsSinceEpoch()}, ChangeQuery());
    return true;
}

void TSkypeDB::ReaderDone(const MessagesReadResult& read) {
    --jobs_;
    const ReadJob job = queued_.front();
    queued_.pop_front();
    if (job.FirstLook) {
        TakeFirstLook(read, job);
        return;
    }
    reading_ = false;
    const TSkypeMsgs msgs = TakeRead(read, job);
    // A replaced file's own first look goes at once; the polls wait for it.
    if (!started_ && !firstLookQueued_ && DatabaseExists(SkypeDBPath)) QueueFirstLook();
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
            reader->ReadContacts(0, path, contacts);
        },
        Qt::QueuedConnection);
}

void TSkypeDB::ContactsOf(const QString& path, ContactsCallback done) {
    if (!DatabaseExists(path)) {
        done({}, QStringLiteral("SkypeDB: Databese not found.\r\n"));
        return;
    }
    const quint64 request = ++lastRequest_;
    contactRequests_.insert(request, std::move(done));
    ++jobs_;
    SkypeReader* reader = Reader();
    QMetaObject::invokeMethod(
        reader, [reader, request, path] { reader->ReadContacts(request, path, {}); },
        Qt::QueuedConnection);
}

void TSkypeDB::ReaderContactsDone(quint64 request, const TContacts& contacts,
                                  const QString& errors) {
    --jobs_;
    if (request == 0) {
        SkypeContacts = contacts;
        emit ContactsReady(errors);
        return;
    }
    const ContactsCallback done = contactRequests_.take(request);
    if (done) done(contacts, errors);
}

QString TSkypeDB::MessagesTake(const TSkypeMsgs& msgs, const TextRules& rules,
                               const BatchSpeaker& speak) {
    // Every row read counts as taken, also those that are not spoken, so none comes twice.
    // A read of a file since replaced (no highest id yet) has nothing of this one.
    TSkypeMsgs fresh = std::move(early_);
    early_.clear();
    for (const TSkypeMsg& msg : fresh) Remember(msg.Key);
    // Only a row stamped before both the start and the clock is history: with the clock
    // stepped back after the start, the chat's new rows carry stamps from before it too.
    const qint64 history =
        std::min(startSecond_, platform::Now().toSecsSinceEpoch()) - kSyncedHistory;
    int synced = 0;
    for (const TSkypeMsg& msg : msgs) {
        if (!highestId_ || msg.Id <= *highestId_) continue;
        highestId_ = msg.Id;
        anchorKey_ = msg.Key;
        Remember(msg.Key);
        if (msg.Date < history) {
            // Call and membership rows have no body: they are no messages to count.
            if (!msg.Body.isEmpty()) ++synced;
            continue;
        }
        fresh.push_back(msg);
    }
    MessageBatch spoken;
    QString display =
        fresh.empty() ? QString() : MessagesFormat(fresh, SkypeContacts, rules, spoken);
    if (synced > 0) {
        display += QStringLiteral("skype> %1 older %2 synced; not read\r\n")
                       .arg(synced)
                       .arg(synced == 1 ? QStringLiteral("message") : QStringLiteral("messages"));
    }
    if (!spoken.Text.isEmpty()) {
        // The joined text goes through the dictionary once more, as a whole.
        spoken.Text = rules.Apply(spoken.Text);
        spoken.ApplyToJoined = true;
        speak(spoken);
    }
    return display;
}

}  // namespace sources::skype
