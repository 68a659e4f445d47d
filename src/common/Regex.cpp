#include "common/Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <limits>

namespace common {

namespace {

struct CodeDeleter {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};

// What the engine does between two callouts is roughly one step per code unit it moved over,
// a couple of nanoseconds each in UTF mode; a callout itself, leaving and re-entering the JIT
// code, costs more. A search that finds nothing may scan the rest of the subject for a first
// or required character without any callout, at the speed of a vectorised scan.
constexpr int64_t kCalloutCost = 16;
constexpr int64_t kUnitsPerStep = 2;
constexpr int64_t kSearchCost = 100;
constexpr int64_t kUnitsPerScanStep = 4;
constexpr int64_t kPieceCost = 5;  // one piece of a replacement template, once per match

// One search's view of the budget: the position of the last callout, from which the next one
// measures how far the engine moved in between.
struct Meter {
    WorkBudget* budget;
    PCRE2_SIZE last;
};

int CountWork(pcre2_callout_block_16* block, void* data) {
    auto* meter = static_cast<Meter*>(data);
    const PCRE2_SIZE pos = block->current_position;
    const PCRE2_SIZE moved = pos > meter->last ? pos - meter->last : meter->last - pos;
    meter->last = pos;
    meter->budget->Charge(kCalloutCost + kUnitsPerStep * static_cast<int64_t>(moved));
    return meter->budget->Spent() ? PCRE2_ERROR_CALLOUT : 0;
}

PCRE2_SPTR16 Units(const QString& s) {
    return reinterpret_cast<PCRE2_SPTR16>(s.utf16());
}

// One part of a replacement template, parsed once per ReplaceAll call.
struct TemplatePiece {
    QString literal;  // used when group < 0
    int group = -1;
};

std::vector<TemplatePiece> ParseTemplate(const QString& tpl, int captureCount) {
    std::vector<TemplatePiece> pieces;
    QString literal;
    auto flush = [&] {
        if (!literal.isEmpty()) pieces.push_back({literal, -1});
        literal.clear();
    };
    const qsizetype n = tpl.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = tpl.at(i);
        if ((c != u'$' && c != u'\\') || i + 1 >= n) {
            literal += c;
            continue;
        }
        const QChar next = tpl.at(i + 1);
        if (next == c) {  // "$$" or "\\"
            literal += c;
            ++i;
        } else if (next == u'&') {
            flush();
            pieces.push_back({QString(), 0});
            ++i;
        } else if (next.isDigit() && next.unicode() < 0x80) {
            // Take as many digits as name an existing group; "$10" with one group is "$1", "0".
            qsizetype j = i + 1;
            int group = next.unicode() - u'0';
            while (j + 1 < n && tpl.at(j + 1).unicode() >= u'0' &&
                   tpl.at(j + 1).unicode() <= u'9') {
                const int longer = group * 10 + (tpl.at(j + 1).unicode() - u'0');
                if (longer > captureCount) break;
                group = longer;
                ++j;
            }
            flush();
            pieces.push_back({QString(), group});
            i = j;
        } else if (next == u'{') {
            const qsizetype close = tpl.indexOf(u'}', i + 2);
            bool ok = false;
            const int group = close > i + 2 ? tpl.mid(i + 2, close - i - 2).toInt(&ok) : -1;
            if (ok && group >= 0) {
                flush();
                pieces.push_back({QString(), group});
                i = close;
            } else {
                literal += c;
            }
        } else {
            literal += c;
        }
    }
    flush();
    return pieces;
}

}  // namespace

struct Regex::Impl {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> matchData;
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> matchContext;
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::~Regex() = default;

std::unique_ptr<Regex> Regex::Compile(const QString& pattern, unsigned options, QString* error) {
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
        pcre2_compile_context_create(nullptr));
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
    uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (options & CaseInsensitive) flags |= PCRE2_CASELESS;
    if (options & DotAll) flags |= PCRE2_DOTALL;
    if (options & Metered) flags |= PCRE2_AUTO_CALLOUT;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(Units(pattern), static_cast<PCRE2_SIZE>(pattern.size()), flags,
                                     &errorCode, &errorOffset, context.get());
    if (!code) {
        if (error) {
            PCRE2_UCHAR16 buffer[256];
            const int len = pcre2_get_error_message(errorCode, buffer, 256);
            *error =
                QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), len > 0 ? len : 0);
        }
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->code.reset(code);
    const bool jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    impl->matchData.reset(pcre2_match_data_create_from_pattern(code, nullptr));
    impl->matchContext.reset(pcre2_match_context_create(nullptr));
    uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    std::unique_ptr<Regex> regex(new Regex(std::move(impl)));
    regex->captureCount_ = static_cast<int>(captures);
    regex->jit_ = jit;
    return regex;
}

void Regex::SetMatchLimit(uint32_t limit) {
    pcre2_set_match_limit(impl_->matchContext.get(), limit ? limit : 10000000u);
}

int Regex::Exec(const QString& subject, qsizetype offset, WorkBudget* budget) const {
    Meter meter{budget, static_cast<PCRE2_SIZE>(offset)};
    if (budget) {
        budget->Charge(kSearchCost);
        if (budget->Spent()) return PCRE2_ERROR_CALLOUT;
    }
    // Callouts exist only in Metered patterns; without a budget they are not even called.
    pcre2_set_callout(impl_->matchContext.get(), budget ? CountWork : nullptr, &meter);
    // pcre2_match uses the JIT code itself when there is some.
    const int rc =
        pcre2_match(impl_->code.get(), Units(subject), static_cast<PCRE2_SIZE>(subject.size()),
                    static_cast<PCRE2_SIZE>(offset), PCRE2_NOTEMPTY, impl_->matchData.get(),
                    impl_->matchContext.get());
    if (rc == PCRE2_ERROR_NOMATCH) {
        if (budget) {
            const auto rest =
                static_cast<int64_t>(static_cast<PCRE2_SIZE>(subject.size()) -
                                     std::min(meter.last, PCRE2_SIZE(subject.size())));
            budget->Charge(rest / kUnitsPerScanStep);
        }
        return 0;
    }
    return rc;  // 0 from pcre2 (ovector too small) cannot happen: match data fits the pattern
}

Regex::Outcome Regex::Search(const QString& subject) const {
    const int rc = Exec(subject, 0);
    return rc > 0 ? Outcome::Match : rc == 0 ? Outcome::NoMatch : Outcome::Failed;
}

Regex::Outcome Regex::Match(const QString& subject, QStringList* groups) const {
    groups->clear();
    const int rc = Exec(subject, 0);
    if (rc <= 0) return rc == 0 ? Outcome::NoMatch : Outcome::Failed;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(impl_->matchData.get());
    for (int g = 0; g <= captureCount_; ++g) {
        if (g >= rc || ov[2 * g] == PCRE2_UNSET) {
            groups->append(QString());
        } else {
            groups->append(subject.mid(static_cast<qsizetype>(ov[2 * g]),
                                       static_cast<qsizetype>(ov[2 * g + 1] - ov[2 * g])));
        }
    }
    return Outcome::Match;
}

Regex::Outcome Regex::ReplaceAll(const QString& subject, const QString& replacement, QString* out,
                                 WorkBudget* budget, qsizetype maxLength) const {
    int rc = Exec(subject, 0, budget);
    if (rc <= 0) return rc == 0 ? Outcome::NoMatch : Outcome::Failed;
    if (budget) budget->Charge(replacement.size());
    const std::vector<TemplatePiece> pieces = ParseTemplate(replacement, captureCount_);
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(impl_->matchData.get());
    if (maxLength < 0) maxLength = std::numeric_limits<qsizetype>::max();
    QString result;
    result.reserve(std::min(subject.size(), maxLength));
    // Checked before every piece, so a template that multiplies the line never gets to build
    // more than the length allowed.
    auto append = [&](QStringView piece) {
        if (piece.size() > maxLength - result.size()) {
            if (budget) budget->Charge(result.size() / kUnitsPerScanStep);
            return false;
        }
        result.append(piece);
        return true;
    };
    qsizetype copied = 0;
    while (rc > 0) {
        const auto start = static_cast<qsizetype>(ov[0]);
        const auto end = static_cast<qsizetype>(ov[1]);
        if (!append(QStringView(subject).mid(copied, start - copied))) return Outcome::TooLong;
        for (const TemplatePiece& piece : pieces) {
            if (piece.group < 0) {
                if (!append(piece.literal)) return Outcome::TooLong;
            } else if (piece.group < rc && ov[2 * piece.group] != PCRE2_UNSET) {
                const auto gs = static_cast<qsizetype>(ov[2 * piece.group]);
                const auto ge = static_cast<qsizetype>(ov[2 * piece.group + 1]);
                if (!append(QStringView(subject).mid(gs, ge - gs))) return Outcome::TooLong;
            }
        }
        if (budget) budget->Charge(kPieceCost * static_cast<int64_t>(pieces.size()));
        copied = end;
        // Empty matches are never taken, so the search always moves forward.
        rc = end >= subject.size() ? 0 : Exec(subject, end, budget);
    }
    if (rc < 0) return Outcome::Failed;
    if (!append(QStringView(subject).mid(copied))) return Outcome::TooLong;
    if (budget) budget->Charge(result.size() / kUnitsPerScanStep);
    *out = std::move(result);
    return Outcome::Match;
}

}  // namespace common
