#include "speech/voicevox/Voicevox.h"

#include <QMetaObject>
#include <chrono>
#include <future>
#include <memory>

#include "common/OwnedWorker.h"
#include "platform/Environment.h"
#include "speech/SpBase.h"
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
    ClipPlayer* Player = nullptr;  // the worker's
    quint64 LastText = 0;
};

std::unique_ptr<Session> backend;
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
               const QString& shown) {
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
    job.Volume = volume;
    job.Rate = rate;
    job.Lost = MsgCantSpeak() + shown;
    job.Failing = MsgVoiceFailing(voice.Name);
    backend->Worker->Queue(std::move(job));
    return Queued::Yes;
}

}  // namespace

void VoicevoxListBuild() {
    VoicevoxDone();
    std::vector<EngineAddress> engines = ConfiguredEngines();
    if (engines.empty()) return;
    auto made = std::make_unique<Session>(CurrentOptions(), std::move(engines));

    auto promise = std::make_shared<std::promise<EngineWorker::SpeakerLists>>();
    std::future<EngineWorker::SpeakerLists> future = promise->get_future();
    made->Worker->FetchSpeakers(
        [promise](EngineWorker::SpeakerLists lists) { promise->set_value(std::move(lists)); });
    const auto wait = std::chrono::milliseconds(made->Options.ListTimeoutMs + kListSlackMs);
    if (future.wait_for(wait) != std::future_status::ready) return;
    const EngineWorker::SpeakerLists lists = future.get();

    std::vector<VoicevoxVoice> voices;
    const std::vector<EngineAddress>& known = made->Worker->Engines();
    for (size_t e = 0; e < lists.size() && e < known.size(); ++e) {
        if (!lists[e]) continue;
        for (const EngineStyle& style : *lists[e]) {
            voices.push_back(
                {static_cast<int>(e), style.Id,
                 known[e].Name + u' ' + style.Speaker + QStringLiteral(" (") + style.Style + u')'});
        }
    }
    if (voices.empty()) return;
    EngineWorker* worker = made->Worker.get();
    auto player = std::make_unique<ClipPlayer>(made->Options, [worker] {
        QMetaObject::invokeMethod(
            worker, [worker] { worker->Pump(); }, Qt::QueuedConnection);
    });
    player->SetDevice(device);
    made->Player = player.get();
    worker->SetPlayer(std::move(player));
    VoicevoxVoices = std::move(voices);
    backend = std::move(made);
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
    return {.Levels = true, .AudioOutputs = true, .Skip = true};
}

void VoicevoxBackend::BuildDevices(TSpeechItems& items) {
    VoicevoxListBuild();
    for (size_t i = 0; i < VoicevoxVoices.size(); ++i) {
        items.push_back({VoicevoxVoices[i].Name, Type(), static_cast<int>(i), true});
    }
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
            return MsgPleaseBoot(backend->Worker->Engines()[size_t(voice->Engine)].Name);
        case Queued::NoOutput:
            break;
    }
    return MsgCantSpeak() + MsgConnected();
}

QString VoicevoxBackend::Speak(int voiceIndex, int volume, int rate, const Utterance& utterance) {
    const VoicevoxVoice* voice = VoiceAt(voiceIndex);
    if (voice &&
        Enqueue(*voice, volume, rate, MarkupStrip(utterance.Text), utterance.Text) == Queued::Yes) {
        return utterance.Text;
    }
    return MsgCantSpeak() + utterance.Text;
}

void VoicevoxBackend::Skip(int) {
    if (!backend) return;
    // Both only tell their threads; neither waits for an engine or the sound server.
    backend->Player->Purge();
    backend->Worker->Purge();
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
    if (backend) backend->Player->SetDevice(device);
}

void VoicevoxBackend::AudioOutputs(int, QStringList& list) {
    list = QStringList{QStringLiteral("Default")};
    if (!backend) return;
    if (const std::optional<audio::SoundServerState> server = SoundServer()) {
        for (const audio::SoundSink& sink : server->Sinks) list << sink.Description;
    }
}

bool VoicevoxBusy() {
    return backend && (backend->Worker->Busy() || backend->Player->Busy());
}

}  // namespace speech::voicevox
