// Cost of the Japanese readings: converting 1,000 characters of chat against synthesising the
// same text with the engine's Japanese voice, MeCab's first opening, and the worst inputs a
// chat can send (runs of letters MeCab does not know).
#include <benchmark/benchmark.h>

#include <chrono>

#include "EngineSupport.h"
#include "SynthesisTiming.h"
#include "platform/Environment.h"
#include "speech/sapi/JapaneseReading.h"

namespace speech::sapi {
namespace {

using bench::Clock;
using bench::MsSince;

QString ThousandCharactersOfChat() {
    const QString lines[] = {
        QStringLiteral("田中: 今日は良い天気ですね。"),
        QStringLiteral("佐藤: 3時に駅の前で会いましょう！"),
        QStringLiteral("鈴木: KOEMORIの新しい版を2026年に出します😀"),
        QStringLiteral("高橋: 昨日は友達と映画を見に行きました、とても面白かったです。"),
        QStringLiteral("田中: へえ、何という映画？"),
    };
    QString text;
    for (int i = 0; text.size() < 1000; ++i) text += lines[i % 5] + QStringLiteral("\r\n");
    return text.left(1000);
}

void BM_JapaneseReadingAgainstSynthesis(benchmark::State& state) {
    if (!JapaneseReading::Available()) {
        state.SkipWithError("MeCab's IPA dictionary is not installed");
        return;
    }
    const QString text = ThousandCharactersOfChat();
    // The first text of a run also opens the dictionary: another one is opened first, so the
    // normal one is opened afresh.
    platform::EnvironmentGuard system;
    system->MecabDictionaryFolder = QStringLiteral("/nonexistent/koemori/ipadic");
    JapaneseReading::Available();
    system->MecabDictionaryFolder.reset();
    auto start = Clock::now();
    JapaneseReading::Convert(text);
    const double first = MsSince(start);

    double converting = 0;
    for (auto _ : state) {
        start = Clock::now();
        benchmark::DoNotOptimize(JapaneseReading::Convert(text));
        const double ms = MsSince(start);
        state.SetIterationTime(ms / 1000.0);
        converting += ms;
    }
    converting /= static_cast<double>(state.iterations());
    // With the readings, as the voice gets it.
    const double synthesis = bench::SynthesisMs(text, QStringLiteral("Japanese"), 120000);
    state.counters["convert_ms_per_1000_chars"] = converting;
    state.counters["first_convert_ms"] = first;
    state.counters["synthesis_ms"] = synthesis;
    state.counters["convert_per_synthesis"] = converting / synthesis;
}
BENCHMARK(BM_JapaneseReadingAgainstSynthesis)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);

// 100 KB that a chat could send, against the same size of ordinary Japanese text.
void BM_JapaneseReadingOfHostileText(benchmark::State& state) {
    if (!JapaneseReading::Available()) {
        state.SkipWithError("MeCab's IPA dictionary is not installed");
        return;
    }
    const QString ordinary = QStringLiteral("今日は良い天気ですね。").repeated(3300);
    const QString units[] = {QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("ア"),
                             QStringLiteral("😀")};
    const QString hostile =
        units[state.range(0)].repeated(100 * 1024 / units[state.range(0)].toUtf8().size());
    double hostileMs = 0, ordinaryMs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(JapaneseReading::Convert(hostile));
        const double ms = MsSince(start);
        hostileMs += ms;
        state.SetIterationTime(ms / 1000.0);
        start = Clock::now();
        benchmark::DoNotOptimize(JapaneseReading::Convert(ordinary));
        ordinaryMs += MsSince(start);
    }
    state.counters["hostile_ms"] = hostileMs / static_cast<double>(state.iterations());
    state.counters["ordinary_ms"] = ordinaryMs / static_cast<double>(state.iterations());
    state.counters["hostile_per_ordinary"] = hostileMs / ordinaryMs;
}
BENCHMARK(BM_JapaneseReadingOfHostileText)
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace speech::sapi
