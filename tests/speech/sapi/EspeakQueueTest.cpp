// The engine's queue driven hard from the caller's thread: voices, rates and volumes change
// for every text while the engine works through hundreds of them. This test is built with
// AddressSanitizer, so a memory fault fails it instead of passing by luck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "EngineSupport.h"

namespace speech::sapi {
namespace {

using test::FindVoice;
using test::Rms;
using test::WaitIdle;

// The engine's audio cut into texts: a call without samples ends one.
class TextStore {
public:
    void Add(const short* samples, int count) {
        std::lock_guard lock(mutex_);
        if (!samples) {
            texts_.push_back(std::exchange(current_, {}));
            return;
        }
        current_.insert(current_.end(), samples, samples + count);
    }
    std::vector<std::vector<short>> Take() {
        std::lock_guard lock(mutex_);
        current_.clear();
        return std::exchange(texts_, {});
    }

private:
    std::mutex mutex_;
    std::vector<short> current_;
    std::vector<std::vector<short>> texts_;
};

TEST(EspeakQueue, EveryQueuedTextKeepsTheVoiceRateAndVolumeItWasQueuedWith) {
    struct Variant {
        const char* name;
        QString voice;
        QString text;
        int volume;
        int rate;
    };
    const Variant variants[] = {
        {"English", QStringLiteral("English (America)"),
         QStringLiteral("Hello, this is text number one."), 100, 0},
        {"JapaneseFast", QStringLiteral("Japanese"), QStringLiteral("こんにちは、にほんごです。"),
         70, 4},
        {"EnglishSlowSilent", QStringLiteral("English (America)"), QStringLiteral("A silent one."),
         0, -3},
        {"GermanQuiet", QStringLiteral("German"), QStringLiteral("Guten Tag, wie geht es?"), 40, 2},
    };
    constexpr size_t kVariants = std::size(variants);
    // Hundreds of texts wait here: read faster, they would not keep the rate they were queued
    // with, which is what this test is about.
    const test::PaceGuard pace({.SpeedUp = false});

    TextStore store;
    EspeakOptions options;
    options.Capture = [&store](const short* samples, int count) { store.Add(samples, count); };
    EspeakRuntime runtime(options);
    const std::vector<VoiceToken> voices = runtime.GetVoices();
    auto queue = [&](const Variant& variant) {
        const VoiceToken* token = FindVoice(voices, variant.voice);
        ASSERT_NE(token, nullptr) << variant.name;
        runtime.SetVoice(*token);
        runtime.SetVolume(variant.volume);
        runtime.SetRate(variant.rate);
        runtime.Speak(variant.text, SVSFlagsAsync);
    };

    // Each text alone first: what it must sound like in the queue. The engine's length for
    // a text varies a little with the text before it (up to about 2.5%), so each gets the
    // range of three rounds and a little slack; a voice or rate that leaks into another text
    // changes its length by far more (English read by the German voice: 6% shorter, by the
    // Japanese one: three times longer).
    struct Range {
        size_t low = SIZE_MAX;
        size_t high = 0;
    };
    std::vector<Range> alone(kVariants);
    for (int round = 0; round < 3; ++round) {
        for (size_t v = 0; v < kVariants; ++v) {
            queue(variants[v]);
            ASSERT_TRUE(WaitIdle(runtime, 15000));
            const std::vector<std::vector<short>> texts = store.Take();
            ASSERT_EQ(texts.size(), 1u) << variants[v].name;
            alone[v].low = std::min(alone[v].low, texts[0].size());
            alone[v].high = std::max(alone[v].high, texts[0].size());
        }
    }

    constexpr size_t kTexts = 400;
    for (size_t i = 0; i < kTexts; ++i) {
        queue(variants[i % kVariants]);
        // Listing the voices while the engine speaks is part of what the settings dialog does.
        if (i % 25 == 0) {
            EXPECT_EQ(runtime.GetVoices().size(), voices.size());
        }
    }
    ASSERT_TRUE(WaitIdle(runtime, 120000));

    const std::vector<std::vector<short>> texts = store.Take();
    ASSERT_EQ(texts.size(), kTexts);
    size_t wrong = 0;
    for (size_t i = 0; i < kTexts; ++i) {
        const Variant& variant = variants[i % kVariants];
        const bool silent = variant.volume == 0;
        const Range& range = alone[i % kVariants];
        const double size = static_cast<double>(texts[i].size());
        const bool ok = size >= range.low * 0.98 && size <= range.high * 1.02 &&
                        (silent ? Rms(texts[i]) < 1.0 : Rms(texts[i]) > 100.0);
        if (!ok && ++wrong <= 5) {
            ADD_FAILURE() << "text " << i << " (" << variant.name << "): " << texts[i].size()
                          << " samples, alone " << range.low << " to " << range.high << ", level "
                          << Rms(texts[i]);
        }
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace speech::sapi
