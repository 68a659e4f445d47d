/*
 * Records which single-unit, pair and four-unit keys a line holds, and gives a plain word the
 * first and last key any line holding it must have; a word with pattern characters gets no keys
 * and is tried on every line.
 */
#include "dictionary/TextIndex.h"

namespace dictionary {

TextIndex::Needs TextIndex::NeedsOf(const QString& word) {
    static const QString special = QStringLiteral("\\^$.[|()?*+{");
    if (word.isEmpty()) return {};
    for (QChar c : word) {
        if (special.contains(c)) return {};
    }
    const qsizetype n = word.size();
    const char16_t* w = reinterpret_cast<const char16_t*>(word.utf16());
    if (n == 1) return {UnitKey(w[0]), UnitKey(w[0]), true};
    // For "abc" these are the keys of "ab" and "bc".
    if (n < 4) return {PairKey(w), PairKey(w + n - 2), true};
    return {QuadKey(w), QuadKey(w + n - 4), true};
}

TextIndex::TextIndex() : bits_((kUnits + kPairs + kQuads) / 64, 0) {}

void TextIndex::Set(uint32_t key) {
    uint64_t& word = bits_[key >> 6];
    const uint64_t bit = uint64_t{1} << (key & 63);
    // Each key enters set_ once, so a line lists no key twice.
    if (word & bit) return;
    word |= bit;
    set_.push_back(key);
}

void TextIndex::Build(const QString& text) {
    // Clears only the previous line's bits, so a rebuild costs the line's length, not the table's.
    for (uint32_t key : set_) bits_[key >> 6] &= ~(uint64_t{1} << (key & 63));
    set_.clear();
    const qsizetype n = text.size();
    const char16_t* t = reinterpret_cast<const char16_t*>(text.utf16());
    for (qsizetype i = 0; i < n; ++i) {
        Set(UnitKey(t[i]));
        if (i + 1 < n) Set(PairKey(t + i));
        if (i + 3 < n) Set(QuadKey(t + i));
    }
}

}  // namespace dictionary
