#include "dictionary/Dictionary.h"

#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

#include "common/ListFile.h"
#include "common/Regex.h"
#include "common/TextUtil.h"
#include "dictionary/TeachingCommand.h"
#include "dictionary/TextIndex.h"
#include "platform/Folders.h"

namespace dictionary {

TTransLists TransLists;

namespace {

const QString kHeader = QStringLiteral("# MIRUKA WORKS KOEMORI Dictionary Format V 1.0");
const QString kEmptyReading = QStringLiteral("-");

// Anyone in a watched chat can teach a word, so a word may backtrack catastrophically. The
// limit holds one search of such a word on a chat line well under 0.1 ms, and a word made to
// match over and over just below the limit to about a millisecond per line; the words people
// teach for readings, even with a few groups, stay far below it.
constexpr uint32_t kWordMatchLimit = 15000;

// Indexing a line costs about this many budget units per code unit.
constexpr int64_t kIndexUnitsPerChar = 3;

// A word's pattern, compiled the first time a line might hold the word: most plain words are
// ruled out by the text index on every line and never cost a compilation or its JIT code.
// Equal words share one. A null regex after compiling marks a word that does not compile;
// that is remembered too, so a bad word costs nothing on later lines.
class WordPattern {
public:
    explicit WordPattern(const QString& src) : src_(src) {}
    const common::Regex* Get() {
        if (!compiled_) {
            regex_ = common::Regex::Compile(src_, common::Regex::Metered);
            if (regex_) regex_->SetMatchLimit(kWordMatchLimit);
            compiled_ = true;
        }
        return regex_.get();
    }

private:
    QString src_;
    bool compiled_ = false;
    std::unique_ptr<common::Regex> regex_;
};

// One slot per entry of TransLists. A slot remembers the word its pattern belongs to, so an
// entry whose word changed in any way (re-taught, forgotten, reloaded, edited in place) gets
// the pattern of its new word before it is used again.
struct WordSlot {
    QString src;
    TextIndex::Needs needs;
    std::shared_ptr<WordPattern> pattern;
};
std::vector<WordSlot>& Slots() {
    static std::vector<WordSlot> words;
    return words;
}

void SyncSlots() {
    std::vector<WordSlot>& words = Slots();
    const size_t n = TransLists.size();
    if (words.size() == n) {
        size_t i = 0;
        while (i < n && words[i].src == TransLists[i].src) ++i;
        if (i == n) return;
    }
    // Keep the patterns of words still present (a Forget shifts every later entry).
    QHash<QString, std::shared_ptr<WordPattern>> known;
    known.reserve(static_cast<qsizetype>(words.size()));
    for (WordSlot& slot : words) known.insert(slot.src, std::move(slot.pattern));
    std::vector<WordSlot> fresh;
    fresh.reserve(n);
    for (const TTransList& entry : TransLists) {
        auto it = known.find(entry.src);
        if (it == known.end())
            it = known.insert(entry.src, std::make_shared<WordPattern>(entry.src));
        fresh.push_back({entry.src, TextIndex::NeedsOf(entry.src), it.value()});
    }
    words = std::move(fresh);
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

QString TransCommand(const QString& text, const TeachingConfirmations& confirm) {
    const QString trimmed = common::Trim(text);
    const TeachingCommand command = ParseTeachingCommand(trimmed);
    switch (command.kind) {
        case TeachingCommand::Kind::Study: {
            const QString word = common::Trim(command.word);
            const QString reading = common::Trim(command.reading);
            TransListAdd(word, reading);
            return confirm.Studied(word, reading);
        }
        case TeachingCommand::Kind::Forget: {
            const QString word = common::Trim(command.word);
            TransListDelete(word);
            return confirm.Forgot(word);
        }
        case TeachingCommand::Kind::None:
            break;
    }
    return trimmed;
}

qsizetype LineLengthLimit(qsizetype givenLength) {
    if (givenLength > std::numeric_limits<qsizetype>::max() / kLineGrowthFactor)
        return std::numeric_limits<qsizetype>::max();
    return std::max(kLineGrowthFloor, kLineGrowthFactor * givenLength);
}

QString TransApply(const QString& text) {
    SyncSlots();
    std::vector<WordSlot>& words = Slots();
    static TextIndex index;
    common::WorkBudget budget(kLineWorkBudget);
    const qsizetype maxLength = LineLengthLimit(text.size());
    QString current = text;
    index.Build(current);
    QString replaced;
    for (size_t i = 0; i < words.size() && !budget.Spent(); ++i) {
        if (!index.Meets(words[i].needs)) continue;
        // A word that does not compile, or whose search gave up, leaves the text as it is; the
        // other words still apply, so one bad word cannot silence the chat.
        const common::Regex* regex = words[i].pattern->Get();
        if (regex && regex->ReplaceAll(current, TransLists[i].dst, &replaced, &budget, maxLength) ==
                         common::Regex::Outcome::Match) {
            current.swap(replaced);
            budget.Charge(kIndexUnitsPerChar * current.size());
            index.Build(current);
        }
    }
    return current;
}

}  // namespace dictionary
