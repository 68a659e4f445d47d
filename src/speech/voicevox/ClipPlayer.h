#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/OwnedThread.h"
#include "speech/audio/SoundServer.h"
#include "speech/voicevox/Voicevox.h"

namespace speech::voicevox {

// One synthesised piece of a text.
struct Clip {
    std::vector<short> Samples;
    int SampleRate = 0;
    quint64 Text = 0;    // the text it belongs to: a failure drops the rest of that text
    unsigned Purge = 0;  // the purge count it was made under: an older clip is not played
};

// Plays clips in order through the sound server, on a thread of its own, one stream for as
// long as clips follow each other, so the sentences of a text join without a gap. Purge,
// SetDevice and the destructor only tell that thread: none of them waits on the server.
class ClipPlayer {
public:
    // changed is called on the playing thread whenever a clip leaves the queue.
    ClipPlayer(const VoicevoxOptions& options, std::function<void()> changed);
    ~ClipPlayer();
    ClipPlayer(const ClipPlayer&) = delete;
    ClipPlayer& operator=(const ClipPlayer&) = delete;

    void Queue(Clip clip);
    // Stops the clip in progress and drops the queue.
    void Purge();
    unsigned Purges() const { return purges_.load(); }
    void SetDevice(const QString& device);
    // Clips waiting behind the one that plays.
    size_t Waiting() const;
    bool Busy() const;
    // The sinks as the player's connection knows them; nothing while not connected.
    std::optional<audio::SoundServerState> KnownState();

private:
    void Run();
    void Play(const Clip& clip);
    std::shared_ptr<audio::SoundPlayer> PlayerFor(int sampleRate);
    bool Cancelled() const { return purges_.load() != current_ || stopping_.load(); }

    const VoicevoxOptions options_;
    const std::function<void()> changed_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Clip> queue_;
    QString device_;
    bool busy_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> purges_{0};
    std::shared_ptr<audio::SoundPlayer> player_;  // replaced only for another sample rate
    int playerRate_ = 0;

    // The playing thread's own.
    unsigned current_ = 0;
    quint64 failedText_ = 0;
    bool failed_ = false;
    common::OwnedThread thread_;
};

}  // namespace speech::voicevox
