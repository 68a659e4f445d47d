#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "common/SerialQueue.h"
#include "speech/sapi/VoiceRuntime.h"

namespace speech::sapi {

struct SpeechdOptions {
    QString SocketPath;     // the service's socket; empty: the client library's default address
    bool Autospawn = true;  // let the client library start the service when it is not running
    // GetVoices waits at most this long, counted from construction, for the service to answer.
    int ConnectTimeoutMs = 300;
    // Speak waits at most this long for the service to take a text.
    int CommandTimeoutMs = 300;
    // The voice list of an earlier run. Listing takes the service seconds, far longer than
    // start-up may, and it answers nobody else meanwhile; so the list is remembered here and
    // asked for afresh only when the file is missing or older than VoiceCacheMaxAgeHours.
    // Empty: no memory, the list is asked for at every start.
    QString VoiceCacheFile;
    int VoiceCacheMaxAgeHours = 24;
    // Speak checks that this sound server has a default sink, as the service plays there
    // and otherwise takes texts it can never play. Empty: the user's default server.
    bool CheckSoundServer = true;
    QString SoundServer;
    int ServerTimeoutMs = 500;
    // How a Japanese text gets its readings for a module that reads kana only; empty:
    // JapaneseReading::Convert. It runs on the worker and is our own work, not the service's.
    std::function<QString(const QString& text, bool markup, const std::function<bool()>& stop)>
        Readings;
    // Runs on the worker as it comes to each text, before anything of it is sent. Tests hold
    // the worker here, as a loaded machine does when it does not run the worker for a while.
    std::function<void()> BeforeText;
};

// The speech-dispatcher service. The connection lives on a worker thread: the service can
// be slow to start, slow to list voices or hung, and the caller must never wait on it for
// longer than the time-outs above. End events are never awaited; the service's notifications
// of what began, ended or was cancelled only keep the count of what it still has to say.
class SpeechdRuntime final : public VoiceRuntime {
public:
    explicit SpeechdRuntime(SpeechdOptions options = DefaultOptions());
    ~SpeechdRuntime() override;

    static SpeechdOptions DefaultOptions();
    static QString VoiceCacheHeader();

    // Raises VoiceError when the service could not be reached in time.
    std::vector<VoiceToken> GetVoices() override;
    // Raises VoiceError when the service is not connected, did not take the text in time,
    // refused it, or has no sound server to play on.
    using VoiceRuntime::Speak;
    void Speak(const QString& text, unsigned flags, const TextOrigin& origin) override;
    // The service plays where it is configured to; a client cannot choose.
    std::vector<AudioOutputToken> GetAudioOutputs() override { return {}; }
    // The texts the service took from us and has not begun, as its notifications tell; nothing
    // when it does not send them (or the connection is down), as a count without them would
    // only grow. A backlog is read faster, but no summary ever stands in for old texts here:
    // they wait in the service's queue, not ours, and can no longer be changed.
    std::optional<double> WaitingSeconds() const override;

    // How fast the service reads at its normal rate; the estimate of a text for a voice of
    // that language.
    static ReadingSpeed ReadingSpeedFor(bool japanese);

    // Waits up to timeoutMs for the connection; true when connected.
    bool WaitConnected(int timeoutMs) const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::chrono::steady_clock::time_point created_;
    // The texts on their way to the service, one at a time.
    common::SerialQueue queue_;
};

}  // namespace speech::sapi
