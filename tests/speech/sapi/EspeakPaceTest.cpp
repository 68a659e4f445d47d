// A backlog in the embedded engine's own queue: the lines waiting longest behind are read
// faster, the pace comes back as the queue drains, and every line is still spoken once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "EngineSupport.h"

namespace speech::sapi {
namespace {

using test::FindVoice;
using test::PaceGuard;
using test::WaitIdle;

// What the engine's thread reports: each text as it begins with its speed, each text's audio
// as it ends. The first samples wait until the gate opens, so the test decides what is queued
// behind the first text before anything begins after it.
class Recorder {
public:
    struct Line {
        QString Text;
        int WordsPerMinute = 0;
    };

    void Began(const QString& text, int wordsPerMinute) {
        std::lock_guard lock(mutex_);
        began_.push_back({text, wordsPerMinute});
        changed_.notify_all();
    }
    void Samples(const short* samples, int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
        if (!samples) {
            lengths_.push_back(std::exchange(current_, 0));
            return;
        }
        current_ += static_cast<size_t>(count);
    }
    void WaitBegun(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return began_.size() >= count; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<Line> Lines() {
        std::lock_guard lock(mutex_);
        return began_;
    }
    std::vector<size_t> Lengths() {
        std::lock_guard lock(mutex_);
        return lengths_;
    }
    // A runtime's options that report to this recorder.
    EspeakOptions Options() {
        EspeakOptions options;
        options.Began = [this](const QString& text, int wpm) { Began(text, wpm); };
        options.Capture = [this](const short* samples, int count) { Samples(samples, count); };
        return options;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<Line> began_;
    std::vector<size_t> lengths_;  // samples of each text spoken to its end
    size_t current_ = 0;
};

// Lines of the same length, so that the estimate behind each is exact.
QString MarkerLine(int i) {
    return QStringLiteral("Marker %1 the quick brown fox jumps over the lazy dog.")
        .arg(i, 2, 10, QChar(u'0'));
}

TEST(EspeakPace, ALongBacklogIsReadFasterAndEveryLineIsSpokenOnce) {
    const PaceOptions pace{.SpeedUp = true, .SpeedUpAfter = 15.0, .MaxSpeed = 2.5};
    PaceGuard guard(pace);
    Recorder recorder;
    EspeakRuntime runtime(recorder.Options());
    const std::vector<VoiceToken> voices = runtime.GetVoices();
    const VoiceToken* english = FindVoice(voices, QStringLiteral("English (America)"));
    ASSERT_NE(english, nullptr);
    runtime.SetVoice(*english);

    // Every line the same length, so the estimate behind line i is exact: (count - i) lines.
    constexpr int kLines = 40;
    const double each = EstimateSeconds(MarkerLine(0), EspeakRuntime::ReadingSpeedFor(false));
    runtime.Speak(QStringLiteral("Gate."), SVSFlagsAsync);
    recorder.WaitBegun(1);
    EXPECT_DOUBLE_EQ(*runtime.WaitingSeconds(), 0.0);
    for (int i = 0; i < kLines; ++i) runtime.Speak(MarkerLine(i), SVSFlagsAsync);
    EXPECT_NEAR(*runtime.WaitingSeconds(), kLines * each, 0.001 * kLines);
    ASSERT_GT(kLines * each, 2.0 * pace.MaxSpeed * pace.SpeedUpAfter) << "a backlog to speed up";
    recorder.Open();
    ASSERT_TRUE(WaitIdle(runtime, 60000));
    EXPECT_DOUBLE_EQ(*runtime.WaitingSeconds(), 0.0);

    const std::vector<Recorder::Line> lines = recorder.Lines();
    const std::vector<size_t> lengths = recorder.Lengths();
    ASSERT_EQ(lines.size(), size_t{kLines + 1});
    ASSERT_EQ(lengths.size(), size_t{kLines + 1}) << "every text spoken to its end";
    for (int i = 0; i < kLines; ++i) {
        const Recorder::Line& spoken = lines[size_t(i) + 1];
        EXPECT_EQ(spoken.Text, MarkerLine(i)) << "in order and once";
        // The speed each line begins at follows from the lines still queued behind it.
        const double behind = (kLines - 1 - i) * each;
        EXPECT_NEAR(spoken.WordsPerMinute,
                    EspeakRuntime::SpeedFor(0, PaceSpeed(pace, behind)).WordsPerMinute, 1)
            << "line " << i << " with " << behind << " s behind";
    }
    EXPECT_EQ(lines[1].WordsPerMinute, EspeakRuntime::SpeedFor(0, 2.5).WordsPerMinute);
    EXPECT_EQ(lines.back().WordsPerMinute, EspeakRuntime::SpeedFor(0).WordsPerMinute)
        << "the pace is back to normal once the queue has drained";
    // And the engine really reads faster: the first line of the backlog is the same text as
    // the last, in well under half its time.
    EXPECT_LT(double(lengths[1]), 0.6 * double(lengths.back()));
}

TEST(EspeakPace, FarBehindTheOldestLinesAreSummedUpAndTheRestReadOnce) {
    PaceOptions pace{.SpeedUp = true, .SpeedUpAfter = 15.0, .MaxSpeed = 2.5};
    pace.Summary = true;
    pace.SummaryAfter = 60.0;
    PaceGuard guard(pace);
    Recorder recorder;
    EspeakRuntime runtime(recorder.Options());
    const std::vector<VoiceToken> voices = runtime.GetVoices();
    const VoiceToken* english = FindVoice(voices, QStringLiteral("English (America)"));
    ASSERT_NE(english, nullptr);
    runtime.SetVoice(*english);

    constexpr int kLines = 40;
    const double each = EstimateSeconds(MarkerLine(0), EspeakRuntime::ReadingSpeedFor(false));
    runtime.Speak(QStringLiteral("Gate."), SVSFlagsAsync);
    recorder.WaitBegun(1);
    const QStringList speakers{QStringLiteral("Ann"), QStringLiteral("Bob")};
    for (int i = 0; i < kLines; ++i) {
        runtime.Speak(MarkerLine(i), SVSFlagsAsync,
                      {.Messages = 1, .Speakers = {speakers[i % 2]}, .Japanese = false});
    }
    ASSERT_GT(kLines * each, pace.SummaryAfter) << "a backlog to sum up";
    recorder.Open();
    ASSERT_TRUE(WaitIdle(runtime, 60000));
    EXPECT_DOUBLE_EQ(*runtime.WaitingSeconds(), 0.0);

    // The oldest lines go until no more than the limit waits.
    const int summed = test::LeftOutOf(kLines, each, pace);
    ASSERT_GT(summed, 1);
    const std::vector<Recorder::Line> lines = recorder.Lines();
    const std::vector<size_t> lengths = recorder.Lengths();
    ASSERT_EQ(lines.size(), size_t(kLines - summed + 2)) << "the gate, the summary, the rest";
    ASSERT_EQ(lengths.size(), lines.size()) << "every text spoken to its end";
    EXPECT_EQ(lines[1].Text, QStringLiteral("%1 more messages from Ann, Bob").arg(summed));
    EXPECT_GT(lengths[1], 0u) << "the summary is heard";
    for (int i = summed; i < kLines; ++i) {
        EXPECT_EQ(lines[size_t(i - summed) + 2].Text, MarkerLine(i)) << "in order and once";
    }
    // Once summed up, the queue is within the speed-up limit: the rest is read at its pace.
    EXPECT_EQ(lines.back().WordsPerMinute, EspeakRuntime::SpeedFor(0).WordsPerMinute);
}

TEST(EspeakPace, WithTheSpeedUpOffABacklogKeepsTheDevicePace) {
    PaceGuard guard({.SpeedUp = false});
    Recorder recorder;
    recorder.Open();
    EspeakRuntime runtime(recorder.Options());
    const std::vector<VoiceToken> voices = runtime.GetVoices();
    runtime.SetVoice(*FindVoice(voices, QStringLiteral("English (America)")));
    runtime.SetRate(3);
    const QString text(400, u'a');  // about half a minute each by the estimate
    for (int i = 0; i < 6; ++i) runtime.Speak(text, SVSFlagsAsync);
    ASSERT_TRUE(WaitIdle(runtime, 60000));
    const std::vector<Recorder::Line> lines = recorder.Lines();
    ASSERT_EQ(lines.size(), 6u);
    for (const Recorder::Line& spoken : lines) {
        EXPECT_EQ(spoken.WordsPerMinute, EspeakRuntime::SpeedFor(3).WordsPerMinute);
    }
}

}  // namespace
}  // namespace speech::sapi
