#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "speech/Pace.h"
#include "speech/SpeechBackend.h"

namespace speech::voicevox {

// How the engines are reached and heard. The program uses these defaults; a test may change
// them through platform::Environment::Voicevox.
struct VoicevoxOptions {
    // The sound server to play on; empty: the user's default server.
    QString SoundServer;
    int ServerTimeoutMs = 500;
    // A server that takes no audio for this long makes the text in progress fail.
    int StallTimeoutMs = 5000;
    // How long the engines are waited for while the device list is built, and how long a
    // liveness check may take. All engines are asked at once.
    int ListTimeoutMs = 1000;
    // The longest an audio query and a synthesis may take. A neural engine on a slow CPU
    // needs seconds for one sentence; longer than this it is taken to hang.
    int QueryTimeoutMs = 10000;
    int SynthesisTimeoutMs = 30000;
    // How often an engine that stopped answering is asked again.
    int RetryMs = 1000;
    // How often an engine that gave no speaker list (not started yet) is asked for one: two
    // requests, refused at once while nothing listens on its port.
    int WatchMs = 5000;
    // Called on the playing thread after each block of samples was handed to the sound
    // server (mono, 16-bit, at sampleRate).
    std::function<void(const short* samples, int count, int sampleRate)> Handed;
};

// A voice of an engine: one style of one speaker.
struct VoicevoxVoice {
    int Engine = 0;  // position in the engine list of the last VoicevoxListBuild
    qint64 Style = 0;
    QString Name;  // "<engine> <speaker> (<style>)"
    // What finds the voice when its name changed: "VOICEVOX <port> <speaker uuid> <style id>".
    QString Identity;
};

// Every voice of every engine that answered when the list was built, engine by engine.
extern std::vector<VoicevoxVoice> VoicevoxVoices;

// Asks every engine Setup.ini names (at once, each for at most ListTimeoutMs) for its manifest
// and speakers and fills VoicevoxVoices. The engines' connection exists from here to
// VoicevoxDone, the player from the first voice on. Each engine goes by the user's name for
// it, else its own (manifest), else the name of its address. Voices of an engine that starts
// later, or that come while their engine was away, are appended to VoicevoxVoices and to the
// device list (speech::SpeechDevicesAdd) as the program's event loop hands them over.
void VoicevoxListBuild();
// Drops the queue, stops what plays and lets the engines go; returns without waiting on an
// engine or a stalled sound server.
void VoicevoxDone();

// Whether texts are queued, being synthesised or playing.
bool VoicevoxBusy();

// How fast an engine reads at speedScale 1: Japanese at about seven characters a second,
// with a pause at the end of each text.
ReadingSpeed VoicevoxReadingSpeed();

// The engines' voices as devices, one a voice of VoicevoxVoices. A text is queued and the
// call returns at once: the text itself, or the can't-speak line when it cannot be heard
// (the engine did not answer its last request, or the chosen output is gone). The greeting
// says "Please boot <engine>." while the engine does not answer. Skip stops the text in
// progress and drops the queue, without waiting. An output is a position in the list
// AudioOutputs gave after "Default"; anything else chooses the default output.
class VoicevoxBackend final : public SpeechBackend {
public:
    TSpeechType Type() const override { return TSpeechType::stVOICEVOX; }
    SpeechCapabilities Capabilities() const override;
    // An engine whose manifest says it cannot change its speed (or volume) has a fixed rate
    // (or volume): the setting is not sent.
    SpeechCapabilities DeviceCapabilities(int voiceIndex) const override;
    void BuildDevices(TSpeechItems& items) override;
    QString Connect(int voiceIndex, int volume, int rate) override;
    QString Speak(int voiceIndex, int volume, int rate, const Utterance& utterance) override;
    void Skip(int voiceIndex) override;
    // Every voice of every engine: one queue and one player serve them all, in order.
    QStringList SpeakerVoices(int voiceIndex) const override;
    // The engines read Japanese, whatever the desktop's language.
    bool VoiceJapanese(int /*voiceIndex*/, const QString& /*voice*/) const override { return true; }
    QString DeviceIdentity(int voiceIndex) const override;
    std::optional<double> WaitingSeconds(int voiceIndex) const override;
    void DefaultLevels(int voiceIndex, int& volume, int& rate) override;
    void AudioOutputs(int voiceIndex, QStringList& list) override;
    void SetAudioOutput(int voiceIndex, int audioOut) override;
    void Done() override;

    const std::vector<VoicevoxVoice>& Voices() const { return VoicevoxVoices; }
    bool Busy() const { return VoicevoxBusy(); }
};

VoicevoxBackend& Voicevox();

}  // namespace speech::voicevox
