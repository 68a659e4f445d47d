#pragma once

#include <QString>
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

// The dictionary, applied in order: the order in which the words were taught.
extern TTransLists TransLists;

// Dictionary.txt in the program folder.
QString TransListFileName();

// Fills the dictionary from Dictionary.txt. A missing file or a wrong header leaves it as it
// was; an unreadable file (invalid UTF-8 included) empties it. Never throws.
void TransListLoad();

// Rewrites Dictionary.txt from the dictionary; an empty reading is stored as "-", in memory
// too. Throws std::runtime_error when the file cannot be written.
void TransListSave();

// Index of the first entry whose word equals word exactly, or -1.
int TransListIndexOf(const QString& word);

// Teaches word → reading: an existing entry of that word moves to the end with the new
// reading. Saves; false when saving failed (the change stays in memory).
bool TransListAdd(const QString& word, const QString& reading);

// Forgets word. False when it was not taught or saving failed (the change stays in memory).
bool TransListDelete(const QString& word);

// Executes a Study or Forget command and returns the confirmation to speak in its place;
// any other text comes back trimmed.
QString TransCommand(const QString& text);

// Rewrites text with every entry in turn.
QString TransApply(const QString& text);

}  // namespace dictionary
