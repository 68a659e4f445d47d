#include "speech/sapi/EspeakRuntime.h"

#include <espeak-ng/espeak_ng.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "common/SerialQueue.h"
#include "speech/SpBase.h"
#include "speech/SpeechNotices.h"
#include "speech/audio/SoundServer.h"
#include "speech/sapi/JapaneseReading.h"

namespace speech::sapi {

namespace {

constexpr int kNormalWordsPerMinute = 175;
constexpr int kSlowestWordsPerMinute = 80;  // the engine does not go slower
// Past its 450 the engine speeds up the sound itself; beyond this it is no longer speech.
constexpr int kFastestWordsPerMinute = 1400;

// A voice as the engine listed it when it started.
struct EngineVoice {
    QString Name;
    QString Language;
};

// What the engine offered when it started. Listing its voices again later would race its
// synthesis, and the installed voices do not change while the program runs.
struct Engine {
    int SampleRate = 22050;
    std::vector<EngineVoice> Voices;
};

Engine engine;
std::atomic<bool> runtimeExists{false};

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
        // Synchronous: the engine has no thread of its own, and ours is the only one that
        // calls it.
        if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK) return;
        engine.SampleRate = espeak_ng_GetSampleRate();
        const espeak_VOICE** list = espeak_ListVoices(nullptr);
        for (int i = 0; list && list[i]; ++i) {
            const espeak_VOICE* voice = list[i];
            if (!voice->name) continue;
            // languages is a list of (priority byte, name, NUL), the first the main language.
            engine.Voices.push_back(
                {QString::fromUtf8(voice->name), voice->languages && voice->languages[0]
                                                     ? QString::fromUtf8(voice->languages + 1)
                                                     : QString()});
        }
        started = true;
    });
    if (!started) throw VoiceError("espeak-ng: the engine or its data cannot be loaded");
}

const EngineVoice* KnownVoice(const QString& id) {
    const auto found = std::find_if(engine.Voices.begin(), engine.Voices.end(),
                                    [&](const EngineVoice& voice) { return voice.Name == id; });
    return found == engine.Voices.end() ? nullptr : &*found;
}

// One queued text with everything it is to be spoken with.
struct Job {
    QString Text;
    bool Japanese = false;  // the voice reads kana only: the text is given its readings
    unsigned SynthFlags = 0;
    QByteArray Voice;
    int Volume = 100;
    int Rate = 0;  // -10..10; the speed follows from it as the text begins
    Backlog::Ticket Ticket = 0;
    QString Lost;  // told should it not be heard: the can't-speak line with the text
};

}  // namespace

// The thread that owns the engine: it takes texts from the queue, synthesises them and plays
// them. Other threads only queue, purge and change the wanted output.
class EspeakRuntime::Worker {
public:
    explicit Worker(const EspeakOptions& options)
        : capture_(options.Capture), began_(options.Began), handed_(options.Handed) {
        if (!capture_) {
            player_ = std::make_unique<audio::SoundPlayer>(options.SoundServer, engine.SampleRate,
                                                           options.ServerTimeoutMs,
                                                           options.StallTimeoutMs);
        }
    }

    ~Worker() { queue_.Stop(); }

    void Queue(Job job, double seconds, const TextOrigin& origin) {
        job.Ticket = backlog_.Add(seconds, origin, PaceCurrent());
        queue_.Push([this, job = std::move(job)](unsigned generation) {
            current_ = generation;
            Speak(job);
        });
    }

    // Drops the queue and stops the text in progress; returns without waiting for either, with
    // the number of chat messages dropped unread.
    int Purge() {
        queue_.Purge();
        // After the queue: a text queued in between begins with its ticket, which the clear
        // took along; it is only not counted while it waits.
        return backlog_.Clear();
    }

    double Waiting() const { return backlog_.Seconds(); }

    void SetDevice(const QString& device) {
        {
            std::lock_guard lock(deviceMutex_);
            device_ = device;
        }
        WakePlayer();
    }

    std::optional<audio::SoundServerState> KnownState() {
        return player_ ? player_->KnownState() : std::nullopt;
    }

    bool Busy() const { return queue_.Busy(); }

private:
    void WakePlayer() {
        if (player_) player_->Wake();
    }

    // Whether the text in progress is to stop: purged, or the runtime closes.
    bool Cancelled() const { return queue_.Cancelled(current_); }

    // Everything the engine is told for a text, every time: settings are the text's own.
    bool ApplySettings(const Job& job) {
        if (job.Voice != engineVoice_) {
            engineVoice_.clear();
            if (espeak_SetVoiceByName(job.Voice.constData()) != EE_OK) return false;
            engineVoice_ = job.Voice;
        }
        return espeak_SetParameter(espeakVOLUME, job.Volume, 0) == EE_OK &&
               espeak_SetParameter(espeakRATE, speed_.WordsPerMinute, 0) == EE_OK &&
               espeak_SetParameter(espeakWORDGAP, speed_.WordGap, 0) == EE_OK;
    }

    void Speak(Job job) {
        // The pace is decided now, from what waits behind this text: a queue that drained
        // while it waited is read at the normal pace again. A text a summary left out is not
        // read; the first of them reads the summary.
        const Beginning beginning = backlog_.Begin(job.Ticket, PaceCurrent());
        if (beginning.Skip) return;
        if (!beginning.Summary.isEmpty()) {
            job.Text = beginning.Summary;
            job.SynthFlags &= ~unsigned{espeakSSML};
        }
        speed_ = SpeedFor(job.Rate, beginning.Speed);
        if (began_) began_(job.Text, speed_.WordsPerMinute);
        // Here rather than in the caller: MeCab takes a while over a long text, and a skip
        // meanwhile ends the conversion too.
        const QByteArray text =
            (job.Japanese ? JapaneseReading::Convert(job.Text, job.SynthFlags & espeakSSML,
                                                     [this] { return Cancelled(); })
                          : job.Text)
                .toUtf8();
        if (Cancelled()) {
            if (player_) player_->Flush();
            return;
        }
        if (!ApplySettings(job)) return Lost(job);
        espeak_SetSynthCallback(&Worker::OnSynth);
        speaking_ = this;
        failed_ = false;
        espeak_Synth(text.constData(), static_cast<size_t>(text.size()) + 1, 0, POS_CHARACTER, 0,
                     job.SynthFlags, nullptr, nullptr);
        speaking_ = nullptr;
        // Markup can change the voice inside the text; the next text chooses its own again.
        if (job.SynthFlags & espeakSSML) engineVoice_.clear();
        const auto stop = [this] { return Cancelled(); };
        if (Cancelled() || failed_) {
            if (player_) player_->Flush();
            // A skip is told by the skip; a text the sound server would not take, here.
            if (failed_ && !Cancelled()) Lost(job);
            return;
        }
        if (capture_) {
            capture_(nullptr, 0);
        } else if (!player_->Drain(stop) && Cancelled()) {
            player_->Flush();
        }
    }

    // The text began but is not heard: said once, unless a summary it stood in for told it.
    void Lost(const Job& job) {
        if (backlog_.Drop(job.Ticket)) Notices().Notice(job.Lost);
    }

    // The engine hands its samples over here, on this worker's thread. Answering 1 stops the
    // text at once: the engine itself only notices a cancel between clauses, and a clause of
    // a huge text takes it seconds.
    static int OnSynth(short* samples, int count, espeak_EVENT*) {
        Worker* self = speaking_;
        if (!self || self->Cancelled()) return 1;
        if (!samples || count <= 0) return 0;
        if (self->capture_) {
            self->capture_(samples, count);
            return 0;
        }
        QString device;
        {
            std::lock_guard lock(self->deviceMutex_);
            device = self->device_;
        }
        self->player_->SetDevice(device);
        if (!self->player_->Write(samples, count, [self] { return self->Cancelled(); })) {
            self->failed_ = true;  // nowhere to play, or the server stalled: give this text up
            return 1;
        }
        if (self->handed_) self->handed_(samples, count);
        return 0;
    }

    static inline Worker* speaking_ = nullptr;  // only touched by the worker's thread

    const std::function<void(const short*, int)> capture_;
    const std::function<void(const QString&, int)> began_;
    const std::function<void(const short*, int)> handed_;
    std::unique_ptr<audio::SoundPlayer> player_;
    Backlog backlog_;

    std::mutex deviceMutex_;
    QString device_;

    // The worker thread's own.
    unsigned current_ = 0;  // the generation its text was taken in
    QByteArray engineVoice_;
    EngineSpeed speed_{};  // the text's in progress
    bool failed_ = false;

    // Last: its thread runs the texts, which use everything above.
    common::SerialQueue queue_{QStringLiteral("EspeakVoice"), [this] { WakePlayer(); }};
};

EspeakRuntime::EngineSpeed EspeakRuntime::SpeedFor(int rate, double speed) {
    // Each step of 10 is a factor of three, as the rate scale of system voices is meant.
    const double wanted = kNormalWordsPerMinute * std::pow(3.0, rate / 10.0) * speed;
    if (wanted >= kSlowestWordsPerMinute) {
        return {static_cast<int>(std::lround(std::min<double>(wanted, kFastestWordsPerMinute))), 0};
    }
    // Below the engine's slowest speed, longer pauses between words make up the rest.
    const double missing = kSlowestWordsPerMinute / wanted - 1.0;
    return {kSlowestWordsPerMinute, static_cast<int>(std::lround(missing * 25.0))};
}

int EspeakRuntime::EngineVolumeFor(int volume) {
    // The engine's 100 is its normal loudness (it goes up to 200, distorting); 0 is silent.
    return std::clamp(volume, 0, 100);
}

int EspeakRuntime::SampleRate() {
    return engine.SampleRate;
}

EspeakRuntime::EspeakRuntime(EspeakOptions options) : options_(std::move(options)) {
    if (runtimeExists.exchange(true)) throw VoiceError("espeak-ng: the engine is already in use");
    try {
        StartEngineOnce();
        worker_ = std::make_unique<Worker>(options_);
    } catch (...) {
        runtimeExists = false;
        throw;
    }
}

EspeakRuntime::~EspeakRuntime() {
    worker_.reset();
    runtimeExists = false;
}

std::vector<VoiceToken> EspeakRuntime::GetVoices() {
    std::vector<VoiceToken> voices;
    for (const EngineVoice& voice : engine.Voices) {
        // The name carries " - <language name>" as system voice names do, which also lets
        // the status texts follow an English voice.
        const QString shown = QStringLiteral("eSpeak NG - ") + voice.Name;
        voices.push_back({voice.Name, shown, shown, voice.Language});
    }
    PreferUserLanguage(voices);
    return voices;
}

void EspeakRuntime::Speak(const QString& text, unsigned flags, const TextOrigin& origin) {
    // A purge stops what plays even when nothing new can be played after it. It only tells
    // the worker, and a skip's text is not checked against the sound server, so a skip
    // returns at once even while the server hangs.
    const bool purge = flags & SVSFPurgeBeforeSpeak;
    if (purge) {
        if (const int dropped = worker_->Purge(); dropped > 0) {
            Notices().Notice(NotReadText(dropped, JapaneseSpeech));
        }
    }
    if (!options_.Capture && !purge) {
        // Without a server and the chosen sink the text would vanish unheard: say so instead.
        const audio::SoundServerState server =
            QuerySoundServer(options_.SoundServer, options_.ServerTimeoutMs);
        if (!server.HasSink(output_.Id)) throw VoiceError("espeak-ng: the output is gone");
    }
    // Checked here: the worker would fail out of sight.
    const EngineVoice* voice = KnownVoice(voice_.Id);
    if (!voice) throw VoiceError("espeak-ng: the voice cannot be chosen");
    Job job;
    job.Text = text;
    job.Japanese = JapaneseReading::IsJapanese(voice->Language);
    job.SynthFlags = espeakCHARS_UTF8 | ((flags & SVSFIsXML) ? espeakSSML : 0u);
    job.Voice = voice_.Id.toUtf8();
    job.Volume = EngineVolumeFor(volume_);
    job.Rate = rate_;
    const double pace = std::pow(3.0, rate_ / 10.0);  // the rate as a multiple of the normal pace
    const double seconds = EstimateSeconds(text, ReadingSpeedFor(job.Japanese), pace);
    job.Lost = MsgCantSpeak() + text;
    // A summary standing in for the text is read by this voice: in its language.
    TextOrigin told = origin;
    told.Japanese = job.Japanese;
    worker_->Queue(std::move(job), seconds, told);
}

void EspeakRuntime::SetAudioOutput(const AudioOutputToken& output) {
    worker_->SetDevice(output.Id);
    output_ = output;
}

std::vector<AudioOutputToken> EspeakRuntime::GetAudioOutputs() {
    std::vector<AudioOutputToken> outputs;
    if (options_.Capture) return outputs;
    // The player's connection follows the sinks, so choosing an output does not wait on a
    // server that hangs; only without that connection is the server asked.
    std::optional<audio::SoundServerState> known = worker_->KnownState();
    const audio::SoundServerState server =
        known ? std::move(*known)
              : QuerySoundServer(options_.SoundServer, options_.ServerTimeoutMs);
    for (const audio::SoundSink& sink : server.Sinks)
        outputs.push_back({sink.Name, sink.Description});
    return outputs;
}

bool EspeakRuntime::IsSpeaking() const {
    return worker_->Busy();
}

std::optional<double> EspeakRuntime::WaitingSeconds() const {
    return worker_->Waiting();
}

ReadingSpeed EspeakRuntime::ReadingSpeedFor(bool japanese) {
    // Measured on the engine's voices at 175 words a minute: English prose runs at about 13.5
    // letters a second, kana at about 7.7 (a kanji is read as about two of them). Digits and
    // short lines run slower; the estimate is for long stretches of chat.
    // Measured: a digit takes about as long as 5 letters in English (4 in "42", 5 in "289",
    // 7 in "1234567"), and as 3 kana in Japanese.
    return japanese ? ReadingSpeed{.CharsPerSecond = 7.0, .PerText = 0.3, .PerDigit = 3.0}
                    : ReadingSpeed{.CharsPerSecond = 14.0, .PerText = 0.3, .PerDigit = 5.0};
}

}  // namespace speech::sapi
