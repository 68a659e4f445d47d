#include "dictionary/Dictionary.h"

#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <memory>
#include <stdexcept>

#include "common/ListFile.h"
#include "common/Regex.h"
#include "common/TextUtil.h"
#include "dictionary/TextIndex.h"
#include "platform/Folders.h"
#include "speech/SpBase.h"

namespace dictionary {

TTransLists TransLists;

namespace {

const QString kHeader = QStringLiteral("# MIRUKA WORKS KOEMORI Dictionary Format V 1.0");
const QString kEmptyReading = QStringLiteral("-");

// Anyone in a watched chat can teach a word, so a word may backtrack catastrophically. This
// bounds one search to well under a millisecond (about 0.3 ms for "(a|aa)+$" on a chat line);
// the words people teach for readings, even with a few groups, stay far below it.
constexpr uint32_t kWordMatchLimit = 50000;

// The compiled patterns, one slot per entry of TransLists. A slot remembers the word it was
// compiled from, so an entry whose word changed in any way (re-taught, forgotten, reloaded,
// edited in place) is recompiled before it is used again. A null regex marks a word that does
// not compile; that is remembered too, so a bad word costs nothing on later lines.
struct CompiledWord {
    QString src;
    std::shared_ptr<common::Regex> regex;
    TextIndex::Needs needs;
};
std::vector<CompiledWord>& Compiled() {
    static std::vector<CompiledWord> compiled;
    return compiled;
}

std::shared_ptr<common::Regex> CompileWord(const QString& src) {
    std::shared_ptr<common::Regex> regex = common::Regex::Compile(src);
    if (regex) regex->SetMatchLimit(kWordMatchLimit);
    return regex;
}

void SyncCompiled() {
    std::vector<CompiledWord>& compiled = Compiled();
    const size_t n = TransLists.size();
    if (compiled.size() == n) {
        size_t i = 0;
        while (i < n && compiled[i].src == TransLists[i].src) ++i;
        if (i == n) return;
    }
    // Reuse what was compiled for words still present (a Forget shifts every later entry).
    QHash<QString, std::shared_ptr<common::Regex>> known;
    known.reserve(static_cast<qsizetype>(compiled.size()));
    for (CompiledWord& slot : compiled) known.insert(slot.src, std::move(slot.regex));
    std::vector<CompiledWord> fresh;
    fresh.reserve(n);
    for (const TTransList& entry : TransLists) {
        auto it = known.find(entry.src);
        if (it == known.end()) it = known.insert(entry.src, CompileWord(entry.src));
        fresh.push_back({entry.src, it.value(), TextIndex::NeedsOf(entry.src)});
    }
    compiled = std::move(fresh);
}

const common::Regex& StudyPattern() {
    static const std::unique_ptr<common::Regex> re =
        common::Regex::Compile(QStringLiteral("^(教育|Study|study)[(（](.*)[=＝](.*)[)）]$"));
    return *re;
}

const common::Regex& ForgetPattern() {
    static const std::unique_ptr<common::Regex> re =
        common::Regex::Compile(QStringLiteral("^(忘却|Forget|forget)[(（](.*)[)）]$"));
    return *re;
}

void LoadExisting(const QString& path) {
    const common::ListFileContent content = common::ReadListFile(path, kHeader);
    switch (content.status) {
        case common::ListFileStatus::Ok:
            break;
        case common::ListFileStatus::BadHeader:
            return;
        case common::ListFileStatus::Missing:  // it exists, so it could not be read
        case common::ListFileStatus::InvalidUtf8:
            TransLists.clear();
            return;
    }
    if (content.lines.isEmpty()) return;

    TTransLists loaded;
    loaded.reserve(static_cast<size_t>(content.lines.size()));
    for (const QString& line : content.lines) {
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 1) continue;  // no TAB, or an empty word
        QString reading = line.mid(tab + 1);
        if (reading.isEmpty()) reading = kEmptyReading;
        loaded.push_back({line.left(tab), std::move(reading)});
    }
    TransLists = std::move(loaded);
}

}  // namespace

QString TransListFileName() {
    return platform::ProgramFolder() + QStringLiteral("/Dictionary.txt");
}

void TransListLoad() {
    const QString path = TransListFileName();
    if (!QFileInfo::exists(path)) return;
    try {
        LoadExisting(path);
    } catch (const std::exception&) {
        TransLists.clear();
    }
}

void TransListSave() {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(TransLists.size()));
    for (TTransList& entry : TransLists) {
        if (entry.dst.isEmpty()) entry.dst = kEmptyReading;
        lines.append(entry.src + u'\t' + entry.dst);
    }
    common::WriteListFile(TransListFileName(), kHeader, lines);
}

int TransListIndexOf(const QString& word) {
    for (size_t i = 0; i < TransLists.size(); ++i) {
        if (TransLists[i].src == word) return static_cast<int>(i);
    }
    return -1;
}

bool TransListAdd(const QString& word, const QString& reading) {
    try {
        // The arguments may live in the entry about to be erased.
        TTransList entry{word, reading};
        const int index = TransListIndexOf(word);
        if (index >= 0) TransLists.erase(TransLists.begin() + index);
        TransLists.push_back(std::move(entry));
        TransListSave();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TransListDelete(const QString& word) {
    try {
        const int index = TransListIndexOf(word);
        if (index < 0) return false;
        TransLists.erase(TransLists.begin() + index);
        TransListSave();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString TransCommand(const QString& text) {
    const QString trimmed = common::Trim(text);
    QStringList groups;
    // A search the engine gives up on is simply not a command.
    if (StudyPattern().Match(trimmed, &groups) == common::Regex::Outcome::Match) {
        const QString word = common::Trim(groups.at(2));
        const QString reading = common::Trim(groups.at(3));
        TransListAdd(word, reading);
        return speech::MsgStudied(word, reading);
    }
    if (ForgetPattern().Match(trimmed, &groups) == common::Regex::Outcome::Match) {
        const QString word = common::Trim(groups.at(2));
        TransListDelete(word);
        return speech::MsgForgot(word);
    }
    return trimmed;
}

QString TransApply(const QString& text) {
    SyncCompiled();
    const std::vector<CompiledWord>& compiled = Compiled();
    static TextIndex index;
    QString current = text;
    index.Build(current);
    QString replaced;
    for (size_t i = 0; i < compiled.size(); ++i) {
        // A word that does not compile, or whose search ran into the match limit, leaves the
        // text as it is; the other words still apply, so one bad word cannot silence the chat.
        const CompiledWord& word = compiled[i];
        if (!word.regex || !index.Meets(word.needs)) continue;
        if (word.regex->ReplaceAll(current, TransLists[i].dst, &replaced) ==
            common::Regex::Outcome::Match) {
            current.swap(replaced);
            index.Build(current);
        }
    }
    return current;
}

}  // namespace dictionary
