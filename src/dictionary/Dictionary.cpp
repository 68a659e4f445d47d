#include "dictionary/Dictionary.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>

#include "common/ListFile.h"
#include "common/Regex.h"
#include "common/SerialQueue.h"
#include "common/TextUtil.h"
#include "dictionary/TeachingCommand.h"
#include "dictionary/TextIndex.h"
#include "platform/Folders.h"

namespace dictionary {

TTransListStore TransLists;

// The dictionary's own way into the list: its changes are followed word by word, not noticed
// afterwards.
struct TransListAccess {
    static TTransLists& Entries(TTransListStore& store) { return store.entries_; }
    static uint64_t Generation(const TTransListStore& store) { return store.generation_; }
    static bool IsExposed(const TTransListStore& store) { return store.exposed_; }
    static void Changed(TTransListStore& store) { store.Changed(); }
};

TTransListStore& TTransListStore::operator=(const TTransLists& entries) {
    entries_ = entries;
    exposed_ = false;
    Changed();
    return *this;
}

TTransListStore& TTransListStore::operator=(TTransLists&& entries) {
    entries_ = std::move(entries);
    exposed_ = false;
    Changed();
    return *this;
}

void TTransListStore::clear() {
    entries_.clear();
    exposed_ = false;
    Changed();
}

void TTransListStore::push_back(TTransList entry) {
    entries_.push_back(std::move(entry));
    Changed();
}

TTransListStore::iterator TTransListStore::insert(const_iterator at, TTransList entry) {
    Changed();
    return entries_.insert(at, std::move(entry));
}

TTransListStore::iterator TTransListStore::erase(const_iterator at) {
    Changed();
    return entries_.erase(at);
}

TTransLists& TTransListStore::Exposed() {
    exposed_ = true;
    Changed();
    return entries_;
}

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

// What TransApply keeps of one entry: its word, the keys a line must hold for it, and its
// pattern. Order increases along the dictionary, so it keeps telling entries apart and in
// their order while entries before them come and go.
struct WordSlot {
    QString src;
    TextIndex::Needs needs;
    std::shared_ptr<WordPattern> pattern;
    uint64_t order = 0;
    uint32_t filedUnder = 0;  // the key of byKey_ that lists it
};

// The words of TransLists as TransApply uses them, kept in step with the entries. Teaching and
// forgetting, the changes a chat makes word after word, are followed one entry at a time; any
// other change is noticed through the list's generation and the words are made anew. A line is
// rewritten only by the words whose keys it holds, found from the line's keys: so one line, and
// one teach with its confirmation, costs the same however many words were taught.
class Words {
public:
    // Whether the words match TransLists as it is now; then a change the dictionary makes
    // itself can be followed with Appended or Erased.
    bool InStep() const {
        return generation_ == TransListAccess::Generation(TransLists) &&
               !TransListAccess::IsExposed(TransLists);
    }
    // Brings the words in line with TransLists.
    void Sync();
    // After the dictionary, in step before, put an entry at the end.
    void Appended();
    // After the dictionary, in step before, took out the entry at a position.
    void Erased(size_t at);

    int IndexOf(const QString& word);
    QString Apply(const QString& text);

private:
    bool SameWords() const;
    void Rebuild();
    void File(WordSlot& slot);
    void Unfile(const WordSlot& slot);
    size_t PositionOf(uint64_t order) const;
    // The positions of the words that a line with these keys may hold, from the word of order
    // from on, in the dictionary's order.
    void Candidates(const TextIndex& index, uint64_t from, std::vector<size_t>& out) const;

    std::vector<WordSlot> slots_;
    // How often each word is in the dictionary.
    QHash<QString, int> present_;
    // The orders of the plain words, each under one of its two keys (the one with fewer words),
    // so that words sharing a beginning, word1 … word9999, do not all come up for "word".
    QHash<uint32_t, std::vector<uint64_t>> byKey_;
    // The orders of the words every line must try (patterns).
    std::vector<uint64_t> always_;
    uint64_t nextOrder_ = 0;
    uint64_t generation_ = ~uint64_t{0};
};

Words& TheWords() {
    static Words words;
    return words;
}

// Whether a slot still belongs to a word. A slot keeps the very string of its entry, so the
// usual answer comes from the shared data alone, without comparing the texts.
bool SameWord(const QString& slot, const QString& word) {
    return (slot.constData() == word.constData() && slot.size() == word.size()) || slot == word;
}

bool Words::SameWords() const {
    const TTransLists& entries = TransLists;
    if (generation_ == ~uint64_t{0} || entries.size() != slots_.size()) return false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!SameWord(slots_[i].src, entries[i].src)) return false;
    }
    return true;
}

void Words::Sync() {
    if (InStep()) return;
    // Where a reference is out, every line compares the words (the texts are shared, so this
    // mostly compares pointers) and makes them anew only when one changed.
    if (!SameWords()) Rebuild();
    generation_ = TransListAccess::Generation(TransLists);
}

void Words::File(WordSlot& slot) {
    if (!slot.needs.any) {
        always_.push_back(slot.order);
        return;
    }
    const auto first = byKey_.constFind(slot.needs.first);
    const auto last = byKey_.constFind(slot.needs.last);
    const size_t firstCount = first == byKey_.cend() ? 0 : first->size();
    const size_t lastCount = last == byKey_.cend() ? 0 : last->size();
    slot.filedUnder = lastCount < firstCount ? slot.needs.last : slot.needs.first;
    byKey_[slot.filedUnder].push_back(slot.order);
}

void Words::Unfile(const WordSlot& slot) {
    std::vector<uint64_t>* orders = &always_;
    if (slot.needs.any) {
        const auto it = byKey_.find(slot.filedUnder);
        if (it == byKey_.end()) return;
        orders = &it.value();
    }
    const auto at = std::lower_bound(orders->begin(), orders->end(), slot.order);
    if (at != orders->end() && *at == slot.order) orders->erase(at);
    if (slot.needs.any && orders->empty()) byKey_.remove(slot.filedUnder);
}

// Makes every word anew, keeping the patterns of words still present.
void Words::Rebuild() {
    const TTransLists& entries = TransLists;
    QHash<QString, std::shared_ptr<WordPattern>> known;
    known.reserve(static_cast<qsizetype>(slots_.size()));
    for (WordSlot& slot : slots_) known.insert(slot.src, std::move(slot.pattern));
    slots_.clear();
    slots_.reserve(entries.size());
    present_.clear();
    byKey_.clear();
    always_.clear();
    nextOrder_ = 0;
    for (const TTransList& entry : entries) {
        auto it = known.find(entry.src);
        if (it == known.end())
            it = known.insert(entry.src, std::make_shared<WordPattern>(entry.src));
        WordSlot slot{entry.src, TextIndex::NeedsOf(entry.src), it.value(), nextOrder_++, 0};
        File(slot);
        ++present_[slot.src];
        slots_.push_back(std::move(slot));
    }
}

void Words::Appended() {
    const QString& src = static_cast<const TTransLists&>(TransLists).back().src;
    WordSlot slot{src, TextIndex::NeedsOf(src), std::make_shared<WordPattern>(src), nextOrder_++,
                  0};
    File(slot);
    ++present_[slot.src];
    slots_.push_back(std::move(slot));
    generation_ = TransListAccess::Generation(TransLists);
}

void Words::Erased(size_t at) {
    const WordSlot& slot = slots_[at];
    Unfile(slot);
    const auto count = present_.find(slot.src);
    if (count != present_.end() && --count.value() <= 0) present_.erase(count);
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(at));
    generation_ = TransListAccess::Generation(TransLists);
}

int Words::IndexOf(const QString& word) {
    Sync();
    if (!present_.contains(word)) return -1;
    const TTransLists& entries = TransLists;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].src == word) return static_cast<int>(i);
    }
    return -1;
}

size_t Words::PositionOf(uint64_t order) const {
    const auto at = std::lower_bound(
        slots_.begin(), slots_.end(), order,
        [](const WordSlot& slot, uint64_t wanted) { return slot.order < wanted; });
    return static_cast<size_t>(at - slots_.begin());
}

void Words::Candidates(const TextIndex& index, uint64_t from, std::vector<size_t>& out) const {
    out.clear();
    const std::vector<uint32_t>& keys = index.Keys();
    // A long line holds more keys than a small dictionary has words: then the words are
    // checked against the line instead.
    if (keys.size() >= slots_.size() - std::min(slots_.size(), PositionOf(from))) {
        for (size_t p = PositionOf(from); p < slots_.size(); ++p) {
            if (index.Meets(slots_[p].needs)) out.push_back(p);
        }
        return;
    }
    for (uint32_t key : keys) {
        const auto bucket = byKey_.constFind(key);
        if (bucket == byKey_.cend()) continue;
        for (auto it = std::lower_bound(bucket->begin(), bucket->end(), from);
             it != bucket->end(); ++it) {
            const size_t p = PositionOf(*it);
            if (index.Meets(slots_[p].needs)) out.push_back(p);
        }
    }
    for (auto it = std::lower_bound(always_.begin(), always_.end(), from); it != always_.end();
         ++it) {
        out.push_back(PositionOf(*it));
    }
    // Each word is filed under one key, and a line holds each key once: no word comes twice.
    std::sort(out.begin(), out.end());
}

QString Words::Apply(const QString& text) {
    Sync();
    const TTransLists& entries = TransLists;
    static TextIndex index;
    static std::vector<size_t> candidates;
    common::WorkBudget budget(kLineWorkBudget);
    const qsizetype maxLength = LineLengthLimit(text.size());
    QString current = text;
    index.Build(current);
    Candidates(index, 0, candidates);
    QString replaced;
    for (size_t c = 0; c < candidates.size() && !budget.Spent(); ++c) {
        const size_t p = candidates[c];
        // A word that does not compile, or whose search gave up, leaves the text as it is; the
        // other words still apply, so one bad word cannot silence the chat.
        const common::Regex* regex = slots_[p].pattern->Get();
        if (regex && regex->ReplaceAll(current, entries[p].dst, &replaced, &budget, maxLength) ==
                         common::Regex::Outcome::Match) {
            current.swap(replaced);
            budget.Charge(kIndexUnitsPerChar * current.size());
            // The words after this one see the line as it is now.
            index.Build(current);
            Candidates(index, slots_[p].order + 1, candidates);
            c = static_cast<size_t>(-1);
        }
    }
    return current;
}

// The dictionary as it is to be written, and where.
struct Snapshot {
    QString path;
    TTransLists entries;
};

void Write(const Snapshot& snapshot) {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(snapshot.entries.size()));
    for (const TTransList& entry : snapshot.entries) lines.append(entry.src + u'\t' + entry.dst);
    common::WriteListFile(snapshot.path, kHeader, lines);
}

// Writes Dictionary.txt on a thread of its own. A chat can teach many words a second, and a
// write costs as much as the whole dictionary: teaching only hands over a copy of the entries
// (their texts are shared, not copied), and the file is written at most once a second, always
// the latest entries, until Flush asks for them at once. The thread lives only while there is
// something to write, so between writes the program holds no thread of it (a test's fork
// finds none).
class Writer {
public:
    void Queue(Snapshot snapshot) {
        queue_.Push([snapshot = std::move(snapshot)] { Write(snapshot); });
    }

    // Writes what is queued now and waits for it; throws what the write threw.
    void Flush() { queue_.Flush(); }
    // Whether a copy of the entries waits to be written.
    bool Waiting() const { return queue_.Waiting(); }

private:
    common::CoalescingQueue queue_{QStringLiteral("DictionaryWriter"), std::chrono::seconds(1)};
};

Writer& TheWriter() {
    static Writer writer;
    return writer;
}

// A change the writer has not been given a copy of yet, and whether a catch-up is due.
bool unsaved = false;
bool catchUpDue = false;
// How soon a change noted while a copy waited is handed over, where the teaching thread runs
// an event loop; a flush takes it at the latest.
constexpr int kCatchUpMs = 1000;

// Hands the dictionary as it is now to the writer; an empty reading is stored as "-", in
// memory too.
void QueueSave() {
    // Readings are not what the words are kept by: this is no change to follow.
    TTransLists& entries = TransListAccess::Entries(TransLists);
    for (TTransList& entry : entries) {
        if (entry.dst.isEmpty()) entry.dst = kEmptyReading;
    }
    unsaved = false;
    TheWriter().Queue({TransListFileName(), entries});
}

void NoteChange();

void CatchUpLater() {
    QCoreApplication* application = QCoreApplication::instance();
    if (catchUpDue || !application || QThread::currentThread() != application->thread()) return;
    catchUpDue = true;
    QTimer::singleShot(kCatchUpMs, application, [] {
        catchUpDue = false;
        if (unsaved) NoteChange();
    });
}

// After a teach or a forget. A copy of the whole dictionary costs as much as the dictionary,
// so a chat that teaches word after word would pay more for every word it taught: while a
// copy still waits for the writer (written at most once a second), a change is only noted,
// and the next copy, a second later, carries it and every change made meanwhile.
void NoteChange() {
    if (!TheWriter().Waiting()) {
        QueueSave();
        return;
    }
    unsaved = true;
    CatchUpLater();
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
    // What is still to be written belongs in the file before it is read.
    try {
        TransListFlush();
    } catch (const std::exception&) {
    }
    const QString path = TransListFileName();
    if (!QFileInfo::exists(path)) return;
    try {
        LoadExisting(path);
    } catch (const std::exception&) {
        TransLists.clear();
    }
}

void TransListSave() {
    // Through the writer, so that two writes of the file never run at once.
    QueueSave();
    TransListFlush();
}

void TransListFlush() {
    if (unsaved) QueueSave();
    TheWriter().Flush();
}

int TransListIndexOf(const QString& word) {
    return TheWords().IndexOf(word);
}

bool TransListAdd(const QString& word, const QString& reading) {
    // The arguments may live in the entry about to be erased.
    TTransList entry{word, reading.isEmpty() ? kEmptyReading : reading};
    Words& words = TheWords();
    const int index = words.IndexOf(word);
    const bool inStep = words.InStep();
    TTransLists& entries = TransListAccess::Entries(TransLists);
    if (index >= 0) {
        entries.erase(entries.begin() + index);
        TransListAccess::Changed(TransLists);
        if (inStep) words.Erased(static_cast<size_t>(index));
    }
    entries.push_back(std::move(entry));
    TransListAccess::Changed(TransLists);
    if (inStep) words.Appended();
    NoteChange();
    return true;
}

bool TransListDelete(const QString& word) {
    Words& words = TheWords();
    const int index = words.IndexOf(word);
    if (index < 0) return false;
    const bool inStep = words.InStep();
    TTransLists& entries = TransListAccess::Entries(TransLists);
    entries.erase(entries.begin() + index);
    TransListAccess::Changed(TransLists);
    if (inStep) words.Erased(static_cast<size_t>(index));
    NoteChange();
    return true;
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
    return TheWords().Apply(text);
}

}  // namespace dictionary
