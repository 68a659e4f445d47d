#include "speech/sapi/Sapi.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Environment.h"
#include "speech/SpBase.h"
#include "speech/sapi/EspeakRuntime.h"
#include "speech/sapi/JapaneseReading.h"
#include "speech/sapi/SpeechdRuntime.h"
#include "speech/sapi/VoiceRuntime.h"

namespace speech::sapi {

std::vector<TSapiVoice> SapiVoices;

namespace {

constexpr int kPlatformKind = 11;
constexpr int kSapi5Kind = 5;

// The two voice objects, their voice lists as enumerated at start, and the output each had
// when it was created, which stands for "Default" from then on.
std::unique_ptr<VoiceRuntime> PlatformVoice;
std::vector<VoiceToken> PlatformTokens;
AudioOutputToken PlatformDefaultOut;
std::unique_ptr<VoiceRuntime> Sapi5Voice;
std::vector<VoiceToken> Sapi5Tokens;
AudioOutputToken Sapi5DefaultOut;

struct VoiceObject {
    VoiceRuntime& Voice;
    const std::vector<VoiceToken>& Tokens;
    const AudioOutputToken& DefaultOut;
};

VoiceObject ObjectOf(const TSapiVoice& entry) {
    std::unique_ptr<VoiceRuntime>& voice = entry.Kind == kPlatformKind ? PlatformVoice : Sapi5Voice;
    if (!voice) throw std::logic_error("system voice: the voice object is gone");
    if (entry.Kind == kPlatformKind) return {*voice, PlatformTokens, PlatformDefaultOut};
    return {*voice, Sapi5Tokens, Sapi5DefaultOut};
}

const TSapiVoice& EntryAt(int voiceIndex) {
    if (voiceIndex < 0 || static_cast<size_t>(voiceIndex) >= SapiVoices.size()) {
        throw std::out_of_range("system voice: no voice at position " + std::to_string(voiceIndex));
    }
    return SapiVoices[static_cast<size_t>(voiceIndex)];
}

const TSapiVoice& ClampedEntry(int voiceIndex) {
    const int last = static_cast<int>(SapiVoices.size()) - 1;
    return SapiVoices[static_cast<size_t>(std::clamp(voiceIndex, 0, last))];
}

const VoiceToken& TokenOf(const VoiceObject& object, const TSapiVoice& entry) {
    return object.Tokens.at(static_cast<size_t>(entry.TokenIndex));
}

// Creates one voice object and reads its default output and voices. A runtime that is
// missing, broken or unreachable contributes nothing and leaves no object behind.
void StartRuntime(std::unique_ptr<VoiceRuntime>& voice, std::vector<VoiceToken>& tokens,
                  AudioOutputToken& defaultOut) {
    try {
        defaultOut = voice->AudioOutput();
        tokens = voice->GetVoices();
    } catch (const std::exception&) {
        tokens.clear();
        defaultOut = {};
        voice.reset();
    }
}

using VoiceRuntimeFactory = std::function<std::unique_ptr<VoiceRuntime>()>;

std::unique_ptr<VoiceRuntime> Create(const VoiceRuntimeFactory& factory,
                                     const VoiceRuntimeFactory& real) {
    try {
        return factory ? factory() : real();
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

bool SapiInit() {
    SapiDone();
    // The service connects on its own thread from the moment it is created, so it is
    // created first and asked for its voices last: both runtimes start side by side.
    const auto env = platform::CurrentEnvironment();
    PlatformVoice =
        Create(env->PlatformVoiceRuntime, [] { return std::make_unique<SpeechdRuntime>(); });
    Sapi5Voice = Create(env->Sapi5VoiceRuntime, [] { return std::make_unique<EspeakRuntime>(); });
    if (Sapi5Voice) StartRuntime(Sapi5Voice, Sapi5Tokens, Sapi5DefaultOut);
    if (PlatformVoice) StartRuntime(PlatformVoice, PlatformTokens, PlatformDefaultOut);

    SapiVoices.reserve(PlatformTokens.size() + Sapi5Tokens.size());
    for (size_t j = 0; j < PlatformTokens.size(); ++j) {
        SapiVoices.push_back({kPlatformKind, static_cast<int>(j), PlatformTokens[j].Name});
    }
    for (size_t j = 0; j < Sapi5Tokens.size(); ++j) {
        SapiVoices.push_back({kSapi5Kind, static_cast<int>(j), Sapi5Tokens[j].Description});
    }
    return !SapiVoices.empty();
}

void SapiDone() {
    Sapi5Voice.reset();
    SapiVoices.clear();
    PlatformVoice.reset();
    PlatformTokens.clear();
    PlatformDefaultOut = {};
    Sapi5Tokens.clear();
    Sapi5DefaultOut = {};
}

SapiBackend& Sapi() {
    static SapiBackend backend;
    return backend;
}

SpeechCapabilities SapiBackend::Capabilities() const {
    return {.Levels = true, .AudioOutputs = true, .Skip = true, .Backlog = true};
}

SpeechCapabilities SapiBackend::DeviceCapabilities(int voiceIndex) const {
    SpeechCapabilities can = Capabilities();
    can.Backlog = WaitingSeconds(voiceIndex).has_value();
    return can;
}

std::optional<double> SapiBackend::WaitingSeconds(int voiceIndex) const {
    if (voiceIndex < 0 || static_cast<size_t>(voiceIndex) >= SapiVoices.size()) return std::nullopt;
    try {
        return ObjectOf(SapiVoices[static_cast<size_t>(voiceIndex)]).Voice.WaitingSeconds();
    } catch (const std::logic_error&) {
        return std::nullopt;  // the voice object is gone
    }
}

void SapiBackend::BuildDevices(TSpeechItems& items) {
    for (size_t i = 0; i < SapiVoices.size(); ++i) {
        items.push_back({SapiVoices[i].Name, Type(), static_cast<int>(i), true});
    }
}

void SapiBackend::DefaultLevels(int voiceIndex, int& volume, int& rate) {
    volume = SapiGetVolume(voiceIndex);
    rate = SapiGetRate(voiceIndex);
}

bool SapiSpeakText(int voiceIndex, int volume, int rate, const QString& text, bool asXml,
                   const TextOrigin& origin) {
    if (SapiVoices.empty()) return false;
    const TSapiVoice& entry = ClampedEntry(voiceIndex);
    const VoiceObject object = ObjectOf(entry);
    // Choosing voice, volume and rate may fail loudly: that is a broken runtime, not a text
    // that could not be spoken.
    object.Voice.SetVoice(TokenOf(object, entry));
    object.Voice.SetVolume(std::clamp(volume, 0, 100));
    object.Voice.SetRate(std::clamp(rate, -10, 10));
    try {
        object.Voice.Speak(text, SVSFlagsAsync | (asXml ? SVSFIsXML : 0u), origin);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString SapiBackend::Connect(int voiceIndex, int volume, int rate) {
    if (SapiSpeakText(voiceIndex, volume, rate, MsgConnectedSapi(), true)) return QString();
    if (SapiSpeakText(voiceIndex, volume, rate, MsgConnected(), false)) return QString();
    return MsgSapiUnavailable();
}

QStringList SapiBackend::SpeakerVoices(int voiceIndex) const {
    QStringList names;
    if (SapiVoices.empty()) return names;
    const int kind = ClampedEntry(voiceIndex).Kind;
    for (const TSapiVoice& voice : SapiVoices) {
        if (voice.Kind == kind) names.append(voice.Name);
    }
    return names;
}

namespace {

// The device that reads a speaker's lines: the speaker voice of the same kind with that name,
// else the device itself.
int SpeakerVoiceIndex(int voiceIndex, const QString& voice) {
    if (voice.isEmpty() || SapiVoices.empty()) return voiceIndex;
    const int kind = ClampedEntry(voiceIndex).Kind;
    for (size_t i = 0; i < SapiVoices.size(); ++i) {
        if (SapiVoices[i].Kind == kind && SapiVoices[i].Name == voice) return static_cast<int>(i);
    }
    return voiceIndex;
}

}  // namespace

bool SapiBackend::VoiceJapanese(int voiceIndex, const QString& voice) const {
    if (SapiVoices.empty()) return JapaneseSpeech;
    const TSapiVoice& entry = ClampedEntry(SpeakerVoiceIndex(voiceIndex, voice));
    const std::vector<VoiceToken>& tokens =
        entry.Kind == kPlatformKind ? PlatformTokens : Sapi5Tokens;
    if (entry.TokenIndex < 0 || static_cast<size_t>(entry.TokenIndex) >= tokens.size()) {
        return JapaneseSpeech;
    }
    return JapaneseReading::IsJapanese(tokens[static_cast<size_t>(entry.TokenIndex)].Language);
}

QString SapiBackend::Speak(int voiceIndex, int volume, int rate, const Utterance& utterance) {
    voiceIndex = SpeakerVoiceIndex(voiceIndex, utterance.Voice);
    // With a backlog, a burst of messages is queued message by message: each is read at the
    // speed for what waits behind it, and a summary can stand in for the oldest.
    const bool apart = WaitingSeconds(voiceIndex).has_value();
    if (QueueUtterance(utterance, apart, [&](const QString& text, const TextOrigin& origin) {
            return SapiSpeakText(voiceIndex, volume, rate, MarkupStrip(text), false, origin);
        })) {
        return utterance.Text;
    }
    return MsgCantSpeak() + utterance.Text;
}

void SapiBackend::Skip(int voiceIndex) {
    if (SapiVoices.empty()) return;
    try {
        // Only the object that serves this voice is purged; the other one keeps talking.
        ObjectOf(ClampedEntry(voiceIndex))
            .Voice.Speak(QStringLiteral("."), SVSFlagsAsync | SVSFPurgeBeforeSpeak);
    } catch (...) {
        // Skipping is best effort: there may be nothing left that could be stopped.
    }
}

void SapiBackend::SetAudioOutput(int voiceIndex, int audioOut) {
    const VoiceObject object = ObjectOf(EntryAt(voiceIndex));
    std::vector<AudioOutputToken> outputs;
    try {
        outputs = object.Voice.GetAudioOutputs();
    } catch (const VoiceError&) {
        // No sound server right now: the default output is all there is to choose, and
        // speaking reports the missing server itself.
    }
    if (audioOut >= 0 && static_cast<size_t>(audioOut) < outputs.size()) {
        object.Voice.SetAudioOutput(outputs[static_cast<size_t>(audioOut)]);
    } else {
        object.Voice.SetAudioOutput(object.DefaultOut);
    }
}

void SapiBackend::AudioOutputs(int voiceIndex, QStringList& list) {
    list = QStringList{QStringLiteral("Default")};
    const TSapiVoice& entry = EntryAt(voiceIndex);
    const VoiceObject object = ObjectOf(entry);
    object.Voice.SetVoice(TokenOf(object, entry));
    try {
        for (const AudioOutputToken& output : object.Voice.GetAudioOutputs()) {
            list << output.Description;
        }
    } catch (const std::exception&) {
        // No outputs to offer: "Default" alone still works.
    }
}

int SapiGetVolume(int voiceIndex) {
    if (SapiVoices.empty()) return 0;
    return ObjectOf(ClampedEntry(voiceIndex)).Voice.Volume();
}

int SapiGetRate(int voiceIndex) {
    if (SapiVoices.empty()) return 0;
    return ObjectOf(ClampedEntry(voiceIndex)).Voice.Rate();
}

}  // namespace speech::sapi
