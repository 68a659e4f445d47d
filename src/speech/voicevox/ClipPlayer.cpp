#include "speech/voicevox/ClipPlayer.h"

#include <algorithm>

#include "speech/voicevox/EngineApi.h"

namespace speech::voicevox {

namespace {

// Samples are handed over in blocks of this length, so that the first sound of a clip goes
// out as soon as the stream is open.
constexpr int kBlockMs = 50;

}  // namespace

ClipPlayer::ClipPlayer(const VoicevoxOptions& options, std::function<void()> changed)
    : options_(options),
      changed_(std::move(changed)),
      queue_(QStringLiteral("VoicevoxPlayer"), [this] { WakePlayer(); }) {
    player_ = std::make_shared<audio::SoundPlayer>(
        options_.SoundServer, kFirstSampleRate, options_.ServerTimeoutMs, options_.StallTimeoutMs);
    playerRate_ = kFirstSampleRate;
    player_->Connect();
}

ClipPlayer::~ClipPlayer() {
    queue_.Stop();
}

void ClipPlayer::Queue(Clip clip) {
    queue_.Push([this, clip = std::move(clip)](unsigned) { Take(clip); });
    // A drain at the end of the previous clip gives way to this one.
    WakePlayer();
}

void ClipPlayer::Purge() {
    queue_.Purge();
}

void ClipPlayer::WakePlayer() {
    if (const auto player = PlayerFor(0)) player->Wake();
}

void ClipPlayer::SetDevice(const QString& device) {
    std::lock_guard lock(mutex_);
    device_ = device;
}

size_t ClipPlayer::Waiting() const {
    return queue_.Waiting();
}

bool ClipPlayer::Busy() const {
    return queue_.Busy();
}

std::optional<audio::SoundServerState> ClipPlayer::KnownState() {
    const auto player = PlayerFor(0);
    return player ? player->KnownState() : std::nullopt;
}

// The player for that sample rate (0: the one there is), made anew when the rate differs.
std::shared_ptr<audio::SoundPlayer> ClipPlayer::PlayerFor(int sampleRate) {
    std::lock_guard lock(mutex_);
    if (sampleRate != 0 && sampleRate != playerRate_) {
        player_ = std::make_shared<audio::SoundPlayer>(
            options_.SoundServer, sampleRate, options_.ServerTimeoutMs, options_.StallTimeoutMs);
        playerRate_ = sampleRate;
    }
    return player_;
}

void ClipPlayer::Take(const Clip& clip) {
    current_ = clip.Purge;
    changed_();
    if (clip.Purge == queue_.Generation() && !(failed_ && clip.Text == failedText_)) Play(clip);
    changed_();
}

void ClipPlayer::Play(const Clip& clip) {
    const std::shared_ptr<audio::SoundPlayer> player = PlayerFor(clip.SampleRate);
    QString device;
    {
        std::lock_guard lock(mutex_);
        device = device_;
    }
    player->SetDevice(device);
    const auto stop = [this] { return Cancelled(); };
    const int block = std::max(clip.SampleRate * kBlockMs / 1000, 1);
    const int total = static_cast<int>(clip.Samples.size());
    for (int at = 0; at < total; at += block) {
        const int count = std::min(block, total - at);
        if (!player->Write(clip.Samples.data() + at, count, stop)) {
            if (Cancelled()) {
                player->Flush();
            } else {
                // Nowhere to play, or the server stalled: the rest of this text goes too.
                failed_ = true;
                failedText_ = clip.Text;
            }
            return;
        }
        if (options_.Handed) options_.Handed(clip.Samples.data() + at, count, clip.SampleRate);
    }
    // The end of what is queued is played out (a stream's last samples wait for more until
    // it is drained). A clip that comes meanwhile follows once they are heard: samples
    // written while the server drains were not taken (the write stalled), even with the
    // drain given up on our side.
    if (Waiting() == 0 && !player->Drain(stop) && Cancelled()) player->Flush();
}

}  // namespace speech::voicevox
