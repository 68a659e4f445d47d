#pragma once

#include <QString>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "speech/Pace.h"
#include "speech/sapi/EspeakRuntime.h"

namespace speech::sapi::test {

// Sets the pace the engine reads a backlog at for one test, and restores the one before.
class PaceGuard {
public:
    explicit PaceGuard(const PaceOptions& options) : saved_(PaceCurrent()) { PaceSet(options); }
    ~PaceGuard() { PaceSet(saved_); }
    PaceGuard(const PaceGuard&) = delete;
    PaceGuard& operator=(const PaceGuard&) = delete;

private:
    const PaceOptions saved_;
};

// How many of count texts of seconds each (messages chat messages each), queued one after another
// while none begins, a summary tells: no more than SummaryAfter waits, the oldest go, the newest
// never; and as nothing begins, the one summary stays open, so only its first leaving out needs
// two messages.
inline int LeftOutOf(int count, double seconds, const PaceOptions& options, int messages = 1) {
    int left = 0;
    int waiting = 0;
    for (int i = 0; i < count; ++i) {
        ++waiting;
        int leave = 0;
        while (waiting - leave > 1 && (waiting - leave) * seconds > options.SummaryAfter) ++leave;
        if (leave > 0 && left == 0 && leave * messages < 2 && waiting - leave > 1) ++leave;
        if (leave > 0 && (left > 0 || leave * messages >= 2)) {
            left += leave;
            waiting -= leave;
        }
    }
    return left;
}

// Samples the engine hands over on its own thread.
class SampleStore {
public:
    void Add(const short* samples, int count) {
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), samples, samples + count);
    }
    std::vector<short> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(samples_, {});
    }
    size_t Size() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }

private:
    std::mutex mutex_;
    std::vector<short> samples_;
};

inline double Rms(const std::vector<short>& samples) {
    if (samples.empty()) return 0.0;
    double sum = 0.0;
    for (short s : samples) sum += double(s) * s;
    return std::sqrt(sum / samples.size());
}

// Waits until the engine's queue is empty; false when it still works after the time-out.
inline bool WaitIdle(const EspeakRuntime& runtime, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (runtime.IsSpeaking()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline const VoiceToken* FindVoice(const std::vector<VoiceToken>& voices, const QString& id) {
    for (const VoiceToken& voice : voices) {
        if (voice.Id == id) return &voice;
    }
    return nullptr;
}

}  // namespace speech::sapi::test
