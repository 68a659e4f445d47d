#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/SerialQueue.h"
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
    unsigned Purges() const { return queue_.Generation(); }
    void SetDevice(const QString& device);
    // Clips waiting behind the one that plays.
    size_t Waiting() const;
    bool Busy() const;
    // The sinks as the player's connection knows them; nothing while not connected.
    std::optional<audio::SoundServerState> KnownState();

private:
    void Take(const Clip& clip);
    void Play(const Clip& clip);
    std::shared_ptr<audio::SoundPlayer> PlayerFor(int sampleRate);
    void WakePlayer();
    bool Cancelled() const { return queue_.Cancelled(current_); }

    const VoicevoxOptions options_;
    const std::function<void()> changed_;

    mutable std::mutex mutex_;
    QString device_;
    std::shared_ptr<audio::SoundPlayer> player_;  // replaced only for another sample rate
    int playerRate_ = 0;

    // The playing thread's own.
    unsigned current_ = 0;  // the purge count of the clip that plays
    quint64 failedText_ = 0;
    bool failed_ = false;

    // Last: its thread plays the clips, with everything above.
    common::SerialQueue queue_;
};

}  // namespace speech::voicevox
