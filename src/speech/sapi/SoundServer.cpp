/*
 * Asks a PulseAudio-compatible server once for its default sink and its sinks, on a private
 * libpulse main loop that the caller's thread drives until both replies are in, the connection
 * fails, or a timer fires. Query is shared with every callback through its data pointer: the state
 * callback sends both requests once the context is ready and sets pending to two, and each reply
 * counts one down.
 */
#include "speech/sapi/SoundServer.h"

#include <pulse/pulseaudio.h>

#include <memory>

#include "speech/sapi/VoiceRuntime.h"

namespace speech {

bool TSoundServerState::HasSink(const QString& name) const {
    // With no default sink reported, an empty name finds nothing.
    const QString wanted = name.isEmpty() ? DefaultSink : name;
    if (wanted.isEmpty()) return false;
    for (const TSoundSink& sink : Sinks) {
        if (sink.Name == wanted) return true;
    }
    return false;
}

namespace {

struct MainloopDeleter {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

// The state of one query, shared with libpulse's callbacks.
struct Query {
    TSoundServerState state;
    int pending = 0;  // replies still to come once the context is ready
    bool ready = false;
    bool failed = false;
    bool timedOut = false;
};

void OnServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* query = static_cast<Query*>(data);
    // The server may report no default sink; DefaultSink then stays empty.
    if (info && info->default_sink_name) {
        query->state.DefaultSink = QString::fromUtf8(info->default_sink_name);
    }
    --query->pending;
}

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* query = static_cast<Query*>(data);
    // A positive eol ends the list normally and a negative one marks a failure; either way the
    // list's reply is counted as done.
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
            // Set before the requests go out, so the loop cannot see ready with nothing pending.
            query->pending = 2;
            // The operation handles are released at once; their callbacks still run as the loop
            // iterates.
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

TSoundServerState QuerySoundServer(const QString& server, int timeoutMs) {
    // Declared first so that it outlives the context, whose disconnect still calls back.
    Query query;
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
    if (!loop) throw VoiceError("sound server: no main loop");
    pa_mainloop_api* api = pa_mainloop_get_api(loop.get());
    std::unique_ptr<pa_context, ContextDeleter> context(pa_context_new(api, "KOEMORI"));
    if (!context) throw VoiceError("sound server: no context");

    timeval deadline{};
    pa_gettimeofday(&deadline);
    // For example, a timeoutMs of 500 puts the deadline 500,000 microseconds from now.
    pa_timeval_add(&deadline, static_cast<pa_usec_t>(timeoutMs) * PA_USEC_PER_MSEC);
    pa_time_event* timer = api->time_new(api, &deadline, OnTimeout, &query);

    pa_context_set_state_callback(context.get(), OnContextState, &query);
    const QByteArray address = server.toUtf8();
    // NOAUTOSPAWN: a missing server is reported, not started.
    if (pa_context_connect(context.get(), server.isEmpty() ? nullptr : address.constData(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        query.failed = true;
    }
    while (!query.failed && !query.timedOut && !(query.ready && query.pending == 0)) {
        // Blocks until some event; a negative result ends the wait, which leaves the query
        // unfinished and is reported as unreachable.
        if (pa_mainloop_iterate(loop.get(), 1, nullptr) < 0) break;
    }
    // Freed while the loop it belongs to still exists.
    api->time_free(timer);
    if (query.failed || !query.ready || query.pending != 0) {
        throw VoiceError(query.timedOut ? "sound server: no answer in time"
                                        : "sound server: not reachable");
    }
    return std::move(query.state);
}

}  // namespace speech
