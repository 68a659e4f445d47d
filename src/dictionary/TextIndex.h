#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace dictionary {

// Which code units, and which pairs of adjacent code units, occur in a text. Most taught words
// are plain strings; a plain string can only match a text that holds its first and its last
// pair, so most words are ruled out by two bit tests instead of a run of their pattern. The
// pairs are hashed, so a test can say yes wrongly (the pattern then decides) but never no.
class TextIndex {
public:
    // What a word needs from a text: both keys present. A word with no needs (not a plain
    // string) passes every text.
    struct Needs {
        uint32_t first = 0;
        uint32_t last = 0;
        bool any = false;
    };

    // The needs of a word used as a pattern: none unless it is a plain string, that is holds
    // none of the characters that mean something in a pattern.
    static Needs NeedsOf(const QString& word);

    TextIndex();
    void Build(const QString& text);

    bool Meets(const Needs& needs) const {
        return !needs.any || (Has(needs.first) && Has(needs.last));
    }

private:
    static constexpr uint32_t kUnits = 1u << 16;  // keys below: single code units
    static constexpr uint32_t kPairs = 1u << 16;  // keys from kUnits: hashed pairs
    static uint32_t UnitKey(char16_t c) { return c; }
    static uint32_t PairKey(char16_t a, char16_t b) {
        return kUnits + (((a * 0x9E3779B1u) ^ (b * 0x85EBCA77u)) >> 16);
    }
    bool Has(uint32_t key) const { return (bits_[key >> 6] >> (key & 63)) & 1; }
    void Set(uint32_t key);

    std::vector<uint64_t> bits_;
    std::vector<uint32_t> set_;  // the keys set, so clearing costs what building did
};

}  // namespace dictionary
