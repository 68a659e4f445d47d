// The three chat-log filters as an appended block reaches them. The input's first line picks
// the filter and its options: byte 0 the filter (0 stamps, 1 Second Life, 2 pattern), byte 1
// Translate (0-2), byte 2 ReadName (0-1), byte 3 UseDisplayNames ('1'), byte 4 the list
// ('w' whitelist, 'b' blacklist, else none); the rest of the line is the pattern, or the
// listed names separated by TABs. The other lines are the block.
//
// With nothing taught by the block (the dictionary stays empty, so TransApply changes
// nothing), the output is checked against models written here without regular expressions:
// the stamp filter keeps every line without its stamp, the Second Life filter gives one
// "speaker : text" per entry of a speaker the lists let through, and the pattern filter only
// removes text. Always: no muted speaker is spoken, the output is bounded by the input, and a
// block costs bounded time.

#include <QFile>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>

#include "FuzzSupport.h"
#include "app/ChatRules.h"
#include "common/TextUtil.h"
#include "dictionary/Dictionary.h"
#include "sources/textchat/SpeakerLists.h"
#include "sources/textchat/TextChat.h"
#include "speech/SpBase.h"

namespace {

using sources::textchat::SecondLifeLogOptions;
using sources::textchat::SpeakerLists;

constexpr qsizetype kMaxLines = 64;
constexpr auto kBlockTime = std::chrono::seconds(2);

bool Digit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// The first of shapes ('9' a digit) that line starts with: its length, else 0.
qsizetype Shape(const QString& line, std::initializer_list<QString> shapes) {
    for (const QString& shape : shapes) {
        if (line.size() < shape.size()) continue;
        bool fits = true;
        for (qsizetype i = 0; i < shape.size() && fits; ++i) {
            fits = shape.at(i) == u'9' ? Digit(line.at(i)) : line.at(i) == shape.at(i);
        }
        if (fits) return shape.size();
    }
    return 0;
}

// "[YYYY/MM/DD h:mm] " or "[YYYY/MM/DD hh:mm] " at the start: its length, else 0.
qsizetype Stamp(const QString& line) {
    return Shape(line,
                 {QStringLiteral("[9999/99/99 9:99] "), QStringLiteral("[9999/99/99 99:99] ")});
}

// Whether a line starts a Second Life entry: a dated stamp, or one with the time alone.
bool EntryStamp(const QString& line) {
    return Stamp(line) > 0 ||
           Shape(line, {QStringLiteral("[9:99] "), QStringLiteral("[99:99] "),
                        QStringLiteral("[9:99:99] "), QStringLiteral("[99:99:99] ")}) > 0;
}

QString Lower(QString text) {
    for (QChar& c : text) {
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    }
    return text;
}

// The user name an entry is spoken for: "Display (user.name): " when display names are on
// and that form is there, else the text before a colon among the first 64 characters.
QString UserOf(const QString& entry, bool displayNames) {
    const qsizetype bracket = entry.indexOf(u']');
    if (bracket < 0) return {};
    qsizetype from = bracket + 1;
    while (from < entry.size() && entry.at(from).unicode() <= 0x20) ++from;
    const QString s = entry.mid(from);
    if (displayNames) {
        const qsizetype b = s.indexOf(u'(');
        const qsizetype c = s.indexOf(QStringLiteral("): "));
        if (b >= 0 && c > b && b < 30) {
            const QString name = fuzz::Trim(s.mid(b + 1, c - b - 1));
            if (sources::textchat::IsValidUserName(name)) return name;
        }
    }
    const qsizetype c = s.indexOf(u':');
    return c >= 0 && c < 64 ? fuzz::Trim(s.left(c)) : QString();
}

void WriteList(const QString& path, const QStringList& names) {
    QFile file(path);
    fuzz::Require(file.open(QIODevice::WriteOnly), "the list can be written");
    file.write("# MIRUKA WORKS KOEMORI User List Format V 1.0\r\n");
    for (const QString& name : names) file.write(name.toUtf8() + "\r\n");
}

QStringList Lines(const QString& text) {
    return text.isEmpty() ? QStringList() : text.split(QStringLiteral("\r\n"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseScratchProgramFolder();
    // The filters are checked against models of their own; the listener rules, which would
    // change what they give, have a target of their own.
    settings::IdSetup.Listener = {false, listener::UrlReading::Word, false, false, false, false,
                                  false, listener::kCutLengthMax};
    QStringList lines = fuzz::TextOf(data, size).split(u'\n');
    if (lines.size() > kMaxLines) lines.resize(kMaxLines);
    const QString head = lines.takeFirst();
    for (QString& line : lines) {
        if (line.endsWith(u'\r')) line.chop(1);
        line.replace(u'\r', u' ');  // a block's lines hold no line break
    }
    const int kind = head.size() > 0 ? head.at(0).unicode() % 3 : 0;
    SecondLifeLogOptions options;
    options.Translate = head.size() > 1 ? head.at(1).unicode() % 3 : 0;
    options.ReadName = head.size() > 2 ? head.at(2).unicode() % 2 : 0;
    options.UseDisplayNames = head.size() > 3 && head.at(3) == u'1';
    const QChar listKind = head.size() > 4 ? head.at(4) : QChar();
    const QString rest = head.mid(5);

    const QString dictPath = dictionary::TransListFileName();
    QFile::remove(dictPath);
    dictionary::TransLists.clear();
    QFile::remove(sources::textchat::WhiteListFileName());
    QFile::remove(sources::textchat::BlackListFileName());
    const QStringList names = rest.split(u'\t', Qt::SkipEmptyParts);
    if (listKind == u'w') WriteList(sources::textchat::WhiteListFileName(), names);
    if (listKind == u'b') WriteList(sources::textchat::BlackListFileName(), names);
    SpeakerLists lists;
    try {
        lists.UserListLoad(true);
    } catch (const std::exception&) {
        // An invalid UTF-8 list is refused as a whole; the block then runs with no list.
        lists = SpeakerLists();
    }

    qsizetype inputSize = 0;
    for (const QString& line : lines) inputSize += line.size() + 2;

    const auto started = fuzz::ThreadTime();
    QString output;
    bool skipped = false;
    if (kind == 0) {
        output = sources::textchat::TimestampFilter(lines, app::ChatRules()).Text;
    } else if (kind == 1) {
        output = sources::textchat::SLLogFilter(lines, options, lists, app::ChatRules()).Text;
    } else {
        const std::optional<sources::MessageBatch> r =
            sources::textchat::RegExFilter(lines, rest, app::ChatRules());
        skipped = !r;
        if (r) output = r->Text;
    }
    const auto spent = fuzz::ThreadTime() - started;
    fuzz::Require(spent < kBlockTime, "a block costs bounded time", [&] {
        return QString::number(std::chrono::duration<double>(spent).count()) + QStringLiteral(" s");
    });
    // A block that taught a word and forgot it again has an empty dictionary but has still
    // run commands whose replies the models below do not know.
    const bool taught = !dictionary::TransLists.empty() || QFile::exists(dictPath);
    if (taught) {
        // A taught word may rewrite anything, up to the dictionary's growth bound per line.
        fuzz::Require(output.size() <= dictionary::LineLengthLimit(inputSize + 64) * 4,
                      "the output stays within the dictionary's growth bound");
        return 0;
    }
    const QStringList out = Lines(output);

    if (kind == 0) {
        QString expected;
        for (const QString& line : lines) {
            const QString r = line.mid(Stamp(line));
            if (r.isEmpty()) continue;
            if (!expected.isEmpty()) expected += QStringLiteral("\r\n");
            expected += r;
        }
        // The block is one text to the teaching commands: trimmed, or a whole-block command
        // (one that teaches nothing, else the run has ended above) answered with its reply.
        expected = dictionary::TransCommand(expected, {speech::MsgStudied, speech::MsgForgot});
        fuzz::Require(
            output == expected, "the stamp filter keeps each line without its stamp", [&] {
                return fuzz::Escaped(output) + QStringLiteral(" / ") + fuzz::Escaped(expected);
            });
    } else if (kind == 1) {
        // Entries: a stamped line with the unstamped lines after it (and any lines before the
        // first stamp as one entry of their own).
        QStringList entries;
        QString entry;
        for (const QString& line : lines) {
            if (EntryStamp(line)) {
                entries.append(entry);
                entry = line;
            } else {
                entry += line;
            }
        }
        entries.append(entry);
        QStringList expected;
        for (const QString& e : entries) {
            const QString r =
                sources::textchat::SLLogEntry(e, options, lists, app::ChatRules()).Text;
            if (!r.isEmpty()) expected.append(r);
            // The lists keep "first.last"; a name from before a colon is looked up that way.
            const QString user = Lower(UserOf(e, options.UseDisplayNames)).replace(u' ', u'.');
            fuzz::Require(
                r.isEmpty() || !lists.UserMuted(user), "a muted speaker is never spoken",
                [&] { return fuzz::Escaped(e) + QStringLiteral(" -> ") + fuzz::Escaped(r); });
            fuzz::Require(r.isEmpty() || r.contains(QStringLiteral(" : ")),
                          "an entry is spoken as speaker : text");
            // A Forget that forgot nothing (else the run ended above) is answered with its
            // confirmation, which may be longer than the command.
            const QStringList forgot = speech::MsgForgot(QStringLiteral("\x01")).split(u'\x01');
            const QString said = r.mid(r.indexOf(QStringLiteral(" : ")) + 3);
            const qsizetype reply = said.startsWith(forgot.first()) && said.endsWith(forgot.last())
                                        ? forgot.first().size() + forgot.last().size()
                                        : 0;
            fuzz::Require(r.size() <= e.size() + 3 + reply,
                          "an entry grows by the separator (and a Forget reply) at most", [&] {
                              return fuzz::Escaped(e) + QStringLiteral(" -> ") + fuzz::Escaped(r);
                          });
        }
        fuzz::Require(out == expected, "the filter speaks each entry as SLLogEntry does", [&] {
            return fuzz::Escaped(output) + QStringLiteral(" / ") +
                   fuzz::Escaped(expected.join(QStringLiteral("\r\n")));
        });
    } else if (!skipped) {
        fuzz::Require(out.size() <= lines.size(), "the pattern filter adds no line");
        qsizetype longest = 0;
        for (const QString& line : lines) longest = std::max(longest, line.size());
        for (const QString& line : out) {
            fuzz::Require(line.size() <= longest, "the pattern filter only removes text");
        }
    }
    return 0;
}
