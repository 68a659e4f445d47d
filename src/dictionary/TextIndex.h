#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace dictionary {

// Which code units, which pairs and which runs of four adjacent code units occur in a text.
// Most taught words are plain strings; a plain string can only match a text that holds its
// first and its last run, so most words are ruled out by two bit tests instead of a run of
// their pattern. Runs of four rather than pairs: a chat that teaches word1, word2, … word2000
// would otherwise have every word sharing the confirmation's pairs tried as a pattern, and a
// teach would cost more the more was taught. The keys are hashed, so a test can say yes
// wrongly (the pattern then decides) but never no.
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
    // Every key the text holds, each once.
    const std::vector<uint32_t>& Keys() const { return set_; }

private:
    static constexpr uint32_t kUnits = 1u << 16;  // keys below: single code units
    static constexpr uint32_t kPairs = 1u << 16;  // then hashed pairs
    static constexpr uint32_t kQuads = 1u << 18;  // then hashed runs of four
    static uint32_t UnitKey(char16_t c) { return c; }
    static uint32_t PairKey(const char16_t* p) {
        return kUnits + (((p[0] * 0x9E3779B1u) ^ (p[1] * 0x85EBCA77u)) >> 16);
    }
    static uint32_t QuadKey(const char16_t* p) {
        const uint64_t packed =
            uint64_t{p[0]} | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 32 | uint64_t{p[3]} << 48;
        return kUnits + kPairs + static_cast<uint32_t>((packed * 0x9E3779B97F4A7C15ull) >> 46);
    }
    bool Has(uint32_t key) const { return (bits_[key >> 6] >> (key & 63)) & 1; }
    void Set(uint32_t key);

    std::vector<uint64_t> bits_;
    std::vector<uint32_t> set_;  // the keys set, so clearing costs what building did
};

}  // namespace dictionary
