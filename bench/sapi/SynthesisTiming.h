#pragma once

// Timing shared by the speech benchmarks: milliseconds since a moment, and how long the engine
// takes to synthesise a whole text into memory, the yardstick the other figures are set against.

#include <QString>
#include <chrono>
#include <vector>

#include "EngineSupport.h"

namespace speech::sapi::bench {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Mean time of three complete syntheses of the text with the named voice, the audio kept in
// memory; each waits at most waitMs for the engine to go idle.
inline double SynthesisMs(const QString& text, const QString& voice, int waitMs) {
    test::SampleStore store;
    EspeakOptions options;
    options.Capture = [&store](const short* samples, int count) { store.Add(samples, count); };
    EspeakRuntime runtime(options);
    const std::vector<VoiceToken> voices = runtime.GetVoices();
    runtime.SetVoice(*test::FindVoice(voices, voice));
    double total = 0;
    constexpr int kRuns = 3;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        runtime.Speak(text, SVSFlagsAsync);
        test::WaitIdle(runtime, waitMs);
        total += MsSince(start);
        store.Take();
    }
    return total / kRuns;
}

}  // namespace speech::sapi::bench
