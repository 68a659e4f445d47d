#pragma once

#include <vector>

#include "speech/sapi/VoiceRuntime.h"

namespace speech::sapi::test {

// One text as the voice object took it, with the settings in force at that moment.
struct TTaken {
    QString Voice;
    int Volume = 0;
    int Rate = 0;
    QString Text;
    unsigned Flags = 0;
};

// A voice object that plays nothing and records everything. Its queue holds what would
// still be playing: a purge empties it, as a real runtime's does.
class RecordingRuntime final : public VoiceRuntime {
public:
    RecordingRuntime(std::vector<VoiceToken> voices, std::vector<AudioOutputToken> outputs,
                     AudioOutputToken initialOutput)
        : voices_(std::move(voices)), outputs_(std::move(outputs)) {
        output_ = std::move(initialOutput);
    }

    std::vector<VoiceToken> GetVoices() override {
        if (FailVoices) throw VoiceError("recording: voices cannot be listed");
        return voices_;
    }
    void SetVoice(const VoiceToken& voice) override {
        if (FailChoose) throw VoiceError("recording: the voice cannot be chosen");
        VoiceRuntime::SetVoice(voice);
    }
    using VoiceRuntime::Speak;
    void Speak(const QString& text, unsigned flags, const TextOrigin& /*origin*/) override {
        if (FailSpeak || (RejectMarkup && (flags & SVSFIsXML))) {
            throw VoiceError("recording: the text was refused");
        }
        if (flags & SVSFPurgeBeforeSpeak) Queue.clear();
        const TTaken taken{voice_.Id, volume_, rate_, text, flags};
        Queue.push_back(taken);
        Taken.push_back(taken);
    }
    std::vector<AudioOutputToken> GetAudioOutputs() override {
        if (FailOutputs) throw VoiceError("recording: outputs cannot be listed");
        return outputs_;
    }

    bool FailVoices = false;
    bool FailChoose = false;  // the runtime broke: even choosing the voice fails
    bool FailSpeak = false;
    bool RejectMarkup = false;
    bool FailOutputs = false;
    std::vector<TTaken> Queue;  // what would still be playing
    std::vector<TTaken> Taken;  // every text ever taken

private:
    std::vector<VoiceToken> voices_;
    std::vector<AudioOutputToken> outputs_;
};

}  // namespace speech::sapi::test
