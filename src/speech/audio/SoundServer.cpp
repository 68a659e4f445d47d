/*
 * Talks to a PulseAudio-compatible sound server through libpulse in two ways. QuerySoundServer
 * runs a private single-threaded main loop on the caller's thread until both replies arrive, the
 * connection fails or a timer fires. SoundPlayer owns a threaded main loop whose thread runs the
 * callbacks. Its public methods take the loop lock, and the Locked helpers expect it to be held.
 * Callbacks only set fields and call Wake, so the waits in OpenLocked, Write and Drain sleep with
 * the loop unlocked and then recheck their state, the stop request and a steady_clock deadline.
 */
#include "speech/audio/SoundServer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace speech::audio {

bool SoundServerState::HasSink(const QString& name) const {
    // When no name is given and the server reported no default sink either, the answer is false.
    const QString wanted = name.isEmpty() ? DefaultSink : name;
    if (wanted.isEmpty()) return false;
    for (const SoundSink& sink : Sinks) {
        if (sink.Name == wanted) return true;
    }
    return false;
}

namespace {

struct MainloopDeleter {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextDeleter {
    // Disconnects before dropping the reference, so the server connection closes even if libpulse
    // still holds its own reference.
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

// The state of one query, shared with libpulse's callbacks.
struct Query {
    SoundServerState state;
    int pending = 0;  // replies still to come once the context is ready
    bool ready = false;
    bool failed = false;
    bool timedOut = false;
};

void OnServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* query = static_cast<Query*>(data);
    if (info && info->default_sink_name) {
        query->state.DefaultSink = QString::fromUtf8(info->default_sink_name);
    }
    // Counts the reply as done even when info is null, so a failed server-info request cannot keep
    // the loop waiting.
    --query->pending;
}

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* query = static_cast<Query*>(data);
    // A positive eol ends the list and a negative one reports an error; either way, one of the two
    // replies is done.
    if (eol != 0) {
        if (eol < 0) query->failed = true;
        --query->pending;
        return;
    }
    if (info) {
        query->state.Sinks.push_back(
            {QString::fromUtf8(info->name),
             QString::fromUtf8(info->description ? info->description : info->name)});
    }
}

void OnContextState(pa_context* context, void* data) {
    auto* query = static_cast<Query*>(data);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            query->ready = true;
            // Set before the requests go out, so the loop condition cannot see ready with nothing
            // pending.
            query->pending = 2;
            // The operation references are released at once; the callbacks still run, and
            // completion is tracked through pending.
            pa_operation_unref(pa_context_get_server_info(context, OnServerInfo, query));
            pa_operation_unref(pa_context_get_sink_info_list(context, OnSinkInfo, query));
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            query->failed = true;
            break;
        default:
            break;
    }
}

void OnTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    static_cast<Query*>(data)->timedOut = true;
}

}  // namespace

SoundServerState QuerySoundServer(const QString& server, int timeoutMs) {
    // Declared first so that it outlives the context, whose disconnect still calls back.
    Query query;
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
    if (!loop) throw SoundServerError("sound server: no main loop");
    pa_mainloop_api* api = pa_mainloop_get_api(loop.get());
    std::unique_ptr<pa_context, ContextDeleter> context(pa_context_new(api, "KOEMORI"));
    if (!context) throw SoundServerError("sound server: no context");

    timeval deadline{};
    pa_gettimeofday(&deadline);
    // The deadline is absolute: now plus timeoutMs converted to microseconds, for example 500 ms
    // becomes 500000 µs.
    pa_timeval_add(&deadline, static_cast<pa_usec_t>(timeoutMs) * PA_USEC_PER_MSEC);
    pa_time_event* timer = api->time_new(api, &deadline, OnTimeout, &query);

    pa_context_set_state_callback(context.get(), OnContextState, &query);
    const QByteArray address = server.toUtf8();
    // An empty server passes null, which lets libpulse pick the default server; NOAUTOSPAWN keeps
    // it from starting one.
    if (pa_context_connect(context.get(), server.isEmpty() ? nullptr : address.constData(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        query.failed = true;
    }
    while (!query.failed && !query.timedOut && !(query.ready && query.pending == 0)) {
        // Blocks until an event arrives; a negative result (an error or a quit) leaves the loop
        // with the query unfinished, which throws below.
        if (pa_mainloop_iterate(loop.get(), 1, nullptr) < 0) break;
    }
    api->time_free(timer);
    // A loop left through an iterate error has not timed out, so it reports "not reachable".
    if (query.failed || !query.ready || query.pending != 0) {
        throw SoundServerError(query.timedOut ? "sound server: no answer in time"
                                              : "sound server: not reachable");
    }
    return std::move(query.state);
}

}  // namespace speech::audio

namespace speech::audio {

namespace {

constexpr int kPlayerBufferMs = 200;  // keeps a skip from playing on for long
// The longest a WaitLocked sleeps without a Wake, so stop requests and deadlines are rechecked at
// least this often.
constexpr auto kWaitStep = std::chrono::milliseconds(10);

class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// steady_clock keeps these deadlines unaffected by changes to the wall clock.
std::chrono::steady_clock::time_point After(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

bool Passed(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::steady_clock::now() > deadline;
}

}  // namespace

SoundPlayer::SoundPlayer(QString server, int sampleRate, int timeoutMs, int stallMs)
    : server_(std::move(server)),
      sampleRate_(sampleRate),
      timeoutMs_(timeoutMs),
      stallMs_(stallMs) {
    loop_ = pa_threaded_mainloop_new();
    // When the loop cannot be created or started, loop_ stays null, and every public method
    // returns early with false, nothing or no action.
    if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

SoundPlayer::~SoundPlayer() {
    if (!loop_) return;
    {
        // The context is dropped under the lock, but the loop is stopped only after the lock is
        // released, because stopping joins the thread that needs it.
        MainloopLock lock(loop_);
        DropContextLocked();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void SoundPlayer::Wake() {
    {
        // Counting under the mutex means a waiter that took its count earlier always sees the
        // change; notifying happens after the lock is released.
        std::lock_guard lock(eventMutex_);
        ++events_;
    }
    event_.notify_all();
}

void SoundPlayer::WaitLocked() {
    // Callbacks need the main loop's lock, so none can have come between the caller's look
    // at the state and this count.
    std::unique_lock lock(eventMutex_);
    const unsigned seen = events_;
    pa_threaded_mainloop_unlock(loop_);
    event_.wait_for(lock, kWaitStep, [&] { return events_ != seen; });
    // The event mutex is released before the loop lock is taken again, so this thread never holds
    // it while waiting for the loop lock, the reverse of the loop-then-event order that Wake
    // follows inside callbacks.
    lock.unlock();
    pa_threaded_mainloop_lock(loop_);
}

void SoundPlayer::CloseStreamLocked() {
    if (!stream_) return;
    // Callbacks are cleared first, so nothing calls back into the player for a stream being
    // dropped.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    // Both only send a request: neither waits for the server.
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void SoundPlayer::DropContextLocked() {
    CloseStreamLocked();
    // Resetting the refresh bookkeeping lets the next connection start its first refresh instead
    // of waiting on answers that will never come.
    known_.reset();
    replies_ = 0;
    refreshAgain_ = false;
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

void SoundPlayer::Connect() {
    if (!loop_) return;
    MainloopLock lock(loop_);
    ConnectLocked();
}

std::optional<SoundServerState> SoundPlayer::KnownState() {
    if (!loop_) return std::nullopt;
    MainloopLock lock(loop_);
    // Returns a copy and only while the context is ready, so a stale list is not served while
    // connecting.
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return std::nullopt;
    return known_;
}

void SoundPlayer::ConnectLocked() {
    // A failed or terminated context is replaced; one still connecting is kept and reused.
    if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) DropContextLocked();
    if (context_) return;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "KOEMORI");
    if (!context_) return;
    pa_context_set_state_callback(
        context_,
        [](pa_context* context, void* data) {
            auto* self = static_cast<SoundPlayer*>(data);
            if (pa_context_get_state(context) == PA_CONTEXT_READY) {
                pa_context_set_subscribe_callback(
                    context,
                    [](pa_context*, pa_subscription_event_type_t, uint32_t, void* data) {
                        static_cast<SoundPlayer*>(data)->RefreshLocked();
                    },
                    self);
                // Every sink or server event re-runs RefreshLocked, which is how known_ follows
                // changes.
                const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                      PA_SUBSCRIPTION_MASK_SERVER);
                if (pa_operation* operation =
                        pa_context_subscribe(context, mask, nullptr, nullptr)) {
                    pa_operation_unref(operation);
                }
                self->RefreshLocked();
            }
            // Wakes on every state change so that OpenLocked can recheck the context state.
            self->Wake();
        },
        this);
    const QByteArray address = server_.toUtf8();
    if (pa_context_connect(context_, server_.isEmpty() ? nullptr : address.constData(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        DropContextLocked();
    }
}

// Asks for the sink list and the default sink anew; a change reported meanwhile asks again
// once these answers are in, so the last list is never an older one.
void SoundPlayer::RefreshLocked() {
    if (!context_) return;
    if (replies_ > 0) {
        refreshAgain_ = true;
        return;
    }
    // The two answers count replies_ down through AnsweredLocked; the partial list stays in
    // incoming_ until then.
    incoming_ = {};
    replies_ = 2;
    pa_operation* server = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* self = static_cast<SoundPlayer*>(data);
            if (info && info->default_sink_name) {
                self->incoming_.DefaultSink = QString::fromUtf8(info->default_sink_name);
            }
            self->AnsweredLocked();
        },
        this);
    pa_operation* sinks = pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* self = static_cast<SoundPlayer*>(data);
            // An error ending the list counts as an answer like a normal end, so the refresh still
            // completes.
            if (eol != 0) {
                self->AnsweredLocked();
                return;
            }
            if (info) {
                self->incoming_.Sinks.push_back(
                    {QString::fromUtf8(info->name),
                     QString::fromUtf8(info->description ? info->description : info->name)});
            }
        },
        this);
    if (!server || !sinks) replies_ = 0;  // the connection is going; it is dropped soon
    if (server) pa_operation_unref(server);
    if (sinks) pa_operation_unref(sinks);
}

void SoundPlayer::AnsweredLocked() {
    // With replies_ at 2, the first answer leaves 1 and returns, and the second publishes; at 0, a
    // stray answer after a reset is ignored.
    if (replies_ == 0 || --replies_ > 0) return;
    known_ = std::move(incoming_);
    // The flag is cleared before asking again, so a change reported during this new refresh sets
    // it anew.
    if (std::exchange(refreshAgain_, false)) RefreshLocked();
}

bool SoundPlayer::OpenLocked(const StopRequest& stop) {
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) return true;
    CloseStreamLocked();
    // One deadline covers both connecting the context and readying the stream.
    const auto deadline = After(timeoutMs_);
    auto notify = [](auto*, void* self) { static_cast<SoundPlayer*>(self)->Wake(); };
    ConnectLocked();
    if (!context_) return false;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state) || stop() || Passed(deadline)) {
            DropContextLocked();
            return false;
        }
        WaitLocked();
    }

    // Mono signed 16-bit little-endian at the configured rate, which matches the short samples
    // Write takes.
    pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<uint32_t>(sampleRate_), 1};
    stream_ = pa_stream_new(context_, "Speech", &format, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, notify, this);
    pa_stream_set_write_callback(
        stream_, [](pa_stream*, size_t, void* self) { static_cast<SoundPlayer*>(self)->Wake(); },
        this);
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    // The target length is in bytes, at 2 bytes a mono sample: 22050 Hz gives 22050 × 2 × 200 /
    // 1000 = 8820 bytes. The other fields, set to -1, leave the choice to the server.
    buffer.tlength = static_cast<uint32_t>(sampleRate_ * 2 * kPlayerBufferMs / 1000);
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize = static_cast<uint32_t>(-1);
    const QByteArray device = device_.toUtf8();
    if (pa_stream_connect_playback(stream_, device_.isEmpty() ? nullptr : device.constData(),
                                   &buffer, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
        CloseStreamLocked();
        return false;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) return true;
        if (!PA_STREAM_IS_GOOD(state) || stop() || Passed(deadline)) {
            // A sink that does not exist fails the stream only; a server that does not
            // answer in time is dropped, so the next text connects anew.
            if (PA_STREAM_IS_GOOD(state) && !stop()) DropContextLocked();
            CloseStreamLocked();
            return false;
        }
        WaitLocked();
    }
}

void SoundPlayer::SetDevice(const QString& name) {
    // Setting the same name again does not close the stream, so a text plays on undisturbed.
    if (!loop_ || name == device_) return;
    MainloopLock lock(loop_);
    device_ = name;
    CloseStreamLocked();
}

bool SoundPlayer::Write(const short* samples, int count, const StopRequest& stop) {
    if (!loop_) return false;
    MainloopLock lock(loop_);
    if (!OpenLocked(stop)) return false;
    const char* data = reinterpret_cast<const char*>(samples);
    // A negative count writes nothing; otherwise the byte count is count × 2.
    size_t left = static_cast<size_t>(std::max(count, 0)) * sizeof(short);
    // The stall deadline is renewed after each successful write, so stallMs measures time without
    // progress, not the length of the text.
    auto deadline = After(stallMs_);
    while (left > 0) {
        if (stop()) return false;
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            CloseStreamLocked();
            return false;
        }
        const size_t room = pa_stream_writable_size(stream_);
        // libpulse reports an error as (size_t)-1.
        if (room == static_cast<size_t>(-1)) {
            CloseStreamLocked();
            return false;
        }
        if (room > 0) {
            const size_t chunk = std::min(room, left);
            if (pa_stream_write(stream_, data, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                CloseStreamLocked();
                return false;
            }
            data += chunk;
            left -= chunk;
            deadline = After(stallMs_);
            continue;
        }
        if (Passed(deadline)) {
            // The server has taken nothing for a long while: give this text up.
            CloseStreamLocked();
            return false;
        }
        WaitLocked();
    }
    return true;
}

bool SoundPlayer::Drain(const StopRequest& stop) {
    if (!loop_) return false;
    MainloopLock lock(loop_);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
    // Reset before the request; the completion callback sets it under the loop lock, which
    // WaitLocked holds again whenever this loop reads it.
    drained_ = false;
    pa_operation* operation = pa_stream_drain(
        stream_,
        [](pa_stream*, int, void* self) {
            auto* player = static_cast<SoundPlayer*>(self);
            player->drained_ = true;
            player->Wake();
        },
        this);
    if (!operation) {
        CloseStreamLocked();
        return false;
    }
    // Allows for up to a full buffer of audio still playing, on top of the stall time.
    const auto deadline = After(stallMs_ + kPlayerBufferMs);
    bool ok = true;
    while (!drained_) {
        const bool stopped = stop();
        if (stopped || Passed(deadline) ||
            pa_operation_get_state(operation) != PA_OPERATION_RUNNING) {
            pa_operation_cancel(operation);
            // A stopped drain keeps the stream, so Flush can still act on it; any other failure
            // closes it.
            if (!stopped) CloseStreamLocked();
            ok = false;
            break;
        }
        WaitLocked();
    }
    pa_operation_unref(operation);
    return ok;
}

void SoundPlayer::Flush() {
    if (!loop_) return;
    MainloopLock lock(loop_);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    // The flush is requested without a callback and is not awaited.
    if (pa_operation* operation = pa_stream_flush(stream_, nullptr, nullptr)) {
        pa_operation_unref(operation);
    }
}

}  // namespace speech::audio
