#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace speech {

// How the engines are reached and heard. The program uses these defaults; a test may change
// them through platform::Environment::Voicevox.
struct VoicevoxOptions {
    // The sound server to play on; empty: the user's default server.
    QString SoundServer;
    int ServerTimeoutMs = 500;
    // A server that takes no audio for this long makes the text in progress fail.
    int StallTimeoutMs = 5000;
    // How long the engines are waited for while the device list is built, and how long a
    // liveness check may take. All engines are asked at once.
    int ListTimeoutMs = 1000;
    // The longest an audio query and a synthesis may take. A neural engine on a slow CPU
    // needs seconds for one sentence; longer than this it is taken to hang.
    int QueryTimeoutMs = 10000;
    int SynthesisTimeoutMs = 30000;
    // How often an engine that stopped answering is asked again.
    int RetryMs = 1000;
    // Called on the playing thread after each block of samples was handed to the sound
    // server (mono, 16-bit, at sampleRate).
    std::function<void(const short* samples, int count, int sampleRate)> Handed;
};

// A voice of an engine: one style of one speaker.
struct TVoicevoxVoice {
    int Engine = 0;  // position in the engine list of the last VoicevoxListBuild
    qint64 Style = 0;
    QString Name;  // "<engine> <speaker> (<style>)"
};

// Every voice of every engine that answered when the list was built, engine by engine.
extern std::vector<TVoicevoxVoice> VoicevoxVoices;

// Asks every engine Setup.ini names (at once, each for at most ListTimeoutMs) for its speakers
// and fills VoicevoxVoices. The engines' connection and the player exist from here to
// VoicevoxDone while there is a voice.
void VoicevoxListBuild();
// Drops the queue, stops what plays and lets the engines go; returns without waiting on an
// engine or a stalled sound server.
void VoicevoxDone();

// The greeting, or "Please boot <engine>." while the engine does not answer.
QString VoicevoxConnect(int voiceIndex, int volume, int rate);
// Queues the text and returns at once: the text itself, or the can't-speak line when it cannot
// be heard (the engine did not answer its last request, or the chosen output is gone).
QString VoicevoxSpeak(int voiceIndex, int volume, int rate, const QString& text);
// Stops the text in progress and drops the queue; returns at once.
void VoicevoxSkip();
// audioOut is a position in the list VoicevoxAudioOutList gave after "Default"; anything else
// chooses the default output.
void VoicevoxSetAudioOut(int audioOut);
void VoicevoxAudioOutList(QStringList& list);
// Whether texts are queued, being synthesised or playing.
bool VoicevoxBusy();

}  // namespace speech
