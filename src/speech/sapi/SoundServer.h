#pragma once

#include <QString>
#include <vector>

namespace speech {

struct TSoundSink {
    QString Name;  // what a player names to play there
    QString Description;
};

// What the sound server (PulseAudio, or PipeWire through its PulseAudio service) offers.
struct TSoundServerState {
    QString DefaultSink;
    std::vector<TSoundSink> Sinks;

    // Whether a sink of that name exists; an empty name asks for the default sink.
    bool HasSink(const QString& name) const;
};

// Asks the sound server for its sinks. Server is a server address ("unix:/path"); empty
// means the one every client of this user reaches by default. Raises VoiceError when no
// server answers within the time-out, so a hung server cannot stall the caller for long.
TSoundServerState QuerySoundServer(const QString& server, int timeoutMs);

}  // namespace speech
