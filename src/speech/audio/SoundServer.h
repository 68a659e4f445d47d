#pragma once

#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace speech::audio {

// What the sound server functions raise when no server answers in time.
class SoundServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SoundSink {
    QString Name;  // what a player names to play there
    QString Description;
};

// What the sound server (PulseAudio, or PipeWire through its PulseAudio service) offers.
struct SoundServerState {
    QString DefaultSink;
    std::vector<SoundSink> Sinks;

    // Whether a sink of that name exists; an empty name asks for the default sink.
    bool HasSink(const QString& name) const;
};

// Asks the sound server for its sinks. Server is a server address ("unix:/path"); empty
// means the one every client of this user reaches by default. Raises SoundServerError when no
// server answers within the time-out, so a hung server cannot stall the caller for long.
SoundServerState QuerySoundServer(const QString& server, int timeoutMs);

// Plays one stream of 16-bit mono samples on a sink of the sound server. Nothing here waits
// on the server without a bound: every wait gives up after its time-out and at once when the
// caller's stop request turns true, so a stalled server can hold up a text but never a skip,
// an output change or a close. Connect, SetDevice, Write, Drain and Flush belong to the one
// thread that plays (a wait inside Write lets the others run); Wake and KnownState may be
// called from any.
class SoundPlayer {
public:
    using StopRequest = std::function<bool()>;

    // Server as for QuerySoundServer; connecting and opening a stream may take timeoutMs,
    // and a server that takes no audio for stallMs makes the text fail.
    SoundPlayer(QString server, int sampleRate, int timeoutMs, int stallMs);
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // The sink the next samples go to; empty: the server's default. A change closes the
    // stream, so the rest of a text moves over to the new sink.
    void SetDevice(const QString& name);
    // False when the samples could not all be handed over: no server, no such sink, a
    // stalled server, or a stop request.
    bool Write(const short* samples, int count, const StopRequest& stop);
    // Waits until what was written has been heard; false when stopped, stalled or gone.
    bool Drain(const StopRequest& stop);
    // Drops what was written but not heard yet, without waiting for the server.
    void Flush();
    // Lets a wait of Write or Drain look at its stop request now.
    void Wake();

    // Starts connecting to the server without waiting for it.
    void Connect();
    // The server's sinks as this player's connection last heard of them (it follows
    // changes), read without asking the server; nothing while not connected. Any thread.
    std::optional<SoundServerState> KnownState();

private:
    void ConnectLocked();
    void RefreshLocked();
    void AnsweredLocked();
    bool OpenLocked(const StopRequest& stop);
    void CloseStreamLocked();
    void DropContextLocked();
    // Waits with the main loop unlocked for a callback, a Wake or a short while.
    void WaitLocked();

    QString server_;
    QString device_;
    int sampleRate_;
    int timeoutMs_;
    int stallMs_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::mutex eventMutex_;
    std::condition_variable event_;
    unsigned events_ = 0;
    bool drained_ = false;
    // The sinks, kept up to date by the connection while it lasts.
    std::optional<SoundServerState> known_;
    SoundServerState incoming_;
    int replies_ = 0;  // answers still to come to the refresh in progress
    bool refreshAgain_ = false;
};

}  // namespace speech::audio
