#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace speech {

// Which back end serves a device.
enum class TSpeechType : std::uint8_t {
    stBouyomi = 0,    // Bouyomi-chan over TCP
    stSpeechLib = 1,  // a system voice
    stVOCALOIDP = 2,  // a VOICEROID+ program
    stVOCALOIDE = 3,  // a VOICEROID+ EX program
    stVOICEVOX = 4,   // a voice of a local engine with the VOICEVOX API
};

struct TSpeechItem {
    QString Name;  // shown to the user; also keys the device's settings section
    TSpeechType SPType = TSpeechType::stSpeechLib;
    int Index = 0;        // position in the back end's own voice table
    bool Enabled = true;  // usable when the list was built (informational only)
};

using TSpeechItems = std::vector<TSpeechItem>;

// The speech device list: system voices first, then (on a Japanese system only) the
// VOICEROID programs and Bouyomi-chan, then the voices of the VOICEVOX-compatible engines
// that answered. Built once at start-up, read everywhere else. New kinds of device go at
// the end, so that the stored position of a device keeps naming it.
extern TSpeechItems SpeechItems;

void SpeechListBuild();
void SpeechListClear();

// Index is a position in SpeechItems. Every operation routes to the back end of that device.
// With an index outside the list (no device at all) they fail softly: connect reports it,
// speak returns the can't-speak line, the others do nothing.
QString SpeechConnect(int index, int volume, int rate);
QString SpeechSpeak(int index, int volume, int rate, const QString& text);
QString SpeechSkip(int index);
void SpeechSetAudioOut(int index, int audioOut);
void SpeechAudioOutList(int index, QStringList& list);
void SpeechAutoStart(int index, bool autoStart, const QString& bouyomiFile);
void SpeechAutoClose(int index, bool autoClose);

// Whether a device has its own volume and rate (and an output to choose) rather than a
// program to start and close: the system voices and the engines' voices.
bool SpeechHasLevels(TSpeechType type);
// The volume and rate a device with levels starts from before anything is stored.
void SpeechDefaultLevels(int index, int& volume, int& rate);

// The text shown when the device list is empty or the index names no device.
QString MsgNoDevice();

// Takes markup out of chat text: every CR LF pair goes, then every tag from "<" to the
// nearest ">" (line breaks included).
QString TagStrip(const QString& text);

}  // namespace speech
