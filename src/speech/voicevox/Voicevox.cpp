#include "speech/voicevox/Voicevox.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

#include "common/OwnedWorker.h"
#include "platform/Environment.h"
#include "speech/SpBase.h"
#include "speech/Speech.h"
#include "speech/SpeechNotices.h"
#include "speech/audio/SoundServer.h"
#include "speech/voicevox/ClipPlayer.h"
#include "speech/voicevox/EngineWorker.h"
#include "speech/voicevox/Sentences.h"

namespace speech::voicevox {

std::vector<VoicevoxVoice> VoicevoxVoices;

namespace {

// Covers only a worker thread that is slow to be scheduled: every request has its own
// deadline within ListTimeoutMs.
constexpr int kListSlackMs = 2000;

// The engines' connection (a worker on its own thread, which owns the player), from the list
// build to VoicevoxDone.
struct Session {
    Session(VoicevoxOptions options, std::vector<EngineAddress> engines)
        : Options(std::move(options)),
          Worker(QStringLiteral("VoicevoxEngines"),
                 std::make_unique<EngineWorker>(std::move(engines), Options)) {}

    const VoicevoxOptions Options;
    common::OwnedWorker<EngineWorker> Worker;
    ClipPlayer* Player = nullptr;  // the worker's; made with the first voice
    quint64 LastText = 0;
    unsigned Generation = 0;
    // By engine: the name its devices are listed under, what it can change, and whether it
    // gave its speakers (its name is settled then).
    std::vector<QString> Names;
    std::vector<EngineManifest> Features;
    std::vector<bool> Listed;
};

std::unique_ptr<Session> backend;
unsigned sessions = 0;
// The chosen output; empty: the server's default. Kept across list builds, as the setting is.
QString device;

VoicevoxOptions CurrentOptions() {
    VoicevoxOptions options;
    const auto environment = platform::CurrentEnvironment();
    if (environment->Voicevox) environment->Voicevox(options);
    return options;
}

const VoicevoxVoice* VoiceAt(int voiceIndex) {
    if (!backend || voiceIndex < 0 || static_cast<size_t>(voiceIndex) >= VoicevoxVoices.size()) {
        return nullptr;
    }
    return &VoicevoxVoices[static_cast<size_t>(voiceIndex)];
}

// The sinks as the player's connection knows them (no wait); only without that connection
// is the server asked, for at most ServerTimeoutMs.
std::optional<audio::SoundServerState> SoundServer() {
    if (!backend->Player) return std::nullopt;
    if (std::optional<audio::SoundServerState> known = backend->Player->KnownState()) return known;
    try {
        return audio::QuerySoundServer(backend->Options.SoundServer,
                                       backend->Options.ServerTimeoutMs);
    } catch (const audio::SoundServerError&) {
        return std::nullopt;
    }
}

enum class Queued { Yes, EngineDown, NoOutput };

// text is what the engine reads, shown what the text box showed for it.
Queued Enqueue(const VoicevoxVoice& voice, int volume, int rate, const QString& text,
               const QString& shown, const TextOrigin& origin = {}) {
    if (!backend->Player) return Queued::NoOutput;
    if (!backend->Worker->EngineUp(voice.Engine)) {
        backend->Worker->CheckEngine(voice.Engine);
        return Queued::EngineDown;
    }
    const std::optional<audio::SoundServerState> server = SoundServer();
    if (!server || !server->HasSink(device)) return Queued::NoOutput;
    EngineText job;
    job.Sentences = SplitSentences(text);
    if (job.Sentences.isEmpty()) return Queued::Yes;  // nothing to say is said at once
    job.Id = ++backend->LastText;
    job.Purge = backend->Player->Purges();
    job.Engine = voice.Engine;
    job.Style = voice.Style;
    job.Features = backend->Features[size_t(voice.Engine)];
    job.Volume = volume;
    job.Rate = rate;
    job.Seconds = EstimateSeconds(text, VoicevoxReadingSpeed(),
                                  job.Features.Speed ? SpeedScaleFor(rate) : 1.0);
    job.Lost = MsgCantSpeak() + shown;
    job.Failing = MsgVoiceFailing(voice.Name);
    job.Origin = origin;
    // The engines read Japanese: a summary standing in for the text is told in Japanese too.
    job.Origin.Japanese = true;
    backend->Worker->Queue(std::move(job));
    return Queued::Yes;
}

// The player is made with the first voice: without one nothing plays, and the sound server
// is not bothered. No text is queued before it exists, so the worker's thread does not look
// at it yet.
void MakePlayer(Session& session) {
    if (session.Player) return;
    EngineWorker* worker = session.Worker.get();
    auto player = std::make_unique<ClipPlayer>(session.Options, [worker] {
        QMetaObject::invokeMethod(
            worker, [worker] { worker->Pump(); }, Qt::QueuedConnection);
    });
    player->SetDevice(device);
    session.Player = player.get();
    worker->SetPlayer(std::move(player));
}

// Settles an engine's name (its own, from its manifest, unless the user named it) against the
// names of all the other engines, and what it can change.
// An engine's own name is kept by its port once learnt: a manifest that was too slow to
// answer this time must not rename its voices (and with them the stored device, its levels
// and the speakers' voices).
void Settle(Session& session, size_t engine, const EngineWorker::EngineAnswer& answer,
            const std::vector<EngineAddress>& known) {
    std::vector<QString> taken;
    for (size_t i = 0; i < session.Names.size(); ++i) {
        if (i != engine) taken.push_back(session.Names[i]);
    }
    const EngineAddress& address = known[engine];
    QString own;
    if (answer.Manifest) {
        own = answer.Manifest->Name;
        if (!address.Named && !own.isEmpty()) LearnEngineName(address, own);
    } else if (!answer.ManifestReached) {
        own = LearntEngineName(address);
    }
    session.Names[engine] = EngineName(address, own, taken);
    session.Features[engine] = answer.Manifest.value_or(EngineManifest{});
    session.Listed[engine] = answer.Styles.has_value();
}

// Appends the engine's styles that are not voices yet; what was appended.
TSpeechItems AddVoices(Session& session, size_t engine, const std::vector<EngineStyle>& styles) {
    TSpeechItems added;
    for (const EngineStyle& style : styles) {
        const bool known = std::any_of(
            VoicevoxVoices.begin(), VoicevoxVoices.end(), [&](const VoicevoxVoice& voice) {
                return voice.Engine == static_cast<int>(engine) && voice.Style == style.Id;
            });
        if (known) continue;
        QString name = session.Names[engine] + u' ' + style.Speaker + QStringLiteral(" (") +
                       style.Style + u')';
        // Two speakers (or styles) of one engine may share a name; their devices may not, nor
        // their settings sections, whose names ignore case.
        while (std::any_of(VoicevoxVoices.begin(), VoicevoxVoices.end(),
                           [&](const VoicevoxVoice& voice) {
                               return voice.Name.compare(name, Qt::CaseInsensitive) == 0;
                           })) {
            name += QStringLiteral(" #") + QString::number(style.Id);
        }
        added.push_back(
            {name, TSpeechType::stVOICEVOX, static_cast<int>(VoicevoxVoices.size()), true});
        const QUrl& base = session.Worker->Engines()[engine].Base;
        const QString identity = QStringLiteral("VOICEVOX ") +
                                 QString::number(base.port(base.scheme() == u"https" ? 443 : 80)) +
                                 u' ' + style.SpeakerUuid + u' ' + QString::number(style.Id);
        VoicevoxVoices.push_back({static_cast<int>(engine), style.Id, name, identity});
    }
    return added;
}

// On the program's thread: an engine gave its speakers after the list was built.
void Appeared(unsigned generation, int engine, const EngineWorker::EngineAnswer& answer) {
    if (!backend || backend->Generation != generation || !answer.Styles) return;
    Session& session = *backend;
    const size_t e = static_cast<size_t>(engine);
    if (!session.Listed[e]) Settle(session, e, answer, session.Worker->Engines());
    TSpeechItems added = AddVoices(session, e, *answer.Styles);
    if (added.empty()) return;
    MakePlayer(session);
    SpeechDevicesAdd(added);
}

}  // namespace

void VoicevoxListBuild() {
    VoicevoxDone();
    std::vector<EngineAddress> engines = ConfiguredEngines();
    if (engines.empty()) return;
    auto made = std::make_unique<Session>(CurrentOptions(), std::move(engines));

    auto promise = std::make_shared<std::promise<EngineWorker::EngineAnswers>>();
    std::future<EngineWorker::EngineAnswers> future = promise->get_future();
    made->Worker->FetchSpeakers(
        [promise](EngineWorker::EngineAnswers answers) { promise->set_value(std::move(answers)); });
    const auto wait = std::chrono::milliseconds(made->Options.ListTimeoutMs + kListSlackMs);
    if (future.wait_for(wait) != std::future_status::ready) return;
    const EngineWorker::EngineAnswers answers = future.get();

    const std::vector<EngineAddress>& known = made->Worker->Engines();
    const size_t count = std::min(answers.size(), known.size());
    for (const EngineAddress& engine : known) made->Names.push_back(engine.Name);
    made->Features.resize(known.size());
    made->Listed.resize(known.size(), false);
    VoicevoxVoices.clear();
    for (size_t e = 0; e < count; ++e) {
        if (!answers[e].Styles) continue;
        Settle(*made, e, answers[e], known);
        AddVoices(*made, e, *answers[e].Styles);
    }
    if (!VoicevoxVoices.empty()) MakePlayer(*made);
    made->Generation = ++sessions;
    backend = std::move(made);
    // Engines started later, and voices added to an engine while it was away, are appended
    // as they come. Without an event loop to hand them over there is no watching.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        const unsigned generation = backend->Generation;
        backend->Worker->WatchEngines(
            [app, generation](int engine, EngineWorker::EngineAnswer answer) {
                QMetaObject::invokeMethod(
                    app,
                    [generation, engine, answer = std::move(answer)] {
                        Appeared(generation, engine, answer);
                    },
                    Qt::QueuedConnection);
            });
    }
}

void VoicevoxDone() {
    VoicevoxVoices.clear();
    backend.reset();
}

VoicevoxBackend& Voicevox() {
    static VoicevoxBackend backend;
    return backend;
}

SpeechCapabilities VoicevoxBackend::Capabilities() const {
    return {.Levels = true, .AudioOutputs = true, .Skip = true, .Backlog = true};
}

void VoicevoxBackend::BuildDevices(TSpeechItems& items) {
    VoicevoxListBuild();
    for (size_t i = 0; i < VoicevoxVoices.size(); ++i) {
        items.push_back({VoicevoxVoices[i].Name, Type(), static_cast<int>(i), true});
    }
}

SpeechCapabilities VoicevoxBackend::DeviceCapabilities(int voiceIndex) const {
    SpeechCapabilities can = Capabilities();
    if (const VoicevoxVoice* voice = VoiceAt(voiceIndex)) {
        const EngineManifest& engine = backend->Features[size_t(voice->Engine)];
        can.FixedVolume = !engine.Volume;
        can.FixedRate = !engine.Speed;
    }
    return can;
}

void VoicevoxBackend::DefaultLevels(int, int& volume, int& rate) {
    // The engine's own speed and loudness.
    volume = 100;
    rate = 0;
}

void VoicevoxBackend::Done() {
    VoicevoxDone();
}

QString VoicevoxBackend::Connect(int voiceIndex, int volume, int rate) {
    const VoicevoxVoice* voice = VoiceAt(voiceIndex);
    if (!voice) return MsgCantSpeak() + MsgConnected();
    switch (Enqueue(*voice, volume, rate, MsgConnected(), MsgConnected())) {
        case Queued::Yes:
            return QString();
        case Queued::EngineDown:
            return MsgPleaseBoot(backend->Names[size_t(voice->Engine)]);
        case Queued::NoOutput:
            break;
    }
    return MsgCantSpeak() + MsgConnected();
}

QStringList VoicevoxBackend::SpeakerVoices(int) const {
    QStringList names;
    if (!backend) return names;
    // Only what can be read now: a speaker whose voice's engine stopped gets another voice of
    // the pool, or the device's own, rather than "Can't speak".
    for (const VoicevoxVoice& voice : VoicevoxVoices) {
        if (backend->Worker->EngineUp(voice.Engine)) names.append(voice.Name);
    }
    return names;
}

QString VoicevoxBackend::DeviceIdentity(int voiceIndex) const {
    const VoicevoxVoice* voice = VoiceAt(voiceIndex);
    return voice ? voice->Identity : QString();
}

QString VoicevoxBackend::Speak(int voiceIndex, int volume, int rate, const Utterance& utterance) {
    const VoicevoxVoice* voice = VoiceAt(voiceIndex);
    if (voice && !utterance.Voice.isEmpty()) {
        for (const VoicevoxVoice& other : VoicevoxVoices) {
            // A speaker's voice whose engine stopped since the voice was chosen: the device's.
            if (other.Name == utterance.Voice && backend->Worker->EngineUp(other.Engine)) {
                voice = &other;
                break;
            }
        }
    }
    // A burst of messages is queued message by message: each is read at the speed for what
    // waits behind it, and a summary can stand in for the oldest.
    if (voice &&
        QueueUtterance(utterance, true, [&](const QString& text, const TextOrigin& origin) {
            return Enqueue(*voice, volume, rate, MarkupStrip(text), text, origin) == Queued::Yes;
        })) {
        return utterance.Text;
    }
    return MsgCantSpeak() + utterance.Text;
}

void VoicevoxBackend::Skip(int) {
    if (!backend || !backend->Player) return;
    // Both only tell their threads; neither waits for an engine or the sound server.
    backend->Player->Purge();
    const int dropped = backend->Worker->Purge();
    if (dropped > 0) Notices().Notice(NotReadText(dropped, JapaneseSpeech));
}

void VoicevoxBackend::SetAudioOutput(int, int audioOut) {
    QString chosen;
    if (backend && audioOut >= 0) {
        if (const std::optional<audio::SoundServerState> server = SoundServer();
            server && static_cast<size_t>(audioOut) < server->Sinks.size()) {
            chosen = server->Sinks[static_cast<size_t>(audioOut)].Name;
        }
    }
    device = chosen;
    if (backend && backend->Player) backend->Player->SetDevice(device);
}

void VoicevoxBackend::AudioOutputs(int, QStringList& list) {
    list = QStringList{QStringLiteral("Default")};
    if (!backend) return;
    if (const std::optional<audio::SoundServerState> server = SoundServer()) {
        for (const audio::SoundSink& sink : server->Sinks) list << sink.Description;
    }
}

ReadingSpeed VoicevoxReadingSpeed() {
    return {.CharsPerSecond = 7.0, .PerText = 0.3, .PerDigit = 3.0};
}

std::optional<double> VoicevoxBackend::WaitingSeconds(int) const {
    if (!backend) return 0.0;
    return backend->Worker->WaitingSeconds();
}

bool VoicevoxBusy() {
    return backend && (backend->Worker->Busy() || (backend->Player && backend->Player->Busy()));
}

}  // namespace speech::voicevox
