// The reading dictionary on one chat line: TransApply with its compiled patterns against
// compiling every word for every line, and the cost of words that backtrack catastrophically.
// Prints the ratios of the medians and the memory of a 10,000-entry dictionary at the end.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include "common/Regex.h"
#include "dictionary/Dictionary.h"
#include "platform/Folders.h"

namespace {

constexpr int kWordsInLine = 5;

// Literal words of 2 to 6 characters, Japanese and Latin mixed as readers teach them.
dictionary::TTransLists MakeEntries(int count) {
    static const QString letters = QString::fromUtf8(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
        "あいうえおかきくけこさしすせそたちつてとなにぬねのまみむめもやゆよらりるれろわん"
        "アイウエオカキクケコサシスセソタチツテトナニヌネノマミムメモヤユヨラリルレロワン"
        "日本語漢字読書会話時間今明後前上下左右大小高安新古長短");
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> length(2, 6);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(letters.size()) - 1);
    dictionary::TTransLists entries;
    entries.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        QString word;
        const int n = length(random);
        for (int k = 0; k < n; ++k) word += letters.at(pick(random));
        entries.push_back({word, QStringLiteral("よみ%1").arg(i)});
    }
    return entries;
}

// A 300-character chat line that holds a few of the words.
QString MakeLine(const dictionary::TTransLists& entries) {
    const QString chat = QString::fromUtf8(
        "Alice Resident: こんにちは！今日はサンドボックスで新しい家を建てています。"
        "Does anyone know how to link prims without losing the textures? ");
    QString line;
    const size_t step = entries.size() / kWordsInLine;
    for (int i = 0; line.size() < 300; ++i) {
        line += chat.mid((i * 37) % chat.size(), 40);
        if (i < kWordsInLine) line += QLatin1Char(' ') + entries[i * step].src + QLatin1Char(' ');
    }
    line.truncate(300);
    return line;
}

struct Fixture {
    dictionary::TTransLists entries;
    QString line;
};

const Fixture& FixtureFor(int count) {
    static std::map<int, Fixture> fixtures;
    auto it = fixtures.find(count);
    if (it == fixtures.end()) {
        Fixture f;
        f.entries = MakeEntries(count);
        f.line = MakeLine(f.entries);
        it = fixtures.emplace(count, std::move(f)).first;
    }
    return it->second;
}

PCRE2_SPTR16 Units(const QString& s) {
    return reinterpret_cast<PCRE2_SPTR16>(s.utf16());
}

struct CodeFree {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

Code CompileRaw(const QString& pattern, pcre2_compile_context* context) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return Code(pcre2_compile(Units(pattern), static_cast<PCRE2_SIZE>(pattern.size()),
                              PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, context));
}

// pcre2_substitute over the whole line, as a straightforward implementation would do it.
QString SubstituteRaw(const pcre2_code* code, const QString& text, const QString& replacement,
                      pcre2_match_data* data) {
    std::u16string out(text.size() * 2 + 64, u'\0');
    for (;;) {
        PCRE2_SIZE length = out.size();
        const int rc = pcre2_substitute(
            code, Units(text), static_cast<PCRE2_SIZE>(text.size()), 0,
            PCRE2_SUBSTITUTE_GLOBAL | PCRE2_NOTEMPTY | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, data,
            nullptr, Units(replacement), static_cast<PCRE2_SIZE>(replacement.size()),
            reinterpret_cast<PCRE2_UCHAR16*>(out.data()), &length);
        if (rc == PCRE2_ERROR_NOMEMORY) {
            out.resize(length);
            continue;
        }
        if (rc < 0) return text;
        return QString::fromUtf16(out.data(), static_cast<qsizetype>(length));
    }
}

struct Raw {
    std::unique_ptr<pcre2_compile_context, void (*)(pcre2_compile_context*)> context{
        pcre2_compile_context_create(nullptr), pcre2_compile_context_free};
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data{
        pcre2_match_data_create(32, nullptr), pcre2_match_data_free};
    Raw() { pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY); }
};

// Every word compiled anew for every line (no JIT: it would not pay for one search).
void BM_CompileEveryTime(benchmark::State& state) {
    const Fixture& f = FixtureFor(static_cast<int>(state.range(0)));
    Raw raw;
    for (auto _ : state) {
        QString text = f.line;
        for (const dictionary::TTransList& entry : f.entries) {
            Code code = CompileRaw(entry.src, raw.context.get());
            if (code) text = SubstituteRaw(code.get(), text, entry.dst, raw.data.get());
        }
        benchmark::DoNotOptimize(text);
    }
}

// Compiled and JIT-compiled once, but pcre2_substitute (with its copy of the line) for every
// entry: what caching alone gives.
void BM_CachedSubstitute(benchmark::State& state) {
    const Fixture& f = FixtureFor(static_cast<int>(state.range(0)));
    Raw raw;
    std::vector<Code> codes;
    for (const dictionary::TTransList& entry : f.entries) {
        codes.push_back(CompileRaw(entry.src, raw.context.get()));
        if (codes.back()) pcre2_jit_compile(codes.back().get(), PCRE2_JIT_COMPLETE);
    }
    for (auto _ : state) {
        QString text = f.line;
        for (size_t i = 0; i < codes.size(); ++i) {
            if (codes[i])
                text = SubstituteRaw(codes[i].get(), text, f.entries[i].dst, raw.data.get());
        }
        benchmark::DoNotOptimize(text);
    }
}

void BM_TransApply(benchmark::State& state) {
    const Fixture& f = FixtureFor(static_cast<int>(state.range(0)));
    dictionary::TransLists = f.entries;
    QString expected = dictionary::TransApply(f.line);
    if (expected == f.line) state.SkipWithError("no word of the line was replaced");
    for (auto _ : state) {
        QString text = dictionary::TransApply(f.line);
        benchmark::DoNotOptimize(text);
    }
    dictionary::TransLists.clear();
}

// One taught word that backtracks catastrophically, on a 300-character line made to hurt it,
// through TransApply (with the dictionary's match limit) and with the engine's default limit.
struct Catastrophe {
    const char* word;
    QString line;
};
Catastrophe CatastropheFor(int which) {
    switch (which) {
        case 0:
            return {"(a+)+$", QString(299, u'a') + QLatin1Char('b')};
        case 1:
            return {"(a|aa)+$", QString(299, u'a') + QLatin1Char('b')};
        default:
            return {"(\\w+\\s?)+$", QString(299, u'a') + QLatin1Char('!')};
    }
}
constexpr int kCatastrophes = 3;

void BM_CatastrophicWord(benchmark::State& state) {
    const Catastrophe c = CatastropheFor(static_cast<int>(state.range(0)));
    state.SetLabel(c.word);
    dictionary::TransLists = {{QString::fromUtf8(c.word), QStringLiteral("X")}};
    for (auto _ : state) {
        QString text = dictionary::TransApply(c.line);
        benchmark::DoNotOptimize(text);
    }
    dictionary::TransLists.clear();
}

void BM_CatastrophicWordDefaultLimit(benchmark::State& state) {
    const Catastrophe c = CatastropheFor(static_cast<int>(state.range(0)));
    state.SetLabel(c.word);
    auto regex = common::Regex::Compile(QString::fromUtf8(c.word));
    for (auto _ : state) {
        QString text;
        benchmark::DoNotOptimize(regex->ReplaceAll(c.line, QStringLiteral("X"), &text));
    }
}

BENCHMARK(BM_CompileEveryTime)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_CachedSubstitute)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_TransApply)->Arg(100)->Arg(1000)->Arg(10000)->Repetitions(5)->ReportAggregatesOnly();
// A word that matches again and again, each search just below the limit, costs the most one
// word can cost on a line. The runs of "a" before each "y" decide how close to the limit each
// search comes; the sweep finds the worst length under the limit in force.
void BM_ManyNearLimitMatches(benchmark::State& state) {
    const auto run = static_cast<qsizetype>(state.range(0));
    QString line;
    while (line.size() < 300) line += QString(run, u'a') + QLatin1Char('y');
    line.truncate(300);
    dictionary::TransLists = {{QStringLiteral("(a+)+$|y"), QStringLiteral("X")}};
    const bool replaced = dictionary::TransApply(line) != line;
    state.SetLabel(replaced ? "replaced" : "limit reached, line unchanged");
    for (auto _ : state) {
        QString text = dictionary::TransApply(line);
        benchmark::DoNotOptimize(text);
    }
    dictionary::TransLists.clear();
}
constexpr int kShortestRun = 8, kLongestRun = 16;

BENCHMARK(BM_CatastrophicWord)
    ->DenseRange(0, kCatastrophes - 1)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_CatastrophicWordDefaultLimit)->DenseRange(0, kCatastrophes - 1)->Iterations(3);
BENCHMARK(BM_ManyNearLimitMatches)
    ->DenseRange(kShortestRun, kLongestRun)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

// Collects the medians (or the single run) to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                nanoseconds_[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedRealTime() * 1e9 /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }

    void PrintRatios() const {
        std::printf("\nTransApply against the alternatives on a 300-character line (median):\n");
        for (const char* n : {"100", "1000", "10000"}) {
            const double apply = Get(std::string("BM_TransApply/") + n);
            const double compile = Get(std::string("BM_CompileEveryTime/") + n);
            const double cached = Get(std::string("BM_CachedSubstitute/") + n);
            if (apply <= 0) continue;
            std::printf(
                "  %5s entries: TransApply %8.1f us; compiling every time %8.1f us (%.1fx); "
                "cached + pcre2_substitute %8.1f us (%.1fx)\n",
                n, apply / 1e3, compile / 1e3, compile / apply, cached / 1e3, cached / apply);
        }
        std::printf("\nOne catastrophic word on a 300-character line:\n");
        for (int i = 0; i < kCatastrophes; ++i) {
            const std::string arg = "/" + std::to_string(i);
            std::printf("  %-12s dictionary limit %8.3f ms; engine default %9.3f ms\n",
                        CatastropheFor(i).word, Get("BM_CatastrophicWord" + arg) / 1e6,
                        Get("BM_CatastrophicWordDefaultLimit" + arg) / 1e6);
        }
        double worst = 0;
        int worstRun = 0;
        for (int run = kShortestRun; run <= kLongestRun; ++run) {
            const double t = Get("BM_ManyNearLimitMatches/" + std::to_string(run));
            if (t > worst) worst = t, worstRun = run;
        }
        std::printf("  (a+)+$|y     matching again and again: worst %.3f ms (runs of %d)\n",
                    worst / 1e6, worstRun);
    }

private:
    double Get(const std::string& name) const {
        auto it = nanoseconds_.find(name);
        return it == nanoseconds_.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> nanoseconds_;
};

size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t HeapBytes() {
    return mallinfo2().uordblks;
}

// The memory that 10,000 entries take: their strings, then the compiled patterns beside them.
void ReportMemory() {
    const size_t rss0 = ResidentBytes(), heap0 = HeapBytes();
    dictionary::TransLists = MakeEntries(10000);
    const QString line = MakeLine(dictionary::TransLists);
    const size_t rss1 = ResidentBytes(), heap1 = HeapBytes();
    const auto start = std::chrono::steady_clock::now();
    dictionary::TransApply(line);  // the first line sets up every word
    const std::chrono::duration<double, std::milli> first =
        std::chrono::steady_clock::now() - start;
    const size_t rss2 = ResidentBytes(), heap2 = HeapBytes();
    std::printf("Memory of a 10,000-entry dictionary:\n");
    std::printf("  entries (words and readings): heap %.2f MiB, resident %.2f MiB\n",
                (heap1 - heap0) / 1048576.0, (rss1 - rss0) / 1048576.0);
    std::printf("  compiled patterns: heap %.2f MiB, resident %.2f MiB (JIT code included)\n",
                (heap2 - heap1) / 1048576.0, (rss2 - rss1) / 1048576.0);
    std::printf("  per entry in all: %.0f bytes resident\n", (rss2 - rss0) / 10000.0);
    std::printf("  the first line after loading (sets up every word): %.0f ms, once\n\n",
                first.count());
    dictionary::TransLists.clear();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // TransApply never writes, but keep the program folder away from the build tree anyway.
    QTemporaryDir folder;
    platform::SetProgramFolderForTest(folder.path());
    ReportMemory();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
