#include "speech/sapi/SpeechdRuntime.h"

#include <libspeechd.h>

#include <QFileInfo>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "common/ListFile.h"
#include "platform/Folders.h"
#include "speech/sapi/SoundServer.h"

namespace speech {

namespace {

struct TCommand {
    quint64 Seq = 0;
    QString Text;
    QString Voice;
    int Volume = 100;
    int Rate = 0;
    unsigned Flags = 0;
};

TVoiceToken MakeToken(const QString& id, const QString& language) {
    // " - <language name>" as in system voice names; it lets the status texts follow an
    // English voice.
    const QString shown = QStringLiteral("Speech Dispatcher - ") + id;
    return {id, shown, shown, language};
}

// The service's volume runs from -100 to 100, and 100 is its normal loudness.
int ServiceVolume(int volume) {
    return std::clamp(volume, 0, 100) * 2 - 100;
}
// The service's rate runs from -100 (its slowest) to 100 (its fastest), 0 normal.
int ServiceRate(int rate) {
    return std::clamp(rate, -10, 10) * 10;
}

}  // namespace

struct SpeechdRuntime::Shared {
    enum class Phase { Connecting, Ready, Failed };

    TSpeechdOptions Options;
    std::mutex Mutex;
    std::condition_variable Changed;
    Phase State = Phase::Connecting;
    bool Listed = false;
    std::vector<TVoiceToken> Voices;
    std::deque<TCommand> Commands;
    quint64 Issued = 0;  // sequence number of the last command handed to the worker
    quint64 Done = 0;    // ... and of the last one it finished
    bool LastOk = false;
    QString Failure;  // why the connection failed, as the client library told
    bool Closing = false;
    bool Finished = false;

    static void Run(std::shared_ptr<Shared> shared);
    static void List(std::shared_ptr<Shared> shared);
    void Finish(SPDConnection* connection);
};

namespace {

SPDConnection* Open(const TSpeechdOptions& options, QString* failure = nullptr) {
    QByteArray path = options.SocketPath.toLocal8Bit();
    SPDConnectionAddress address{};
    address.method = SPD_METHOD_UNIX_SOCKET;
    address.unix_socket_name = path.data();
    char* error = nullptr;
    SPDConnection* connection = spd_open2("KOEMORI", "main", nullptr, SPD_MODE_SINGLE,
                                          options.SocketPath.isEmpty() ? nullptr : &address,
                                          options.Autospawn ? 1 : 0, &error);
    if (failure && error) *failure = QString::fromLocal8Bit(error).trimmed();
    std::free(error);
    return connection;
}

std::vector<TVoiceToken> ListVoices(SPDConnection* connection) {
    std::vector<TVoiceToken> voices;
    SPDVoice** list = spd_list_synthesis_voices(connection);
    if (!list) return voices;
    for (int i = 0; list[i]; ++i) {
        const SPDVoice* voice = list[i];
        // The engines list every variant of every voice (thousands); a person chooses from
        // the plain voices.
        const bool plain =
            !voice->variant || !*voice->variant || qstrcmp(voice->variant, "none") == 0;
        if (!voice->name || !plain) continue;
        voices.push_back(MakeToken(QString::fromUtf8(voice->name),
                                   QString::fromUtf8(voice->language ? voice->language : "")));
    }
    free_spd_voices(list);
    PreferUserLanguage(voices);
    return voices;
}

bool Execute(SPDConnection* connection, const TCommand& command, QString& currentVoice) {
    if ((command.Flags & SVSFPurgeBeforeSpeak) && spd_cancel(connection) != 0) return false;
    if (command.Voice != currentVoice) {
        if (spd_set_synthesis_voice(connection, command.Voice.toUtf8().constData()) != 0) {
            return false;
        }
        currentVoice = command.Voice;
    }
    if (spd_set_volume(connection, ServiceVolume(command.Volume)) != 0) return false;
    if (spd_set_voice_rate(connection, ServiceRate(command.Rate)) != 0) return false;
    if (command.Text.isEmpty()) return true;  // nothing to say is said at once
    const bool ssml = command.Flags & SVSFIsXML;
    if (spd_set_data_mode(connection, ssml ? SPD_DATA_SSML : SPD_DATA_TEXT) != 0) return false;
    return spd_say(connection, SPD_TEXT, command.Text.toUtf8().constData()) >= 0;
}

std::vector<TVoiceToken> ReadCache(const QString& file) {
    std::vector<TVoiceToken> voices;
    if (file.isEmpty()) return voices;
    const common::ListFileContent content =
        common::ReadListFile(file, SpeechdRuntime::VoiceCacheHeader());
    if (content.status != common::ListFileStatus::Ok) return voices;
    for (const QString& line : content.lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 2 && !fields[0].isEmpty()) {
            voices.push_back(MakeToken(fields[0], fields[1]));
        }
    }
    return voices;
}

bool CacheIsStale(const TSpeechdOptions& options) {
    if (options.VoiceCacheFile.isEmpty()) return true;
    const QFileInfo info(options.VoiceCacheFile);
    return !info.exists() ||
           info.lastModified().addSecs(options.VoiceCacheMaxAgeHours * 3600LL) < platform::Now() ||
           ReadCache(options.VoiceCacheFile).empty();
}

void WriteCache(const QString& file, const std::vector<TVoiceToken>& voices) {
    if (file.isEmpty()) return;
    QStringList lines;
    for (const TVoiceToken& voice : voices) lines << voice.Id + QLatin1Char('\t') + voice.Language;
    try {
        common::WriteListFile(file, SpeechdRuntime::VoiceCacheHeader(), lines);
    } catch (const std::exception&) {
        // A folder we cannot write to only costs the next start its remembered list.
    }
}

}  // namespace

void SpeechdRuntime::Shared::Finish(SPDConnection* connection) {
    if (connection) spd_close(connection);
    std::lock_guard lock(Mutex);
    Finished = true;
    Changed.notify_all();
}

void SpeechdRuntime::Shared::List(std::shared_ptr<Shared> shared) {
    std::vector<TVoiceToken> voices;
    if (SPDConnection* connection = Open(shared->Options)) {
        voices = ListVoices(connection);
        spd_close(connection);
    }
    if (!voices.empty()) WriteCache(shared->Options.VoiceCacheFile, voices);
    std::lock_guard lock(shared->Mutex);
    shared->Voices = std::move(voices);
    shared->Listed = true;
    shared->Changed.notify_all();
}

void SpeechdRuntime::Shared::Run(std::shared_ptr<Shared> shared) {
    QString failure;
    SPDConnection* connection = Open(shared->Options, &failure);
    {
        std::lock_guard lock(shared->Mutex);
        shared->State = connection ? Phase::Ready : Phase::Failed;
        shared->Failure = failure;
        shared->Changed.notify_all();
    }
    if (!connection) {
        shared->Finish(nullptr);
        return;
    }
    if (CacheIsStale(shared->Options)) {
        // On a connection of its own, so that this one is free as soon as the service is.
        std::thread(List, shared).detach();
    }

    QString currentVoice;
    for (;;) {
        TCommand command;
        {
            std::unique_lock lock(shared->Mutex);
            shared->Changed.wait(lock,
                                 [&] { return shared->Closing || !shared->Commands.empty(); });
            if (shared->Closing) break;
            command = std::move(shared->Commands.front());
            shared->Commands.pop_front();
        }
        const bool ok = Execute(connection, command, currentVoice);
        if (!ok) {
            // The service may have gone away; the next text gets a fresh connection.
            spd_close(connection);
            connection = Open(shared->Options);
            currentVoice.clear();
        }
        std::lock_guard lock(shared->Mutex);
        shared->Done = command.Seq;
        shared->LastOk = ok;
        if (!connection) shared->State = Phase::Failed;
        shared->Changed.notify_all();
        if (!connection) break;
    }
    shared->Finish(connection);
}

TSpeechdOptions SpeechdRuntime::DefaultOptions() {
    TSpeechdOptions options;
    options.VoiceCacheFile = platform::ProgramFolder() + QStringLiteral("/SpeechdVoices.txt");
    return options;
}

QString SpeechdRuntime::VoiceCacheHeader() {
    return QStringLiteral("KOEMORI speech-dispatcher voices");
}

SpeechdRuntime::SpeechdRuntime(TSpeechdOptions options)
    : shared_(std::make_shared<Shared>()), created_(std::chrono::steady_clock::now()) {
    shared_->Options = std::move(options);
    // Detached: a hung service can hold the thread forever, and nobody may wait for that.
    // It owns a share of the state, so it can outlive this object safely.
    std::thread(Shared::Run, shared_).detach();
}

SpeechdRuntime::~SpeechdRuntime() {
    std::unique_lock lock(shared_->Mutex);
    shared_->Closing = true;
    shared_->Changed.notify_all();
    // Give a healthy connection a moment to close cleanly; one that never came up, or a
    // hung one, is left behind with its thread.
    if (shared_->State != Shared::Phase::Ready) return;
    shared_->Changed.wait_for(lock, std::chrono::milliseconds(200),
                              [&] { return shared_->Finished; });
}

bool SpeechdRuntime::WaitConnected(int timeoutMs) const {
    std::unique_lock lock(shared_->Mutex);
    shared_->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return shared_->State != Shared::Phase::Connecting; });
    return shared_->State == Shared::Phase::Ready;
}

std::vector<TVoiceToken> SpeechdRuntime::GetVoices() {
    // A fresh list cannot come in time once the service answers, so the remembered one is
    // taken as soon as the service is there.
    std::vector<TVoiceToken> remembered = ReadCache(shared_->Options.VoiceCacheFile);
    const auto deadline = created_ + std::chrono::milliseconds(shared_->Options.ConnectTimeoutMs);
    std::unique_lock lock(shared_->Mutex);
    shared_->Changed.wait_until(lock, deadline, [&] {
        return shared_->Listed || shared_->State == Shared::Phase::Failed ||
               (shared_->State == Shared::Phase::Ready && !remembered.empty());
    });
    if (shared_->State == Shared::Phase::Failed) {
        throw VoiceError(std::string("speech-dispatcher: the service cannot be reached. ") +
                         shared_->Failure.toStdString());
    }
    // A service that is still starting (autospawn takes about a second) offers the voices it
    // had before: the device positions stored in the settings then name the same voices
    // whether or not the service was up when the program started. Texts fail until it is.
    if (shared_->State == Shared::Phase::Connecting) {
        if (remembered.empty()) throw VoiceError("speech-dispatcher: the service is not up yet");
        return remembered;
    }
    if (shared_->Listed && !shared_->Voices.empty()) return shared_->Voices;
    if (remembered.empty()) throw VoiceError("speech-dispatcher: no voice list in time");
    return remembered;
}

void SpeechdRuntime::Speak(const QString& text, unsigned flags) {
    {
        std::unique_lock lock(shared_->Mutex);
        // A service that is still coming up gets the same short grace as a text.
        shared_->Changed.wait_for(lock,
                                  std::chrono::milliseconds(shared_->Options.CommandTimeoutMs),
                                  [&] { return shared_->State != Shared::Phase::Connecting; });
        if (shared_->State != Shared::Phase::Ready) {
            throw VoiceError("speech-dispatcher: not connected");
        }
        if (shared_->Done != shared_->Issued) {
            throw VoiceError("speech-dispatcher: the service has not answered");
        }
    }
    if (shared_->Options.CheckSoundServer) {
        const TSoundServerState server =
            QuerySoundServer(shared_->Options.SoundServer, shared_->Options.ServerTimeoutMs);
        if (!server.HasSink(QString())) throw VoiceError("speech-dispatcher: no sound output");
    }
    std::unique_lock lock(shared_->Mutex);
    const quint64 seq = ++shared_->Issued;
    shared_->Commands.push_back({seq, text, voice_.Id, volume_, rate_, flags});
    shared_->Changed.notify_all();
    const bool answered = shared_->Changed.wait_for(
        lock, std::chrono::milliseconds(shared_->Options.CommandTimeoutMs),
        [&] { return shared_->Done >= seq; });
    if (!answered) throw VoiceError("speech-dispatcher: the service did not answer in time");
    if (!shared_->LastOk) throw VoiceError("speech-dispatcher: the text was refused");
}

}  // namespace speech
