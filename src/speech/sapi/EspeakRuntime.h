#pragma once

#include <QString>
#include <climits>
#include <functional>

#include "speech/sapi/VoiceRuntime.h"

namespace speech {

struct TEspeakOptions {
    // Normally the engine plays through the sound server. When Capture is set it plays into
    // this function instead (22,050 Hz mono samples, called on the engine's own thread), so
    // the engine can be heard out without a sound card.
    std::function<void(const short* samples, int count)> Capture;
    // The sound server to check before speaking; empty: the user's default server. It must be
    // the server the engine's audio library reaches, which is the default one.
    QString SoundServer;
    int ServerTimeoutMs = 500;
};

// The embedded espeak-ng engine. It synthesises asynchronously from its own queue on its own
// thread, and its audio is played through the sound server by this runtime, on the chosen
// sink. The engine is one per process and is started once: it cannot be started again after
// it was stopped. Only one of these objects may exist at a time.
class EspeakRuntime final : public VoiceRuntime {
public:
    // Raises VoiceError when the engine or its data cannot be loaded, or one already exists.
    explicit EspeakRuntime(TEspeakOptions options = {});
    ~EspeakRuntime() override;

    std::vector<TVoiceToken> GetVoices() override;
    // Raises VoiceError when the engine refuses the text, or when no output could play it.
    void Speak(const QString& text, unsigned flags) override;
    void SetAudioOutput(const TAudioOutputToken& output) override;
    // The sound server's sinks; raises VoiceError when no server answers.
    std::vector<TAudioOutputToken> GetAudioOutputs() override;

    // Whether the engine is still working through its queue, playing included.
    bool IsSpeaking() const;

    // How a rate of -10..10 and a volume of 0..100 reach the engine.
    struct TEngineSpeed {
        int WordsPerMinute;
        int WordGap;  // extra pause between words, in units of 10 ms
    };
    static TEngineSpeed SpeedFor(int rate);
    static int EngineVolumeFor(int volume);
    static int SampleRate();

private:
    void QueueSettings();
    void ForgetQueuedSettings();

    TEspeakOptions options_;
    // What the engine's queue has been told since the last purge, to avoid telling it again.
    QString queuedVoice_;
    int queuedVolume_ = -1;
    int queuedRate_ = INT_MIN;
};

}  // namespace speech
