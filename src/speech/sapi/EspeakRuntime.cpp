#include "speech/sapi/EspeakRuntime.h"

#include <espeak-ng/espeak_ng.h>

#include <atomic>
#include <cmath>

#include "speech/sapi/SoundServer.h"

namespace speech {

namespace {

// The engine is a process-wide singleton; so is whoever owns it.
std::atomic<bool> engineTaken{false};
// Capture target of the running engine; read on the engine's thread.
std::function<void(const short*, int)>* captureTarget = nullptr;

int OnSynth(short* samples, int count, espeak_EVENT*) {
    if (captureTarget && samples && count > 0) (*captureTarget)(samples, count);
    return 0;
}

constexpr int kNormalWordsPerMinute = 175;
constexpr int kSlowestWordsPerMinute = 80;  // the engine does not go slower

}  // namespace

EspeakRuntime::TEngineSpeed EspeakRuntime::SpeedFor(int rate) {
    // Each step of 10 is a factor of three, as the rate scale of system voices is meant.
    const double wanted = kNormalWordsPerMinute * std::pow(3.0, rate / 10.0);
    if (wanted >= kSlowestWordsPerMinute) return {static_cast<int>(std::lround(wanted)), 0};
    // Below the engine's slowest speed, longer pauses between words make up the rest.
    const double missing = kSlowestWordsPerMinute / wanted - 1.0;
    return {kSlowestWordsPerMinute, static_cast<int>(std::lround(missing * 25.0))};
}

int EspeakRuntime::EngineVolumeFor(int volume) {
    // The engine's 100 is its normal loudness (it goes up to 200, distorting); 0 is silent.
    return std::clamp(volume, 0, 100);
}

EspeakRuntime::EspeakRuntime(TEspeakOptions options) : options_(std::move(options)) {
    if (engineTaken.exchange(true)) throw VoiceError("espeak-ng: the engine is already in use");
    try {
        StartEngine(QString());
    } catch (...) {
        engineTaken = false;
        throw;
    }
}

EspeakRuntime::~EspeakRuntime() {
    StopEngine();
    engineTaken = false;
}

void EspeakRuntime::StartEngine(const QString& device) {
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    if (status != ENS_OK) {
        espeak_ng_ClearErrorContext(&context);
        throw VoiceError("espeak-ng: the engine data cannot be loaded");
    }
    engineRunning_ = true;
    if (options_.Capture) {
        captureTarget = &options_.Capture;
        espeak_SetSynthCallback(OnSynth);
        status = espeak_ng_InitializeOutput(static_cast<espeak_ng_OUTPUT_MODE>(0), 0, nullptr);
        engineOnServer_ = true;
    } else {
        // The audio library settles on a back end when the output opens; know whether the
        // sound server was there, so the output can be opened again once it is.
        try {
            QuerySoundServer(options_.SoundServer, options_.ServerTimeoutMs);
            engineOnServer_ = true;
        } catch (const VoiceError&) {
            engineOnServer_ = false;
        }
        const QByteArray name = device.toUtf8();
        status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SPEAK_AUDIO, 0,
                                            device.isEmpty() ? nullptr : name.constData());
    }
    if (status != ENS_OK) {
        StopEngine();
        throw VoiceError("espeak-ng: the audio output cannot be prepared");
    }
    engineDevice_ = device;
    queuedVoice_.clear();
    queuedVolume_ = -1;
    queuedRate_ = INT_MIN;
}

void EspeakRuntime::StopEngine() {
    if (!engineRunning_) return;
    espeak_ng_Terminate();
    captureTarget = nullptr;
    engineRunning_ = false;
}

std::vector<TVoiceToken> EspeakRuntime::GetVoices() {
    std::vector<TVoiceToken> voices;
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (int i = 0; list && list[i]; ++i) {
        const espeak_VOICE* voice = list[i];
        if (!voice->name) continue;
        const QString name = QString::fromUtf8(voice->name);
        // languages is a list of (priority byte, name, NUL), the first one the main language.
        const QString language = voice->languages && voice->languages[0]
                                     ? QString::fromUtf8(voice->languages + 1)
                                     : QString();
        // The name carries " - <language name>" as system voice names do, which also lets
        // the status texts follow an English voice.
        const QString shown = QStringLiteral("eSpeak NG - ") + name;
        voices.push_back({name, shown, shown, language});
    }
    PreferUserLanguage(voices);
    return voices;
}

void EspeakRuntime::QueueSettings() {
    if (voice_.Id != queuedVoice_) {
        if (espeak_SetVoiceByName(voice_.Id.toUtf8().constData()) != EE_OK) {
            throw VoiceError("espeak-ng: the voice cannot be chosen");
        }
        queuedVoice_ = voice_.Id;
        // Choosing a voice resets speed and volume to the voice's own.
        queuedVolume_ = -1;
        queuedRate_ = INT_MIN;
    }
    if (volume_ != queuedVolume_) {
        if (espeak_SetParameter(espeakVOLUME, EngineVolumeFor(volume_), 0) != EE_OK) {
            throw VoiceError("espeak-ng: the volume cannot be set");
        }
        queuedVolume_ = volume_;
    }
    if (rate_ != queuedRate_) {
        const TEngineSpeed speed = SpeedFor(rate_);
        if (espeak_SetParameter(espeakRATE, speed.WordsPerMinute, 0) != EE_OK ||
            espeak_SetParameter(espeakWORDGAP, speed.WordGap, 0) != EE_OK) {
            throw VoiceError("espeak-ng: the rate cannot be set");
        }
        queuedRate_ = rate_;
    }
}

void EspeakRuntime::Speak(const QString& text, unsigned flags) {
    if (!engineRunning_) StartEngine(engineDevice_);
    if (!options_.Capture) {
        // The engine answers success even when its audio goes nowhere: look first.
        const TSoundServerState server =
            QuerySoundServer(options_.SoundServer, options_.ServerTimeoutMs);
        if (!server.HasSink(engineDevice_)) throw VoiceError("espeak-ng: the output is gone");
        if (!engineOnServer_) {
            StopEngine();
            StartEngine(engineDevice_);
        }
    }
    if (flags & SVSFPurgeBeforeSpeak) {
        espeak_Cancel();
        // The purge also dropped settings that were still queued.
        queuedVoice_.clear();
        queuedVolume_ = -1;
        queuedRate_ = INT_MIN;
    }
    QueueSettings();
    const QByteArray utf8 = text.toUtf8();
    unsigned synthFlags = espeakCHARS_UTF8;
    if (flags & SVSFIsXML) synthFlags |= espeakSSML;
    const espeak_ERROR result = espeak_Synth(utf8.constData(), static_cast<size_t>(utf8.size()) + 1,
                                             0, POS_CHARACTER, 0, synthFlags, nullptr, nullptr);
    if (result != EE_OK) throw VoiceError("espeak-ng: the text was not taken");
}

void EspeakRuntime::SetAudioOutput(const TAudioOutputToken& output) {
    // The engine opens its audio once, so another output means starting it again.
    if (!options_.Capture && output.Id != engineDevice_) {
        StopEngine();
        StartEngine(output.Id);
    }
    output_ = output;
}

std::vector<TAudioOutputToken> EspeakRuntime::GetAudioOutputs() {
    std::vector<TAudioOutputToken> outputs;
    if (options_.Capture) return outputs;
    const TSoundServerState server =
        QuerySoundServer(options_.SoundServer, options_.ServerTimeoutMs);
    for (const TSoundSink& sink : server.Sinks) outputs.push_back({sink.Name, sink.Description});
    return outputs;
}

bool EspeakRuntime::IsSpeaking() const {
    return engineRunning_ && espeak_IsPlaying() != 0;
}

}  // namespace speech
