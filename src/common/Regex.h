#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

namespace common {

// Work shared by a series of searches, in units of roughly a nanosecond of matching on this
// kind of machine. Searches of a Metered pattern draw on it as they go and give up once it is
// spent; callers add the work they do around the searches (copying, indexing) with Charge.
class WorkBudget {
public:
    explicit WorkBudget(int64_t units) : left_(units) {}
    void Charge(int64_t units) { left_ -= units; }
    bool Spent() const { return left_ <= 0; }
    int64_t Left() const { return left_; }

private:
    int64_t left_;
};

// Perl-compatible regular expressions on QString data (PCRE2, 16-bit code units).
// Every pattern is compiled in UTF mode with every Unicode line break counting as a newline,
// and empty matches are never taken. Subjects may hold invalid UTF-16 (lone surrogates from a
// chat); such code units simply never match a character. Patterns are JIT-compiled when the
// machine supports it. One object must not be used from two threads at once: it keeps its
// match data between calls so that a search allocates nothing.
class Regex {
public:
    enum Option : unsigned {
        NoOptions = 0,
        CaseInsensitive = 1u << 0,
        DotAll = 1u << 1,  // "." also matches line breaks
        // Searches count their work step by step against a WorkBudget (when given one), so
        // that no pattern can run on past it however it backtracks. Costs a little speed.
        Metered = 1u << 2,
    };

    enum class Outcome {
        NoMatch,
        Match,
        Failed,   // the engine gave up: match limit, budget, JIT stack, or another error
        TooLong,  // ReplaceAll: the result would have passed the length allowed
    };

    // Returns null and fills *error (when given) if the pattern does not compile.
    static std::unique_ptr<Regex> Compile(const QString& pattern, unsigned options = NoOptions,
                                          QString* error = nullptr);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Bounds the work of one match attempt (PCRE2's match limit: calls of its matcher at one
    // start position; backtracking inside a single-character repeat is not counted, which is
    // what Metered patterns and a WorkBudget are for). 0 = PCRE2 default.
    void SetMatchLimit(uint32_t limit);

    // Whether the pattern matches anywhere in subject.
    Outcome Search(const QString& subject) const;

    // The first match with its groups: groups[0] is the whole match, groups[i] group i
    // (empty when the group took no part). groups is cleared unless the result is Match.
    Outcome Match(const QString& subject, QStringList* groups) const;

    // Replaces every match with the expanded template and stores the result in *out.
    // The template takes "$n" and "\n" (n = group number; "$0" is the whole match), "${n}",
    // "\{n}", "$&" and "\&" (whole match); "$$" and "\\" give one "$" or "\"; anything else
    // stays as written. Every search draws on budget when one is given; the result may hold at
    // most maxLength code units (negative: no limit). Unless the outcome is Match, *out is left
    // untouched: a replacement is made everywhere or nowhere.
    Outcome ReplaceAll(const QString& subject, const QString& replacement, QString* out,
                       WorkBudget* budget = nullptr, qsizetype maxLength = -1) const;

    int CaptureCount() const { return captureCount_; }
    bool IsJitCompiled() const { return jit_; }

private:
    struct Impl;
    explicit Regex(std::unique_ptr<Impl> impl);
    // >0 match, 0 none, <0 failure.
    int Exec(const QString& subject, qsizetype offset, WorkBudget* budget = nullptr) const;
    std::unique_ptr<Impl> impl_;
    int captureCount_ = 0;
    bool jit_ = false;
};

}  // namespace common
