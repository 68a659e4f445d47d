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

WordSlot SlotFor(const QString& src) {
    return {src, TextIndex::NeedsOf(src), std::make_shared<WordPattern>(src)};
}

// Makes every slot anew, keeping the patterns of words still present.
void RebuildSlots() {
    std::vector<WordSlot>& words = Slots();
    const size_t n = TransLists.size();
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

// Whether a slot still belongs to a word. A slot keeps the very string of its entry, so the
// usual answer comes from the shared data alone, without comparing the texts.
bool SameWord(const QString& slot, const QString& word) {
    return (slot.constData() == word.constData() && slot.size() == word.size()) || slot == word;
}

// Brings the slots in line with TransLists before a line is rewritten. Teaching and forgetting
// change an entry or two (a re-taught word leaves its place for the end, and every later entry
// shifts): those are mended in place, so a chat that teaches word after word does not pay for
// the whole dictionary each time. Anything bigger, such as a reload, is made anew.
void SyncSlots() {
    constexpr int kMostEdits = 8;
    std::vector<WordSlot>& words = Slots();
    const size_t n = TransLists.size();
    int edits = 0;
    size_t i = 0;
    while (i < n) {
        const QString& src = TransLists[i].src;
        if (i < words.size() && SameWord(words[i].src, src)) {
            ++i;
            continue;
        }
        if (++edits > kMostEdits) {
            RebuildSlots();
            return;
        }
        const auto at = static_cast<std::ptrdiff_t>(i);
        if (i + 1 < words.size() && SameWord(words[i + 1].src, src)) {
            words.erase(words.begin() + at);  // gone from here
        } else {
            words.insert(words.begin() + at, SlotFor(src));
            ++i;
        }
    }
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(n), words.end());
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
    for (TTransList& entry : TransLists) {
        if (entry.dst.isEmpty()) entry.dst = kEmptyReading;
    }
    unsaved = false;
    TheWriter().Queue({TransListFileName(), TransLists});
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
    for (size_t i = 0; i < TransLists.size(); ++i) {
        if (TransLists[i].src == word) return static_cast<int>(i);
    }
    return -1;
}

bool TransListAdd(const QString& word, const QString& reading) {
    // The arguments may live in the entry about to be erased.
    TTransList entry{word, reading.isEmpty() ? kEmptyReading : reading};
    const int index = TransListIndexOf(word);
    if (index >= 0) TransLists.erase(TransLists.begin() + index);
    TransLists.push_back(std::move(entry));
    NoteChange();
    return true;
}

bool TransListDelete(const QString& word) {
    const int index = TransListIndexOf(word);
    if (index < 0) return false;
    TransLists.erase(TransLists.begin() + index);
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
