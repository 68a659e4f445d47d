// The reading dictionary as a chat and a Dictionary.txt feed it: the file is loaded, then each
// chat line goes through TransCommand and TransApply, as every source sends it. The product is
// checked against models written independently here: the file format, the teaching commands
// (parsed without regular expressions) and a dictionary that compiles every word afresh for
// every line, without caches or the text index.
//
// The input is the file's bytes, a form feed (0x0C), then the chat lines, one per LF; without
// a form feed there is no file and the whole input is chat. In chat, "{{N*text}}" stands for
// text repeated N times, so that long hostile lines fit in a small input.

#include <QFile>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "common/Regex.h"
#include "dictionary/Dictionary.h"
#include "speech/SpBase.h"

namespace {

using dictionary::TTransList;
using dictionary::TTransLists;

const QString kHeader = QStringLiteral("# MIRUKA WORKS KOEMORI Dictionary Format V 1.0");

// The product's promises for one line: it may grow to this many code units...
qsizetype GrowthLimit(qsizetype length) {
    return std::max<qsizetype>(65536, 4 * length);
}
// ...and it costs about 5 ms; this bound leaves room for the sanitizers and a busy machine.
constexpr auto kLineTime = std::chrono::milliseconds(100);
// The match limit each word's search runs under.
constexpr uint32_t kWordMatchLimit = 15000;
constexpr qsizetype kMaxExpanded = 200000;
constexpr qsizetype kMaxLines = 16;

bool IsNewline(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 ||
           u == 0x2029;
}

// What "." matches: no line break and no code unit that is not valid UTF-16.
bool AllDots(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (IsNewline(c)) return false;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            return false;
        }
    }
    return true;
}

// The part between a keyword's opening and closing bracket, when the whole text is
// keyword, bracket, part, bracket (a final line break may follow, as "$" allows).
bool CommandBody(const QString& text, std::initializer_list<const char16_t*> keywords,
                 QString* body) {
    QStringView rest;
    for (const char16_t* keyword : keywords) {
        const QString k = QString::fromUtf16(keyword);
        if (text.startsWith(k)) rest = QStringView(text).mid(k.size());
    }
    if (rest.isEmpty() || (rest.front() != u'(' && rest.front() != u'（')) return false;
    rest = rest.mid(1);
    if (!rest.isEmpty() && IsNewline(rest.back())) rest.chop(1);
    if (rest.isEmpty() || (rest.back() != u')' && rest.back() != u'）')) return false;
    rest.chop(1);
    if (!AllDots(rest)) return false;
    *body = rest.toString();
    return true;
}

// The teaching commands, as the chat sees them; updates the model dictionary and returns the
// text to speak.
QString CommandModel(const QString& text, TTransLists& model) {
    const QString trimmed = fuzz::Trim(text);
    QString body;
    if (CommandBody(trimmed, {u"教育", u"Study", u"study"}, &body)) {
        const qsizetype eq = std::max(body.lastIndexOf(u'='), body.lastIndexOf(u'＝'));
        if (eq >= 0) {
            const QString word = fuzz::Trim(body.left(eq));
            const QString reading = fuzz::Trim(body.mid(eq + 1));
            const auto it = std::find_if(model.begin(), model.end(),
                                         [&](const TTransList& e) { return e.src == word; });
            if (it != model.end()) model.erase(it);
            model.push_back({word, reading.isEmpty() ? QStringLiteral("-") : reading});
            return speech::MsgStudied(word, reading);
        }
    }
    if (CommandBody(trimmed, {u"忘却", u"Forget", u"forget"}, &body)) {
        const QString word = fuzz::Trim(body);
        const auto it = std::find_if(model.begin(), model.end(),
                                     [&](const TTransList& e) { return e.src == word; });
        if (it != model.end()) model.erase(it);
        return speech::MsgForgot(word);
    }
    return trimmed;
}

QStringList SplitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'\r' && text.at(i) != u'\n') continue;
        lines.append(text.mid(start, i - start));
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.append(text.mid(start));
    return lines;
}

void AddLine(const QString& line, TTransLists& entries) {
    const qsizetype tab = line.indexOf(u'\t');
    if (tab < 1) return;
    const QString reading = line.mid(tab + 1);
    entries.push_back({line.left(tab), reading.isEmpty() ? QStringLiteral("-") : reading});
}

// Dictionary.txt as it loads into an empty dictionary.
TTransLists LoadModel(QByteArray bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    // One mark is skipped, and a second one right after it is tolerated; a third belongs to
    // the first line.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return {};
    const QStringList lines = SplitLines(text);
    TTransLists entries;
    if (lines.size() < 2 || lines.front() != kHeader) return entries;
    for (qsizetype i = 1; i < lines.size(); ++i) AddLine(lines.at(i), entries);
    return entries;
}

// The dictionary after a save and the next start.
TTransLists ReloadModel(const TTransLists& saved) {
    TTransLists entries;
    for (const TTransList& e : saved) AddLine(e.src + u'\t' + e.dst, entries);
    return entries;
}

// Every word compiled afresh, applied in order. A word that does not compile or whose search
// gives up leaves the line as it is, and so does one whose result would pass the growth limit.
// False when the comparison would not be fair: a search gave up, or the line came near the
// product's work budget, which then leaves later words unapplied. The product also charges a
// few units per code unit of the line for every word that applied; lines where that could
// matter are not compared either.
bool ApplyModel(const TTransLists& entries, const QString& text, QString* result) {
    constexpr int64_t kFairShare = dictionary::kLineWorkBudget / 4;
    common::WorkBudget budget(kFairShare);
    const qsizetype limit = GrowthLimit(text.size());
    QString current = text;
    QString replaced;
    for (const TTransList& e : entries) {
        if (int64_t(current.size()) * 4 * int64_t(entries.size() + 1) > kFairShare) return false;
        // Compiled as the product compiles words, so that the match limit gives up on the same
        // searches.
        const auto regex = common::Regex::Compile(e.src, common::Regex::Metered);
        if (!regex) continue;
        regex->SetMatchLimit(kWordMatchLimit);
        // TooLong: the result would pass the limit, and the line stays as it is.
        const auto outcome = regex->ReplaceAll(current, e.dst, &replaced, &budget, limit);
        if (outcome == common::Regex::Outcome::Failed) return false;
        if (outcome == common::Regex::Outcome::Match) current.swap(replaced);
    }
    *result = current;
    return true;
}

// The chat part with its "{{N*text}}" repeats written out.
QString Expanded(const QString& chat) {
    QString out;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = chat.indexOf(QStringLiteral("{{"), pos);
        const qsizetype star = open < 0 ? -1 : chat.indexOf(u'*', open + 2);
        const qsizetype close = star < 0 ? -1 : chat.indexOf(QStringLiteral("}}"), star + 1);
        bool ok = false;
        const int count =
            close < 0 || star - open - 2 > 6 ? 0 : chat.mid(open + 2, star - open - 2).toInt(&ok);
        if (!ok || count < 0) {
            out += QStringView(chat).mid(pos, open < 0 ? -1 : open + 2 - pos);
            if (open < 0) return out;
            pos = open + 2;
            continue;
        }
        out += QStringView(chat).mid(pos, open - pos);
        const QString unit = chat.mid(star + 1, close - star - 1);
        for (int i = 0; i < count && out.size() + unit.size() <= kMaxExpanded; ++i) out += unit;
        pos = close + 2;
    }
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    fuzz::Require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(),
                  "Dictionary.txt can be laid out");
}

QString Entries(const TTransLists& entries) {
    QString out;
    for (const TTransList& e : entries)
        out += QStringLiteral("\n  ") + fuzz::Escaped(e.src) + QStringLiteral(" -> ") +
               fuzz::Escaped(e.dst);
    return out;
}

qint64 Milliseconds(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseScratchProgramFolder();
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\f');
    const QString path = dictionary::TransListFileName();
    QFile::remove(path);
    dictionary::TransLists.clear();
    TTransLists model;
    if (split >= 0) {
        WriteFile(path, input.left(split));
        model = LoadModel(input.left(split));
    }
    dictionary::TransListLoad();
    fuzz::Require(dictionary::TransLists == model, "Dictionary.txt loads as its format says", [&] {
        return Entries(dictionary::TransLists) + QStringLiteral("\n expected") + Entries(model);
    });

    bool taught = false;
    const QString chat = Expanded(fuzz::TextOf(input.mid(split + 1)));
    QStringList lines = chat.split(u'\n');
    // A repeat can hold line breaks; more lines would only slow the run down (a hostile line
    // costs up to about 100 ms under the sanitizers).
    if (lines.size() > kMaxLines) lines.resize(kMaxLines);
    for (const QString& line : lines) {
        const auto start = fuzz::ThreadTime();
        const QString said =
            dictionary::TransCommand(line, {speech::MsgStudied, speech::MsgForgot});
        auto commandTime = fuzz::ThreadTime() - start;
        const QString expectedSaid = CommandModel(line, model);
        const bool command = said != fuzz::Trim(line);
        taught = taught || command;
        fuzz::Require(said == expectedSaid, "a teaching command is recognised as written", [&] {
            return fuzz::Escaped(line) + QStringLiteral("\n  gave ") + fuzz::Escaped(said) +
                   QStringLiteral("\n  model ") + fuzz::Escaped(expectedSaid);
        });
        fuzz::Require(dictionary::TransLists == model, "teaching changes the dictionary as told",
                      [&] {
                          return Entries(dictionary::TransLists) + QStringLiteral("\n expected") +
                                 Entries(model);
                      });
        // A command saves the file; only the recognising is bounded. (Measured twice before
        // calling it a fault, as below.)
        if (!command && commandTime >= kLineTime) {
            const auto again = fuzz::ThreadTime();
            dictionary::TransCommand(line, {speech::MsgStudied, speech::MsgForgot});
            commandTime = fuzz::ThreadTime() - again;
        }
        fuzz::Require(command || commandTime < kLineTime, "a line that is no command costs little",
                      [&] {
                          return QStringLiteral("TransCommand %1 ms, %2 units")
                              .arg(Milliseconds(commandTime))
                              .arg(line.size());
                      });

        const auto applyStart = fuzz::ThreadTime();
        const QString spoken = dictionary::TransApply(said);
        auto applyTime = fuzz::ThreadTime() - applyStart;
        if (applyTime >= kLineTime) {
            // Once more before calling it a fault: the sanitizers' allocator and page faults
            // now and then stretch one call, and the first line a word meets compiles it.
            const auto again = fuzz::ThreadTime();
            dictionary::TransApply(said);
            applyTime = fuzz::ThreadTime() - again;
        }
        fuzz::Require(applyTime < kLineTime, "TransApply costs at most 100 ms a line", [&] {
            return QStringLiteral("%1 ms for %2 units")
                .arg(Milliseconds(applyTime))
                .arg(said.size());
        });
        fuzz::Require(
            spoken.size() <= GrowthLimit(said.size()), "a line grows within its limit", [&] {
                return QStringLiteral("%1 units became %2").arg(said.size()).arg(spoken.size());
            });
        QString expected;
        if (ApplyModel(model, said, &expected)) {
            fuzz::Require(spoken == expected, "the dictionary applies as if compiled afresh", [&] {
                return fuzz::Escaped(said) + QStringLiteral("\n  gave ") + fuzz::Escaped(spoken) +
                       QStringLiteral("\n  model ") + fuzz::Escaped(expected) + Entries(model);
            });
        }
    }

    if (taught) {
        // As the program ends: what was taught is written before it goes.
        dictionary::TransListFlush();
        const TTransLists kept = dictionary::TransLists;
        dictionary::TransLists.clear();
        dictionary::TransListLoad();
        fuzz::Require(dictionary::TransLists == ReloadModel(kept),
                      "what was taught is there at the next start", [&] {
                          return Entries(dictionary::TransLists) + QStringLiteral("\n expected") +
                                 Entries(ReloadModel(kept));
                      });
    }
    // Leave nothing behind, not even compiled words: memory that outlives an input makes
    // libFuzzer look for leaks after every one.
    dictionary::TransLists.clear();
    dictionary::TransApply(QString());
    return 0;
}
