#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "speech/SpeechBackend.h"

namespace speech::sapi {

// One system voice: which runtime serves it (11: the speech service, 5: the embedded engine),
// its position in that runtime's voice list, and the name shown to the user.
struct TSapiVoice {
    int Kind = 5;
    int TokenIndex = 0;
    QString Name;
};

// Every voice of both runtimes: the speech service's first, then the embedded engine's.
extern std::vector<TSapiVoice> SapiVoices;

// Creates both runtimes' voice objects and fills SapiVoices; false when there is no voice.
bool SapiInit();
void SapiDone();
int SapiGetVolume(int voiceIndex);
int SapiGetRate(int voiceIndex);
bool SapiSpeakText(int voiceIndex, int volume, int rate, const QString& text, bool asXml,
                   const TextOrigin& origin = {});

// The system voices as devices: one a voice of SapiVoices, from SapiInit to SapiDone.
class SapiBackend final : public SpeechBackend {
public:
    TSpeechType Type() const override { return TSpeechType::stSpeechLib; }
    SpeechCapabilities Capabilities() const override;
    // A voice has a backlog when its runtime keeps its own queue (the embedded engine).
    SpeechCapabilities DeviceCapabilities(int voiceIndex) const override;
    void BuildDevices(TSpeechItems& items) override;
    QString Connect(int voiceIndex, int volume, int rate) override;
    QString Speak(int voiceIndex, int volume, int rate, const Utterance& utterance) override;
    void Skip(int voiceIndex) override;
    // The voices of the runtime that serves the device: one voice object speaks them all, in
    // order, where two would talk over each other.
    QStringList SpeakerVoices(int voiceIndex) const override;
    bool VoiceJapanese(int voiceIndex, const QString& voice) const override;
    std::optional<double> WaitingSeconds(int voiceIndex) const override;
    void DefaultLevels(int voiceIndex, int& volume, int& rate) override;
    void AudioOutputs(int voiceIndex, QStringList& list) override;
    void SetAudioOutput(int voiceIndex, int audioOut) override;

    const std::vector<TSapiVoice>& Voices() const { return SapiVoices; }
};

SapiBackend& Sapi();

}  // namespace speech::sapi
