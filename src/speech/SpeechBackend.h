#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "speech/Pace.h"

namespace speech {

// Which back end serves a device: the identity a device is stored under.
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

// One chat message of an utterance, as it is heard.
struct UtterancePart {
    QString Text;
    QString SpeakerName;
};

// What is to be said, and who said it (nobody, for the program's own texts).
struct Utterance {
    QString Text;
    QString SpeakerId;
    QString SpeakerName;
    // One of the device's speaker voices to read it in; empty for the device's own voice.
    QString Voice;
    // The chat messages it holds and their speakers' names, each once, in order: what a
    // summary tells when the text is left out of a queue that fell too far behind.
    int Messages = 0;
    QStringList Speakers;
    // Its messages one by one, where Text is exactly them joined by line breaks; empty
    // otherwise. A back end with a backlog queues them as texts of their own, so that a
    // burst read at once is still read faster, or summed up, line by line.
    std::vector<UtterancePart> Parts;
};

// A text without a speaker: the program's own, or one from where nobody is named.
Utterance Unattributed(const QString& text);

// What a back end's backlog keeps of an utterance it queues, in the speech language of now.
TextOrigin OriginOf(const Utterance& utterance);

// Hands the utterance to queue: part by part where apart and it has parts, else whole, each
// text with what its backlog keeps of it. False at the first text queue does not take; the
// texts before it stay queued.
bool QueueUtterance(
    const Utterance& utterance, bool apart,
    const std::function<bool(const QString& text, const TextOrigin& origin)>& queue);

// What a back end can do. The window and the settings ask this, never the back end's type.
struct SpeechCapabilities {
    bool Levels = false;        // a volume and a rate of its own
    bool AudioOutputs = false;  // outputs to choose from
    bool Program = false;       // a program of its own that can be started and closed
    bool ProgramFile = false;   // the user names that program's file
    bool Skip = false;          // the text in progress can be stopped
    // With levels, per device: the device cannot change its volume (rate); the setting stays
    // as it is and is not used.
    bool FixedVolume = false;
    bool FixedRate = false;
    // It knows how much of its speech waits (WaitingSeconds) and reads faster past the pace
    // limit (speech::PaceCurrent).
    bool Backlog = false;
};

// One kind of speech device. An index is the device's position in the back end's own table
// (TSpeechItem::Index). Texts returned are shown to the user: empty means all went well.
class SpeechBackend {
public:
    SpeechBackend() = default;
    SpeechBackend(const SpeechBackend&) = delete;
    SpeechBackend& operator=(const SpeechBackend&) = delete;
    virtual ~SpeechBackend() = default;

    virtual TSpeechType Type() const = 0;
    virtual SpeechCapabilities Capabilities() const = 0;
    // What one device can do: the back end's capabilities, narrowed where a device can do less.
    virtual SpeechCapabilities DeviceCapabilities(int /*index*/) const { return Capabilities(); }
    // Appends the back end's devices to the list in the order they are stored in.
    virtual void BuildDevices(TSpeechItems& items) = 0;
    // Greets the user through the device; empty, or why it cannot be heard.
    virtual QString Connect(int index, int volume, int rate) = 0;
    // The text as it is shown once spoken, or the can't-speak line with it.
    virtual QString Speak(int index, int volume, int rate, const Utterance& utterance) = 0;
    virtual void Skip(int /*index*/) {}
    // The voices a device can read a speaker's lines in, by name, so that each speaker can have
    // a voice of their own; none where the device has a single voice.
    virtual QStringList SpeakerVoices(int /*index*/) const { return {}; }
    // Whether the device, or the speaker voice of it named (empty: the device's own), reads
    // Japanese: the words the program puts into a chat line for it (a summary, the listener
    // rules' "URL") are in the language of the voice that reads them. By default the speech
    // language of the status texts.
    virtual bool VoiceJapanese(int index, const QString& voice) const;
    // What names the device apart from its shown name, where that name may change from run
    // to run (an engine's voice: the engine's port, the speaker and the style); empty where
    // the name is all there is.
    virtual QString DeviceIdentity(int /*index*/) const { return {}; }
    // With a backlog: the estimated seconds of the speech queued for the device and not begun
    // yet, at the device's pace without any speed-up; nothing when it cannot tell.
    virtual std::optional<double> WaitingSeconds(int /*index*/) const { return std::nullopt; }
    // The volume and rate a device with levels starts from before anything is stored.
    virtual void DefaultLevels(int /*index*/, int& /*volume*/, int& /*rate*/) {}
    virtual void AudioOutputs(int /*index*/, QStringList& /*list*/) {}
    virtual void SetAudioOutput(int /*index*/, int /*audioOut*/) {}
    // Prepares the device for a run, starting its program when asked to.
    virtual void AutoStart(int /*index*/, bool /*autoStart*/, const QString& /*programFile*/) {}
    virtual void AutoClose(int /*index*/, bool /*autoClose*/) {}
    // Lets go of what the devices hold while the list exists (connections, threads).
    virtual void Done() {}
};

}  // namespace speech
