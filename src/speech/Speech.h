#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "speech/SpeechBackend.h"

namespace speech {

// The speech device list: system voices first, then (on a Japanese system only) the
// VOICEROID programs and Bouyomi-chan, then the voices of the VOICEVOX-compatible engines
// that answered. Built once at start-up, read everywhere else. New kinds of device go at
// the end, so that the stored position of a device keeps naming it.
extern TSpeechItems SpeechItems;

void SpeechListBuild();
void SpeechListClear();

// Devices a back end found after the list was built (an engine started later). They go at the
// end, so every stored position keeps naming its device; then each hook added here runs (on
// the program's thread, as this is called).
void SpeechDevicesAdd(const TSpeechItems& items);
using SpeechListHook = std::function<void()>;
int SpeechListHookAdd(SpeechListHook hook);
void SpeechListHookRemove(int id);

// Index is a position in SpeechItems. Every operation routes to the back end of that device.
// With an index outside the list (no device at all) they fail softly: connect reports it,
// speak returns the can't-speak line, the others do nothing.
QString SpeechConnect(int index, int volume, int rate);
QString SpeechSpeak(int index, int volume, int rate, const QString& text);
// The same for what a speaker said: the back end gets who said it with the text.
QString SpeechSpeak(int index, int volume, int rate, const Utterance& utterance);
QString SpeechSkip(int index);
// The voices the device can read a speaker's lines in (Utterance::Voice); none for no device.
QStringList SpeechSpeakerVoices(int index);
// Whether the device, or its speaker voice named, reads Japanese; the status texts' language
// for no device.
bool SpeechVoiceJapanese(int index, const QString& voice);
// The device's identity beside its name (SpeechBackend::DeviceIdentity); empty for no device.
QString SpeechDeviceIdentity(int index);
// Seconds of speech queued for the device and not begun yet, as its back end estimates them;
// nothing for a device whose back end cannot tell.
std::optional<double> SpeechWaiting(int index);
void SpeechSetAudioOut(int index, int audioOut);
void SpeechAudioOutList(int index, QStringList& list);
void SpeechAutoStart(int index, bool autoStart, const QString& bouyomiFile);
void SpeechAutoClose(int index, bool autoClose);

// The back ends, in the order their devices are listed: system voices, then (on a Japanese
// system) VOICEROID+, VOICEROID+ EX and Bouyomi-chan, then the engines' voices.
const std::vector<SpeechBackend*>& SpeechBackends();
SpeechBackend& SpeechBackendOf(TSpeechType type);

// Puts another list of back ends in place for its own lifetime (a test's stand-in for a
// device) and the list before back at its end. The device list goes with each change of list,
// the back ends in force told Done: whoever wants devices builds the list anew. Not owned;
// used on the program's thread; guards end in the reverse order of their making.
class SpeechBackendsGuard {
public:
    explicit SpeechBackendsGuard(std::vector<SpeechBackend*> backends);
    ~SpeechBackendsGuard();
    SpeechBackendsGuard(const SpeechBackendsGuard&) = delete;
    SpeechBackendsGuard& operator=(const SpeechBackendsGuard&) = delete;

private:
    std::vector<SpeechBackend*> previous_;
};
// What the back end of a kind of device can do.
SpeechCapabilities SpeechCapabilitiesOf(TSpeechType type);
// What the device at a position in SpeechItems can do; nothing for no device.
SpeechCapabilities SpeechDeviceCapabilities(int index);
// The volume and rate a device with levels starts from before anything is stored.
void SpeechDefaultLevels(int index, int& volume, int& rate);

// The text shown when the device list is empty or the index names no device.
QString MsgNoDevice();

}  // namespace speech
