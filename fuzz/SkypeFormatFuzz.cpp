// The formatting of message rows read from the Skype database. Input lines: "c SNAME TAB DNAME
// TAB FLAG" is a contact (FLAG "0": not spoken), "m AUTHOR TAB BODY" a message row, "n AUTHOR
// TAB NAME TAB BODY" a row that names its author, with \n, \r, \t and \\ escapes in the body.
//
// Properties: the rows make one utterance; every displayed line starts with "skype> ", one per
// row spoken; a row of a contact whose first entry is not spoken, an empty row and a row
// with a file-transfer or call marker are never spoken; with nothing taught, each spoken line
// but an SMS's or a shared file's is the speaker's display name (else the row's name, else the
// Skype name), ": ", and the body without its tags, its character references read once ("<"
// as "＜"), those that stand for controls (but tab and line breaks) and direction marks left
// out.

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "app/ChatRules.h"
#include "common/TextUtil.h"
#include "dictionary/Dictionary.h"
#include "dictionary/TeachingCommand.h"
#include "sources/skype/SkypeDB.h"

namespace {

using sources::skype::TContact;
using sources::skype::TContacts;
using sources::skype::TSkypeMsg;
using sources::skype::TSkypeMsgs;

constexpr qsizetype kMaxLines = 64;

bool Skipped(const QString& body) {
    return body.isEmpty() || body.contains(QStringLiteral("<files alt=\"")) ||
           body.contains(QStringLiteral("<partlist"));
}

// The references as a pattern sees them, apart from the product's scan.
QString Decoded(const QString& text) {
    static const QRegularExpression reference(
        QStringLiteral("&(amp|lt|gt|quot|apos|#[0-9]{1,8}|#[xX][0-9A-Fa-f]{1,7});"));
    // The pattern needs valid UTF-16; a reference is ASCII, so a lone surrogate can stand in
    // as U+FFFD for the search without moving anything.
    QString searched = text;
    for (qsizetype i = 0; i < searched.size(); ++i) {
        const QChar c = searched.at(i);
        if (c.isHighSurrogate() && i + 1 < searched.size() && searched.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            searched[i] = QChar(0xFFFD);
        }
    }
    QString result;
    qsizetype pos = 0;
    for (auto it = reference.globalMatch(searched); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1);
        uint code = 0;
        if (name == u"amp")
            code = '&';
        else if (name == u"lt")
            code = '<';
        else if (name == u"gt")
            code = '>';
        else if (name == u"quot")
            code = '"';
        else if (name == u"apos")
            code = '\'';
        else if (name.startsWith(QStringLiteral("#x")) || name.startsWith(QStringLiteral("#X")))
            code = name.mid(2).toUInt(nullptr, 16);
        else
            code = name.mid(1).toUInt(nullptr, 10);
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) continue;
        if (code == '<') code = 0xFF1C;
        result += QStringView(text).mid(pos, m.capturedStart() - pos);
        pos = m.capturedEnd();
        const bool control = (code < 0x20 && code != '\t' && code != '\n' && code != '\r') ||
                             (code >= 0x7F && code <= 0x9F);
        const bool direction =
            (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
        if (control || direction) continue;
        const char32_t one[] = {static_cast<char32_t>(code)};
        result += QString::fromUcs4(one, 1);
    }
    result += QStringView(text).mid(pos);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseScratchProgramFolder();
    // The filters are checked against models of their own; the listener rules, which would
    // change what they give, have a target of their own.
    settings::IdSetup.Listener = {false, listener::UrlReading::Word, false, false, false, false,
                                  false, listener::kCutLengthMax};
    QFile::remove(dictionary::TransListFileName());
    dictionary::TransLists.clear();

    QStringList lines = fuzz::TextOf(data, size).split(u'\n');
    if (lines.size() > kMaxLines) lines.resize(kMaxLines);
    TContacts contacts;
    TSkypeMsgs msgs;
    for (const QString& line : lines) {
        const QStringList f = line.mid(2).split(u'\t');
        if (line.startsWith(QStringLiteral("c "))) {
            contacts.push_back({f.value(0), f.value(1), f.value(2) != u"0"});
        } else if (line.startsWith(QStringLiteral("m "))) {
            msgs.push_back({f.value(0), fuzz::Unescaped(f.mid(1).join(u'\t')), 0, 0, {}});
        } else if (line.startsWith(QStringLiteral("n "))) {
            msgs.push_back({f.value(0), fuzz::Unescaped(f.mid(2).join(u'\t')), 0, 0, f.value(1)});
        }
    }

    sources::MessageBatch batch;
    const QString display = sources::skype::MessagesFormat(msgs, contacts, app::ChatRules(), batch);
    const QString& spoken = batch.Text;

    // The expected rows: who speaks them, and the body as read.
    QStringList expected;
    for (const TSkypeMsg& msg : msgs) {
        const TContact* contact = nullptr;
        for (const TContact& c : contacts) {
            if (c.SName == msg.Author) {
                contact = &c;
                break;
            }
        }
        if (Skipped(msg.Body) || (contact && !contact->isSpeak)) continue;
        // An SMS or a shared file reads only a part of its markup.
        if (QStringView(msg.Body).trimmed().startsWith(QStringLiteral("<sms")) ||
            msg.Body.contains(QStringLiteral("<URIObject"))) {
            return 0;
        }
        const QString speaker = contact && !contact->DName.isEmpty() ? contact->DName
                                : !msg.Name.isEmpty()                ? msg.Name
                                                                     : msg.Author;
        const QString body = common::Trim(Decoded(sources::skype::TagStrip(msg.Body)));
        // A command the references spelt out is carried out and confirmed instead.
        if (dictionary::ParseTeachingCommand(body).kind != dictionary::TeachingCommand::Kind::None)
            return 0;
        expected.append(speaker + QStringLiteral(": ") + body);
    }

    fuzz::Require(display.isEmpty() == spoken.isEmpty(), "shown exactly when spoken");
    fuzz::Require(display.isEmpty() || display.endsWith(QStringLiteral("\r\n")),
                  "the display ends its last line");
    // The window breaks lines at CR LF, at a lone CR and at a lone LF alike.
    QString broken = display.chopped(display.isEmpty() ? 0 : 2);
    broken.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QStringList shown = display.isEmpty() ? QStringList() : broken.split(u'\n');
    for (const QString& line : shown) {
        fuzz::Require(line.startsWith(QStringLiteral("skype> ")),
                      "every displayed line starts with the prompt",
                      [&] { return fuzz::Escaped(display); });
    }
    if (!dictionary::TransLists.empty()) return 0;  // a taught word rewrites the rest
    fuzz::Require(spoken == expected.join(QStringLiteral("\r\n")),
                  "the rows speak as one utterance, muted contacts and markers left out", [&] {
                      return fuzz::Escaped(spoken) + QStringLiteral(" / ") +
                             fuzz::Escaped(expected.join(QStringLiteral("\r\n")));
                  });
    qsizetype lineCount = 0;
    for (const QString& e : expected) {
        lineCount += 1 + e.count(u'\n') + e.count(u'\r') - e.count(QStringLiteral("\r\n"));
    }
    fuzz::Require(shown.size() == lineCount, "each row spoken shows its lines, and no more");
    return 0;
}
