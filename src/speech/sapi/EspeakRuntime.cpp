#include "speech/sapi/EspeakRuntime.h"

#include <espeak-ng/espeak_ng.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "speech/sapi/SoundServer.h"

namespace speech {

namespace {

constexpr int kNormalWordsPerMinute = 175;
constexpr int kSlowestWordsPerMinute = 80;  // the engine does not go slower
constexpr int kPlayerBufferMs = 200;        // keeps a skip from playing on for long

struct StreamDeleter {
    void operator()(pa_simple* stream) const { pa_simple_free(stream); }
};

// Where the engine's samples go. The engine calls in on its own thread; the runtime changes
// the destination on the caller's thread, so everything here is under the lock.
struct TPlayer {
    std::mutex Mutex;
    std::function<void(const short*, int)> Capture;
    QString Server;
    QString Device;  // empty: the server's default sink
    std::unique_ptr<pa_simple, StreamDeleter> Stream;
    int SampleRate = 22050;

    bool Open() {
        if (Stream) return true;
        pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<uint32_t>(SampleRate), 1};
        pa_buffer_attr buffer{};
        buffer.maxlength = static_cast<uint32_t>(-1);
        buffer.tlength = static_cast<uint32_t>(SampleRate * 2 * kPlayerBufferMs / 1000);
        buffer.prebuf = static_cast<uint32_t>(-1);
        buffer.minreq = static_cast<uint32_t>(-1);
        buffer.fragsize = static_cast<uint32_t>(-1);
        const QByteArray server = Server.toUtf8();
        const QByteArray device = Device.toUtf8();
        int error = 0;
        Stream.reset(pa_simple_new(Server.isEmpty() ? nullptr : server.constData(), "KOEMORI",
                                   PA_STREAM_PLAYBACK,
                                   Device.isEmpty() ? nullptr : device.constData(), "Speech",
                                   &format, nullptr, &buffer, &error));
        return Stream != nullptr;
    }
};

TPlayer player;
std::atomic<bool> runtimeExists{false};
// Set while a purge runs: the engine only notices a cancel between clauses, and a clause of
// a huge text takes it seconds; the callback's answer stops it at the next chunk.
std::atomic<bool> purging{false};

int OnSynth(short* samples, int count, espeak_EVENT*) {
    if (purging) return 1;
    std::lock_guard lock(player.Mutex);
    if (player.Capture) {
        if (samples && count > 0) player.Capture(samples, count);
        return 0;
    }
    if (!samples) {
        // The end of a text: let it play out, so the queue counts as busy until it is heard.
        if (player.Stream) pa_simple_drain(player.Stream.get(), nullptr);
        return 0;
    }
    if (count <= 0) return 0;
    if (!player.Open()) return 1;  // nowhere to play: give up this text
    int error = 0;
    if (pa_simple_write(player.Stream.get(), samples, static_cast<size_t>(count) * 2, &error) < 0) {
        player.Stream.reset();  // the server went away; the next text opens anew
        return 1;
    }
    return 0;
}

// Starts the engine once per process: in 1.51 a stopped engine hangs when started again.
void StartEngineOnce() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        if (espeak_ng_Initialize(&context) != ENS_OK) {
            espeak_ng_ClearErrorContext(&context);
            return;
        }
        // Asynchronous with the samples handed to us: the engine queues and synthesises on
        // its own thread, and the player decides where they are heard.
        if (espeak_ng_InitializeOutput(static_cast<espeak_ng_OUTPUT_MODE>(0), 0, nullptr) !=
            ENS_OK) {
            return;
        }
        espeak_SetSynthCallback(OnSynth);
        player.SampleRate = espeak_ng_GetSampleRate();
        started = true;
    });
    if (!started) throw VoiceError("espeak-ng: the engine or its data cannot be loaded");
}

// Stops the text in progress, drops the queue and what the player still holds.
void CancelEngine() {
    purging = true;
    espeak_Cancel();
    purging = false;
    std::lock_guard lock(player.Mutex);
    if (player.Stream) pa_simple_flush(player.Stream.get(), nullptr);
}

bool KnownVoice(const QString& id) {
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (int i = 0; list && list[i]; ++i) {
        if (list[i]->name && id == QString::fromUtf8(list[i]->name)) return true;
    }
    return false;
}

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

int EspeakRuntime::SampleRate() {
    return player.SampleRate;
}

EspeakRuntime::EspeakRuntime(TEspeakOptions options) : options_(std::move(options)) {
    if (runtimeExists.exchange(true)) throw VoiceError("espeak-ng: the engine is already in use");
    try {
        StartEngineOnce();
    } catch (...) {
        runtimeExists = false;
        throw;
    }
    CancelEngine();
    std::lock_guard lock(player.Mutex);
    player.Capture = options_.Capture;
    player.Server = options_.SoundServer;
    player.Device.clear();
    player.Stream.reset();
}

EspeakRuntime::~EspeakRuntime() {
    CancelEngine();
    {
        std::lock_guard lock(player.Mutex);
        player.Capture = nullptr;
        player.Stream.reset();
    }
    runtimeExists = false;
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

void EspeakRuntime::ForgetQueuedSettings() {
    queuedVoice_.clear();
    queuedVolume_ = -1;
    queuedRate_ = INT_MIN;
}

void EspeakRuntime::QueueSettings() {
    if (voice_.Id != queuedVoice_) {
        // Checked here: the engine queues the choice and would fail out of sight.
        if (!KnownVoice(voice_.Id) ||
            espeak_SetVoiceByName(voice_.Id.toUtf8().constData()) != EE_OK) {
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
    // A purge stops what plays even when nothing new can be played after it.
    if (flags & SVSFPurgeBeforeSpeak) {
        CancelEngine();
        // The purge also dropped settings that were still queued.
        ForgetQueuedSettings();
    }
    if (!options_.Capture) {
        // Without a server and the chosen sink the text would vanish unheard: say so instead.
        const TSoundServerState server =
            QuerySoundServer(options_.SoundServer, options_.ServerTimeoutMs);
        if (!server.HasSink(output_.Id)) throw VoiceError("espeak-ng: the output is gone");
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
    std::lock_guard lock(player.Mutex);
    if (player.Device != output.Id) {
        player.Device = output.Id;
        player.Stream.reset();  // the next samples open the new sink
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
    return espeak_IsPlaying() != 0;
}

}  // namespace speech
