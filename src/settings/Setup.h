#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "listener/ListenerRules.h"

namespace settings {

// The custom line filter's default pattern (it ends with a blank).
QString DefaultChatRegEx();

// How the speech keeps up with a busy chat. Past SpeedUpAfter seconds of speech waiting behind
// a line, the line is read faster the more waits, up to MaxSpeed percent of the device's pace.
// With Summary on, no more than SummaryAfter seconds of speech ever wait: the oldest waiting
// lines beyond that are replaced by one line that tells how many messages from whom were left
// out.
struct StayingLive {
    bool SpeedUp = true;
    int SpeedUpAfter = 15;  // seconds
    int MaxSpeed = 250;     // percent of the device's own pace
    bool Summary = false;
    int SummaryAfter = 30;  // seconds
    bool operator==(const StayingLive&) const = default;
};
inline constexpr int kSpeedUpAfterMin = 3;
inline constexpr int kSpeedUpAfterMax = 600;
inline constexpr int kMaxSpeedMin = 100;
inline constexpr int kMaxSpeedMax = 300;
// How many chat-log encodings there are to choose from (sources::textchat::ChatEncodings).
inline constexpr int kChatEncodings = 4;

// Every persistent option of the program. Field order and defaults are those of the
// settings file's history; SetupDefault restores them.
struct TIdSetup {
    QString SkypeUser;       // Skype / User
    int SkypeInterval = 30;  // Skype / Interval, seconds, 1..100
    int SkypeBoost = 600;    // not stored
    bool SkypeUse = false;   // Skype / Use
    int ChatType = 0;        // TextChat / FileType: 0 = ChatFile, 1 = viewer account log
    QString ChatFile;        // TextChat / TargetFile
    // TextChat / Encoding: 0 = UTF8, 1 = ASCII(SJIS), 2 = UTF16, 3 = CP1252 (kChatEncodings)
    int ChatEncIndex = 0;
    int ChatInterval = 1;  // TextChat / Interval, 1..10, kept only
    int ChatFilter = 0;    // TextChat / TexType: 0 = time stamp, 1 = Second Life, 2 = ChatRegEx
    QString ChatRegEx = DefaultChatRegEx();  // TextChat / RegEx
    bool ChatUse = false;                    // TextChat / Use
    int SLViewer = 0;         // SecondLife / Viewer: 0 Secondlife, 1 Firestorm, 2 Firestorm x64
    QString SLAvatar;         // SecondLife / Avatar
    int SLTranslate = 0;      // SecondLife / Translate: 0 None, 1 Translated, 2 Original
    int SLReadName = 0;       // SecondLife / ReadName: 0 Display Name, 1 Avatar Name
    bool SLAllChats = false;  // Secondlife / AllChats
    int SpeechIndex = 0;      // Device / Index: position in the device list
    // Device / Name when the stored device is not in the list now (a voice not installed yet,
    // its service down at start): SpeechIndex is then the device that speaks in its place,
    // and the name is stored back until the user chooses another device. Empty otherwise.
    QString SpeechMissing;
    // Device / Identity of that missing device (DeviceCatalog::Identity), stored back with it.
    QString SpeechMissingIdentity;
    int SpeechVolume = 100;    // the device's own section (system voices)
    int SpeechRate = 0;        // the device's own section (system voices)
    bool SpAutoStart = false;  // the device's own section (speech programs)
    bool SpAutoClose = false;  // the device's own section (speech programs)
    QString BouyomiFile;       // Bouyomi / Path, stored protected
    int TimeSignal = 0;        // TimeSignal / Interval, minutes, 0 = none
    int AudioOut = -1;         // Device / AudioOut: -1 = default output
    // SpeakerVoices / Use: each speaker's lines are read in a voice of their own, from the
    // pool (SpeakerVoices / Count, Voice1 … VoiceN: voice names, of any device) or pinned to
    // them in SpeakerVoices.txt. Off: every line in the device's own voice.
    bool SpeakerVoicesUse = false;
    QStringList SpeakerVoicePool;
    // Listener / Urls, UrlReading (0 the word, 1 the host), Paths, Codes, Repeats, Emoji, Cut,
    // CutLength: the rules a chat message goes through before the reading dictionary.
    listener::Options Listener;
    // StayingLive / SpeedUp, SpeedUpAfter, MaxSpeed, Summary, SummaryAfter.
    StayingLive Live;
};

// The settings in force. Holds the defaults until SetupLoad runs.
extern TIdSetup IdSetup;

void SetupDefault(TIdSetup& setup);

// The full path of Setup.ini in the program's folder.
QString SetupFileName();

// Reads Setup.ini into IdSetup (a missing file or key leaves the value in IdSetup), then
// runs SetupValidate. Never creates the file.
void SetupLoad();

// Writes IdSetup into the fixed sections of Setup.ini. Throws common::IniWriteError (naming the
// file) when a key cannot be written; the keys after it are then not written.
void SetupSave();

// Repairs IdSetup (clamps numbers, empties paths of missing files), loads the chosen
// device's own values, then runs every hook added with SetupHookAdd.
void SetupValidate();

// The device list grew at its end (an engine started after the program): a stored device that
// was missing and is in the list now is chosen again, with its own values, through
// SetupValidate. True when it was; otherwise nothing changes.
bool SetupDevicesAdded();

// Subsystems that keep values derived from the settings (the Skype reader's database path,
// the text chat reader's options) register here at start-up; each hook runs at the end of
// every SetupValidate with the repaired settings. Returns an id for SetupHookRemove.
using SetupHook = std::function<void(const TIdSetup&)>;
int SetupHookAdd(SetupHook hook);
void SetupHookRemove(int id);

// The key that protects Bouyomi / Path. It is a setting (Bouyomi / ProtectKey, read by
// SetupLoad and never written by SetupSave) whose default is the key the program always
// used, DefaultPathProtectKey().
QString PathProtectKey();

// Values that belong to one speech device, in the section named after the device.
void DeviceLevelsLoad(const QString& name, int& volume, int& rate);
void DeviceLevelsSave(const QString& name, int volume, int rate);
void DeviceAutoLoad(const QString& name, bool& autoStart, bool& autoClose);
void DeviceAutoSave(const QString& name, bool autoStart, bool autoClose);

// The speech devices as the settings see them. The device list belongs to speech, which the
// settings do not link: the program hands them this catalog at start-up, and it reads the list
// as it is at each call. Index is a position in the list. Without a catalog there are no
// devices.
struct DeviceCatalog {
    // The devices' names (each also names its section), in the stored order.
    std::function<QStringList()> Names;
    // Whether the device has a volume and a rate of its own.
    std::function<bool(int index)> HasLevels;
    // The volume and rate a device with levels starts from before anything is stored.
    std::function<void(int index, int& volume, int& rate)> DefaultLevels;
    // What finds the device when its name has changed (an engine's voice: the engine's port,
    // the speaker and the style); empty where there is nothing but the name. May be unset.
    std::function<QString(int index)> Identity;
};
void DeviceCatalogSet(DeviceCatalog catalog);

// The same by position in the device list; an index outside the list changes nothing.
// System voices have levels (defaults from the voice object) and never auto start/close;
// the other devices have auto start/close and no levels.
void DeviceLevelsGet(int index, int& volume, int& rate);
void DeviceLevelsPut(int index, int volume, int rate);
void DeviceAutoGet(int index, bool& autoStart, bool& autoClose);
void DeviceAutoPut(int index, bool autoStart, bool autoClose);

}  // namespace settings
