#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace dictionary {

// One entry of the reading dictionary: src is a regular-expression pattern, used exactly as
// taught; dst is its replacement template ("$1" and "\1" insert groups of src).
struct TTransList {
    QString src;
    QString dst;

    bool operator==(const TTransList&) const = default;
};
using TTransLists = std::vector<TTransList>;

// The entries of the dictionary, as a list that knows when it changed. TransApply keeps what
// it needs per word (the compiled pattern, the text index's keys) and would otherwise have to
// compare every entry before every line to notice a change, so a line would cost more the more
// was taught. Any change is seen: through the members that change the list, and through a
// reference one of the non-const accessors handed out, from then on until the list is cleared
// or assigned.
class TTransListStore {
public:
    using value_type = TTransList;
    using iterator = TTransLists::iterator;
    using const_iterator = TTransLists::const_iterator;
    using size_type = TTransLists::size_type;

    TTransListStore() = default;
    TTransListStore(const TTransListStore&) = delete;
    TTransListStore& operator=(const TTransListStore&) = delete;

    TTransListStore& operator=(const TTransLists& entries);
    TTransListStore& operator=(TTransLists&& entries);
    operator const TTransLists&() const { return entries_; }
    friend bool operator==(const TTransListStore& a, const TTransLists& b) {
        return a.entries_ == b;
    }

    size_type size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const TTransList& operator[](size_type i) const { return entries_[i]; }
    const TTransList& front() const { return entries_.front(); }
    const TTransList& back() const { return entries_.back(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    void clear();
    void reserve(size_type n) { entries_.reserve(n); }
    void push_back(TTransList entry);
    iterator insert(const_iterator at, TTransList entry);
    iterator erase(const_iterator at);

    TTransList& operator[](size_type i) { return Exposed()[i]; }
    TTransList& front() { return Exposed().front(); }
    TTransList& back() { return Exposed().back(); }
    iterator begin() { return Exposed().begin(); }
    iterator end() { return Exposed().end(); }

private:
    friend struct TransListAccess;
    TTransLists& Exposed();
    void Changed() { ++generation_; }

    TTransLists entries_;
    // Counts the changes made through the members.
    uint64_t generation_ = 0;
    // A reference into the entries is out: they may change at any time without a member.
    bool exposed_ = false;
};

// The dictionary, applied in order: the order in which the words were taught.
extern TTransListStore TransLists;

// Dictionary.txt in the program folder.
QString TransListFileName();

// Fills the dictionary from Dictionary.txt. A missing file or a wrong header leaves it as it
// was; an unreadable file (invalid UTF-8 included) empties it. Never throws.
void TransListLoad();

// Rewrites Dictionary.txt from the dictionary and waits for it; an empty reading is stored as
// "-", in memory too. Throws std::runtime_error when the file cannot be written.
void TransListSave();

// Waits until Dictionary.txt holds every change taught so far. Throws std::runtime_error
// when the last write failed (the file then still holds what it held before that write).
// Called at Stop and at exit; teaching itself writes in the background.
void TransListFlush();

// Index of the first entry whose word equals word exactly, or -1.
int TransListIndexOf(const QString& word);

// Teaches word → reading: an existing entry of that word moves to the end with the new
// reading. The file is written in the background, within about a second (TransListFlush
// tells whether it could be); true.
bool TransListAdd(const QString& word, const QString& reading);

// Forgets word, written as TransListAdd writes. False when it was not taught.
bool TransListDelete(const QString& word);

// The confirmations spoken in place of a carried-out command, worded by the caller in the
// language of the voice that speaks them.
struct TeachingConfirmations {
    QString (*Studied)(const QString& word, const QString& reading);
    QString (*Forgot)(const QString& word);
};

// Executes a Study or Forget command and returns the confirmation to speak in its place;
// any other text comes back trimmed.
QString TransCommand(const QString& text, const TeachingConfirmations& confirm);

// Rewrites text with every entry in turn. A word applies everywhere on the line or nowhere:
// a word that does not compile, runs into its match limit, would make the line longer than
// LineLengthLimit allows, or finds the line's work budget spent leaves the line as it is, and
// the next word goes on from there.
QString TransApply(const QString& text);

// Anyone in a watched chat can teach words, so TransApply bounds what one line may cost,
// whatever is taught. The line after any word's replacement holds at most
// max(kLineGrowthFloor, kLineGrowthFactor × the length of the line given to TransApply) UTF-16
// code units.
inline constexpr qsizetype kLineGrowthFloor = 65536;
inline constexpr qsizetype kLineGrowthFactor = 4;
qsizetype LineLengthLimit(qsizetype givenLength);

// The work all words together may do on one line, in common::WorkBudget units (about a
// nanosecond each): some 5 ms however the words backtrack. Once it is spent, the remaining
// words leave the line as it is.
inline constexpr int64_t kLineWorkBudget = 3'000'000;

}  // namespace dictionary
