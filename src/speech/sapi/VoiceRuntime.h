#pragma once

#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

#include "speech/Pace.h"
#include "speech/audio/SoundServer.h"

namespace speech::sapi {

// Flags of VoiceRuntime::Speak, with the values system voice APIs have always used.
enum SpeakFlags : unsigned {
    SVSFlagsAsync = 1,         // queue the text and return at once
    SVSFPurgeBeforeSpeak = 2,  // stop what is playing and drop the queue first
    SVSFIsXML = 8,             // the text carries markup
};

// A voice as a runtime offers it. Id is what the runtime selects it by.
struct VoiceToken {
    QString Id;
    QString Name;         // the "Name" attribute: the name a person chooses by
    QString Description;  // the description shown for the voice
    QString Language;     // BCP 47 tag, e.g. "en-us" or "ja"
};

// An audio output of a runtime. An empty Id stands for the sound server's default output.
struct AudioOutputToken {
    QString Id;
    QString Description;
};

// What a runtime raises when it cannot do what was asked.
class VoiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One voice object of a speech runtime: it serves all the voices of that runtime in turn.
// Voice, volume and rate are properties of the object, set before each text; Speak queues.
// Failures raise VoiceError.
class VoiceRuntime {
public:
    VoiceRuntime() = default;
    VoiceRuntime(const VoiceRuntime&) = delete;
    VoiceRuntime& operator=(const VoiceRuntime&) = delete;
    virtual ~VoiceRuntime() = default;

    virtual std::vector<VoiceToken> GetVoices() = 0;

    virtual VoiceToken Voice() const { return voice_; }
    virtual void SetVoice(const VoiceToken& voice) { voice_ = voice; }
    // 0 (silent) to 100 (the engine's normal loudness).
    virtual int Volume() const { return volume_; }
    virtual void SetVolume(int volume) { volume_ = volume; }
    // -10 (a third of the normal speed) to 10 (three times it); 0 is normal.
    virtual int Rate() const { return rate_; }
    virtual void SetRate(int rate) { rate_ = rate; }

    // origin tells what chat messages the text holds, for a runtime that may read a summary
    // in place of texts left waiting too long.
    virtual void Speak(const QString& text, unsigned flags, const TextOrigin& origin) = 0;
    void Speak(const QString& text, unsigned flags) { Speak(text, flags, TextOrigin{}); }
    // Seconds of the texts queued and not begun, at the pace they were queued with; nothing
    // for a runtime that cannot tell (its queue is not its own). A runtime that can tell also
    // reads faster past the pace limit.
    virtual std::optional<double> WaitingSeconds() const { return std::nullopt; }

    virtual AudioOutputToken AudioOutput() const { return output_; }
    virtual void SetAudioOutput(const AudioOutputToken& output) { output_ = output; }
    virtual std::vector<AudioOutputToken> GetAudioOutputs() = 0;

protected:
    VoiceToken voice_;
    int volume_ = 100;
    int rate_ = 0;
    AudioOutputToken output_;
};

// The sound server's sinks as audio::QuerySoundServer gives them, with a server that does not
// answer raised as the VoiceError a runtime's callers expect of it.
audio::SoundServerState QuerySoundServer(const QString& server, int timeoutMs);

// Puts the voice for the user's language first, so that a new user hears a voice that can
// read their chat; the rest keep the runtime's order.
void PreferUserLanguage(std::vector<VoiceToken>& voices);

}  // namespace speech::sapi
