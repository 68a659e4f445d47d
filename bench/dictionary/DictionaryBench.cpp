// The reading dictionary on one chat line: TransApply with its compiled patterns against
// compiling every word for every line, the cost of words that backtrack catastrophically, the
// most that hostile words can make one line cost against the line's work budget, and the
// teaching commands on hostile lines. Prints the ratios of the medians and the memory of a
// 10,000-entry dictionary at the end.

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

#include "RunWithRatios.h"
#include "common/Regex.h"
#include "dictionary/Dictionary.h"
#include "dictionary/TeachingCommand.h"
#include "platform/Environment.h"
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

// A chat that floods teaching commands, at a dictionary of 1,000 or 10,000 entries: the time
// one teach holds the window (the command alone, and the chat path, which then runs the
// dictionary over the confirmation), against writing the whole file once, which every teach
// did before the file was written in the background. Each teach re-teaches an existing word,
// so the dictionary keeps its size.
QString Learnt(const QString& word, const QString& reading) {
    return QStringLiteral("I studyed ") + word + QStringLiteral(" as ") + reading + u'.';
}
QString Forgot(const QString& word) {
    return QStringLiteral("I forget ") + word + u'.';
}

void FillDictionary(int entries) {
    dictionary::TransLists.clear();
    for (int i = 0; i < entries; ++i) {
        dictionary::TransLists.push_back(
            {QStringLiteral("word%1").arg(i), QStringLiteral("reading%1").arg(i)});
    }
    dictionary::TransListSave();
}

void BM_Teach(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const bool chatPath = state.range(1) != 0;
    FillDictionary(entries);
    int taught = 0;
    for (auto _ : state) {
        const QString line =
            QStringLiteral("Study(word%1=again%2)").arg(taught % entries).arg(taught);
        ++taught;
        QString said = dictionary::TransCommand(line, {Learnt, Forgot});
        if (chatPath) said = dictionary::TransApply(said);
        benchmark::DoNotOptimize(said);
    }
    dictionary::TransListFlush();
    dictionary::TransLists.clear();
}

void BM_WriteWholeFile(benchmark::State& state) {
    FillDictionary(static_cast<int>(state.range(0)));
    for (auto _ : state) dictionary::TransListSave();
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
BENCHMARK(BM_Teach)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteWholeFile)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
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

// Words taught to hurt, each with the line that hurts it most, measured through TransApply
// and, where it ends within seconds, the way every word used to run: each search with only its
// match limit, no budget for the line, no bound on the line's growth.
struct Hostile {
    const char* name;
    QStringList words;
    QString reading;
    QString line;
    bool unboundedTooSlow;  // minutes, or out of memory
};
QString Repeat(const QString& piece, qsizetype length) {
    QString line;
    while (line.size() < length) line += piece;
    line.truncate(length);
    return line;
}
Hostile HostileFor(int which) {
    switch (which) {
        case 0:
            return {"(a+)+b, runs of 12 a, 4K line",
                    {QStringLiteral("(a+)+b")},
                    QStringLiteral("X"),
                    Repeat(QStringLiteral("aaaaaaaaaaaa "), 4096),
                    false};
        case 1:
            return {"a{1,1000}a{1,1000}b, 4,094 a !b",
                    {QStringLiteral("a{1,1000}a{1,1000}b")},
                    QStringLiteral("X"),
                    QString(4094, u'a') + QStringLiteral("!b"),
                    false};
        case 2:
            return {"a(?=.*!), 30,000 chars",
                    {QStringLiteral("a(?=.*!)")},
                    QStringLiteral("b"),
                    QString(29999, u'a') + QLatin1Char('!'),
                    false};
        case 3:
            return {"a(?=.*!), 100,000 chars",
                    {QStringLiteral("a(?=.*!)")},
                    QStringLiteral("b"),
                    QString(99999, u'a') + QLatin1Char('!'),
                    true};
        case 4:
            return {"4 x . -> 50 x $0, 100 chars",
                    {QStringLiteral("."), QStringLiteral(".(?#2)"), QStringLiteral(".(?#3)"),
                     QStringLiteral(".(?#4)")},
                    QStringLiteral("$0").repeated(50),
                    QString(100, u'x'),
                    true};
        case 5:
            return {"(.+)sann, 16,000 chars, no sann",
                    {QString::fromUtf8("(.+)さん")},
                    QStringLiteral("$1"),
                    Repeat(QString::fromUtf8("ほんとうに"), 16000),
                    false};
        default:
            return {"(.*)\\1!, 4K line",
                    {QStringLiteral("(.*)\\1!")},
                    QStringLiteral("X"),
                    QString(4096, u'a'),
                    false};
    }
}
constexpr int kHostiles = 7;

void BM_HostileWord(benchmark::State& state) {
    const Hostile h = HostileFor(static_cast<int>(state.range(0)));
    state.SetLabel(h.name);
    dictionary::TransLists.clear();
    for (const QString& word : h.words) dictionary::TransLists.push_back({word, h.reading});
    for (auto _ : state) {
        QString text = dictionary::TransApply(h.line);
        benchmark::DoNotOptimize(text);
    }
    dictionary::TransLists.clear();
}

void BM_HostileWordUnbounded(benchmark::State& state) {
    const Hostile h = HostileFor(static_cast<int>(state.range(0)));
    state.SetLabel(h.name);
    if (h.unboundedTooSlow) {
        state.SkipWithError("takes minutes or runs out of memory");
        for (auto _ : state) {
        }
        return;
    }
    std::vector<std::unique_ptr<common::Regex>> regexes;
    for (const QString& word : h.words) {
        regexes.push_back(common::Regex::Compile(word));
        regexes.back()->SetMatchLimit(15000);
    }
    for (auto _ : state) {
        QString text = h.line, replaced;
        for (const auto& regex : regexes) {
            if (regex->ReplaceAll(text, h.reading, &replaced) == common::Regex::Outcome::Match)
                text.swap(replaced);
        }
        benchmark::DoNotOptimize(text);
    }
}

// The worst line against the budget: n hostile entries (the words above in turn, each kept
// distinct by a comment), on each of the hostile lines; the report takes the slowest line.
void BM_WorstLine(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Hostile target = HostileFor(static_cast<int>(state.range(1)));
    state.SetLabel(target.name);
    dictionary::TransLists.clear();
    for (int i = 0; i < n; ++i) {
        const Hostile h = HostileFor(i % kHostiles);
        const QString word = h.words.front() + QStringLiteral("(?#%1)").arg(i);
        dictionary::TransLists.push_back({word, h.reading});
    }
    for (auto _ : state) {
        QString text = dictionary::TransApply(target.line);
        benchmark::DoNotOptimize(text);
    }
    dictionary::TransLists.clear();
}

// The teaching commands on a hostile line and on an ordinary chat line: the patterns they
// were first recognised with against the one-pass parser.
QString CommandLine(int which) {
    if (which == 0) return QStringLiteral("Study(") + QString(10000, u'=') + QLatin1Char('x');
    return FixtureFor(100).line;
}
void BM_CommandByPattern(benchmark::State& state) {
    const QString line = CommandLine(static_cast<int>(state.range(0)));
    static const auto study =
        common::Regex::Compile(QString::fromUtf8("^(教育|Study|study)[(（](.*)[=＝](.*)[)）]$"));
    static const auto forget =
        common::Regex::Compile(QString::fromUtf8("^(忘却|Forget|forget)[(（](.*)[)）]$"));
    QStringList groups;
    for (auto _ : state) {
        benchmark::DoNotOptimize(study->Match(line, &groups));
        benchmark::DoNotOptimize(forget->Match(line, &groups));
    }
}
void BM_CommandParsed(benchmark::State& state) {
    const QString line = CommandLine(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(dictionary::ParseTeachingCommand(line));
}

BENCHMARK(BM_HostileWord)->DenseRange(0, kHostiles - 1)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_HostileWordUnbounded)->DenseRange(0, kHostiles - 1)->Iterations(1);
BENCHMARK(BM_WorstLine)
    ->ArgsProduct({{1, 50, 1000}, benchmark::CreateDenseRange(0, kHostiles - 1, 1)})
    ->Repetitions(3)
    ->ReportAggregatesOnly();
BENCHMARK(BM_CommandByPattern)->DenseRange(0, 1)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_CommandParsed)->DenseRange(0, 1)->Repetitions(3)->ReportAggregatesOnly();

// Collects the medians (or the single run) to print the ratios after the table. The figures are
// CPU time: the code measured runs on one thread, and the machine may be busy with other work.
class RatioReporter : public benchsupport::TimesReporter {
public:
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

        std::printf("\nHostile words through TransApply (budget %.1f M units) against no budget:\n",
                    dictionary::kLineWorkBudget / 1e6);
        for (int i = 0; i < kHostiles; ++i) {
            const std::string arg = "/" + std::to_string(i);
            const double bounded = Get("BM_HostileWord" + arg);
            const double unbounded = Get("BM_HostileWordUnbounded" + arg);
            std::printf("  %-36s %8.3f ms; ", HostileFor(i).name, bounded / 1e6);
            if (unbounded > 0)
                std::printf("unbounded %10.3f ms (%.0fx)\n", unbounded / 1e6, unbounded / bounded);
            else
                std::printf("unbounded: minutes or out of memory\n");
        }
        std::printf("\nThe worst line against the budget:\n");
        for (int n : {1, 50, 1000}) {
            double worst = 0;
            int worstLine = 0;
            for (int i = 0; i < kHostiles; ++i) {
                const double t = Get("BM_WorstLine/" + std::to_string(n) + "/" + std::to_string(i));
                if (t > worst) worst = t, worstLine = i;
            }
            std::printf("  %4d hostile entries: %.3f ms (%s)\n", n, worst / 1e6,
                        HostileFor(worstLine).name);
        }
        std::printf("\nA flood of teaching, time per teach on the window's thread (mean):\n");
        for (const char* n : {"1000", "10000"}) {
            const double teach = Real(std::string("BM_Teach/") + n + "/0");
            const double path = Real(std::string("BM_Teach/") + n + "/1");
            const double write = Real(std::string("BM_WriteWholeFile/") + n);
            if (teach <= 0 || write <= 0) continue;
            std::printf(
                "  %5s entries: teach %8.3f ms, with the dictionary over the confirmation "
                "%8.3f ms; writing the whole file %8.3f ms (%.0fx the teach)\n",
                n, teach / 1e6, path / 1e6, write / 1e6, write / teach);
        }
        std::printf("\nTeaching commands, patterns against the parser:\n");
        const char* lines[] = {"\"Study(\" + 10,000 \"=\" + \"x\"", "300-character chat line"};
        for (int i = 0; i < 2; ++i) {
            const std::string arg = "/" + std::to_string(i);
            const double pattern = Get("BM_CommandByPattern" + arg);
            const double parsed = Get("BM_CommandParsed" + arg);
            std::printf("  %-32s patterns %10.3f us; parser %8.3f us (%.0fx)\n", lines[i],
                        pattern / 1e3, parsed / 1e3, parsed > 0 ? pattern / parsed : 0.0);
        }
    }

private:
    // Nanoseconds per iteration: CPU time, and real time.
    double Get(const std::string& name) const { return CpuMs(name) * 1e6; }
    double Real(const std::string& name) const { return RealMs(name) * 1e6; }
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

// How much of an ordinary 10,000-word dictionary still applies on long lines under the budget:
// the words replaced through TransApply against every word applied without a budget.
void ReportLongLines() {
    dictionary::TransLists = MakeEntries(10000);
    std::vector<std::unique_ptr<common::Regex>> regexes;
    for (const dictionary::TTransList& entry : dictionary::TransLists)
        regexes.push_back(common::Regex::Compile(entry.src));
    std::printf("10,000 plain words on long lines (a word every 60 characters):\n");
    for (qsizetype length : {300, 4000, 16000, 100000}) {
        QString line;
        for (int i = 0; line.size() < length; ++i)
            line += FixtureFor(100).line.mid((i * 37) % 250, 55) + QLatin1Char(' ') +
                    dictionary::TransLists[(static_cast<size_t>(i) * 7919) % 10000].src +
                    QLatin1Char(' ');
        line.truncate(length);
        dictionary::TransApply(line);  // compiles the words this line needs
        auto start = std::chrono::steady_clock::now();
        const QString bounded = dictionary::TransApply(line);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        start = std::chrono::steady_clock::now();
        QString unbounded = line, replaced;
        for (size_t i = 0; i < regexes.size(); ++i) {
            if (regexes[i] && regexes[i]->ReplaceAll(unbounded, dictionary::TransLists[i].dst,
                                                     &replaced) == common::Regex::Outcome::Match)
                unbounded.swap(replaced);
        }
        const std::chrono::duration<double, std::milli> tookUnbounded =
            std::chrono::steady_clock::now() - start;
        const QString reading = QStringLiteral("よみ");
        std::printf(
            "  %6lld characters: %5lld readings put in, %.2f ms (%s); without a budget %5lld, "
            "%.2f ms\n",
            static_cast<long long>(length), static_cast<long long>(bounded.count(reading)),
            took.count(), bounded == unbounded ? "same line" : "line differs",
            static_cast<long long>(unbounded.count(reading)), tookUnbounded.count());
    }
    std::printf("\n");
    dictionary::TransLists.clear();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // TransApply never writes, but keep the program folder away from the build tree anyway.
    QTemporaryDir folder;
    platform::EnvironmentGuard system;
    system->ProgramFolder = folder.path();
    ReportMemory();
    ReportLongLines();

    return benchsupport::RunWithRatios<RatioReporter>(argc, argv);
}
