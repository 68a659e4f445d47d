#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "speech/Pace.h"
#include "speech/sapi/VoiceRuntime.h"

namespace speech::sapi {

struct EspeakOptions {
    // Normally the engine plays through the sound server. When Capture is set it plays into
    // this function instead (22,050 Hz mono samples, called on the engine's own thread), so
    // the engine can be heard out without a sound card. A call without samples (null, 0)
    // ends each text that was spoken to its end.
    std::function<void(const short* samples, int count)> Capture;
    // The sound server to play on; empty: the user's default server.
    QString SoundServer;
    int ServerTimeoutMs = 500;
    // A server that takes no audio for this long makes the text in progress fail.
    int StallTimeoutMs = 5000;
    // Called on the engine's thread as each text begins, with the text and the words per
    // minute it is read at (speed-up included).
    std::function<void(const QString& text, int wordsPerMinute)> Began;
    // Called on the engine's thread after each block of samples was handed to the sound server.
    std::function<void(const short* samples, int count)> Handed;
};

// The embedded espeak-ng engine. Texts go into a queue of this runtime, each with the voice,
// volume and rate it was queued with; one thread of the runtime makes every call into the
// engine (the engine is not safe to call from two threads) and plays the audio through the
// sound server on the chosen sink. A skip, an output change and a close only tell that thread,
// so none of them waits on the engine or the sound server. The engine is one per process and
// is started once: it cannot be started again after it was stopped. Only one of these
// objects may exist at a time.
class EspeakRuntime final : public VoiceRuntime {
public:
    // Raises VoiceError when the engine or its data cannot be loaded, or one already exists.
    explicit EspeakRuntime(EspeakOptions options = {});
    ~EspeakRuntime() override;

    std::vector<VoiceToken> GetVoices() override;
    // Raises VoiceError when the engine refuses the text, or when no output could play it.
    using VoiceRuntime::Speak;
    void Speak(const QString& text, unsigned flags, const TextOrigin& origin) override;
    void SetAudioOutput(const AudioOutputToken& output) override;
    // The sound server's sinks; raises VoiceError when no server answers.
    std::vector<AudioOutputToken> GetAudioOutputs() override;

    // Whether the runtime is still working through its queue, playing included.
    bool IsSpeaking() const;
    // The texts queued behind the one in progress, at the pace they were queued with.
    std::optional<double> WaitingSeconds() const override;

    // How fast the engine reads at its normal pace; the estimate of a text for a voice of
    // that language.
    static ReadingSpeed ReadingSpeedFor(bool japanese);

    // How a rate of -10..10 and a volume of 0..100 reach the engine.
    struct EngineSpeed {
        int WordsPerMinute;
        int WordGap;  // extra pause between words, in units of 10 ms
    };
    // speed: a multiple of the rate's own pace, for a line read faster in a backlog.
    static EngineSpeed SpeedFor(int rate, double speed = 1.0);
    static int EngineVolumeFor(int volume);
    static int SampleRate();

private:
    class Worker;

    EspeakOptions options_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace speech::sapi
