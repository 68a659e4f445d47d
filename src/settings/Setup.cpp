#include "settings/Setup.h"

#include "common/IniFile.h"
#include "platform/Folders.h"
#include "settings/Protect.h"

#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace settings {

TIdSetup IdSetup;

namespace {

const QString kSkype = QStringLiteral("Skype");
const QString kTextChat = QStringLiteral("TextChat");
const QString kSecondLife = QStringLiteral("SecondLife");
// AllChats has always been written under this spelling; names match without regard to case,
// so it lands in the SecondLife section all the same.
const QString kSecondlife = QStringLiteral("Secondlife");
const QString kDevice = QStringLiteral("Device");
const QString kTimeSignal = QStringLiteral("TimeSignal");
const QString kSpeakerVoices = QStringLiteral("SpeakerVoices");
const QString kCount = QStringLiteral("Count");
const QString kVoice = QStringLiteral("Voice%1");
// More voices than any machine offers; a pool is a handful.
constexpr int kMostPoolVoices = 1000;
const QString kBouyomi = QStringLiteral("Bouyomi");
const QString kListener = QStringLiteral("Listener");
const QString kStayingLive = QStringLiteral("StayingLive");
const QString kInterval = QStringLiteral("Interval");
const QString kUse = QStringLiteral("Use");
// The chosen device's name, beside its position: positions move whenever the device list
// changes (the system voices come first and are missing while their service is down).
const QString kName = QStringLiteral("Name");
// And its identity, where it has one: a voice whose name changed (its engine renamed) is
// still found by it.
const QString kIdentity = QStringLiteral("Identity");

std::vector<std::pair<int, SetupHook>>& Hooks() {
    static std::vector<std::pair<int, SetupHook>> hooks;
    return hooks;
}

// The key in force for Bouyomi / Path; empty until SetupLoad has read the setting.
QString& ProtectKeySetting() {
    static QString key;
    return key;
}

bool FileExists(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

int Clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

DeviceCatalog& Catalog() {
    static DeviceCatalog catalog;
    return catalog;
}

QStringList DeviceNames() {
    return Catalog().Names ? Catalog().Names() : QStringList();
}

// The name of the device at index; none outside the list.
std::optional<QString> Device(int index) {
    const QStringList names = DeviceNames();
    if (index < 0 || index >= names.size()) return std::nullopt;
    return names.at(index);
}

QString Identity(int index) {
    if (!Catalog().Identity || !Device(index)) return {};
    return Catalog().Identity(index);
}

// The first device with that identity; -1 for none, or for no identity.
int DeviceByIdentity(const QString& identity) {
    if (identity.isEmpty() || !Catalog().Identity) return -1;
    const qsizetype count = DeviceNames().size();
    for (int i = 0; i < int(count); ++i) {
        if (Catalog().Identity(i) == identity) return i;
    }
    return -1;
}

bool HasLevels(int index) {
    return Catalog().HasLevels && Catalog().HasLevels(index);
}

// The position of the stored device. A file that names no device keeps its position; a named
// device is found by its name (exactly, else without regard to case, as its section is), and
// one that is not in the list now gives -1 rather than whichever device has moved into its
// old place.
int DeviceByName(const QString& name, int index) {
    if (name.isEmpty()) return index;
    const QStringList names = DeviceNames();
    if (index >= 0 && index < names.size() && names.at(index) == name) return index;
    for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (int i = 0; i < int(names.size()); ++i) {
            if (names.at(i).compare(name, cs) == 0) return i;
        }
    }
    return -1;
}

// A value protected with the built-in key stays readable after the key setting changed.
QString UnprotectPath(const QString& value) {
    QString path = UnprotectText(value, PathProtectKey(), QString());
    if (path.isEmpty() && !value.isEmpty() && PathProtectKey() != DefaultPathProtectKey()) {
        path = UnprotectText(value, DefaultPathProtectKey(), QString());
    }
    return path;
}

}  // namespace

QString DefaultChatRegEx() {
    return QStringLiteral("^\\[\\d{4}/\\d{2}/\\d{2} \\d{1,2}:\\d{2}\\] ");
}

void SetupDefault(TIdSetup& setup) {
    setup = TIdSetup();
}

QString SetupFileName() {
    return platform::ProgramFolder() + QStringLiteral("/Setup.ini");
}

QString PathProtectKey() {
    const QString& key = ProtectKeySetting();
    return key.isEmpty() ? DefaultPathProtectKey() : key;
}

void SetupLoad() {
    const common::IniFile ini(SetupFileName());
    TIdSetup& s = IdSetup;
    s.SkypeUser = ini.ReadString(kSkype, QStringLiteral("User"), s.SkypeUser);
    s.SkypeInterval = ini.ReadInteger(kSkype, kInterval, s.SkypeInterval);
    s.SkypeUse = ini.ReadBool(kSkype, kUse, s.SkypeUse);
    s.ChatType = ini.ReadInteger(kTextChat, QStringLiteral("FileType"), s.ChatType);
    s.ChatFile = ini.ReadString(kTextChat, QStringLiteral("TargetFile"), s.ChatFile);
    s.ChatEncIndex = ini.ReadInteger(kTextChat, QStringLiteral("Encoding"), s.ChatEncIndex);
    s.ChatInterval = ini.ReadInteger(kTextChat, kInterval, s.ChatInterval);
    s.ChatFilter = ini.ReadInteger(kTextChat, QStringLiteral("TexType"), s.ChatFilter);
    s.ChatRegEx = ini.ReadString(kTextChat, QStringLiteral("RegEx"), s.ChatRegEx);
    s.ChatUse = ini.ReadBool(kTextChat, kUse, s.ChatUse);
    s.SLViewer = ini.ReadInteger(kSecondLife, QStringLiteral("Viewer"), s.SLViewer);
    s.SLAvatar = ini.ReadString(kSecondLife, QStringLiteral("Avatar"), s.SLAvatar);
    s.SLTranslate = ini.ReadInteger(kSecondLife, QStringLiteral("Translate"), s.SLTranslate);
    s.SLReadName = ini.ReadInteger(kSecondLife, QStringLiteral("ReadName"), s.SLReadName);
    s.SLAllChats = ini.ReadBool(kSecondlife, QStringLiteral("AllChats"), s.SLAllChats);
    s.SpeechIndex = ini.ReadInteger(kDevice, QStringLiteral("Index"), s.SpeechIndex);
    const QString deviceName = ini.ReadString(kDevice, kName, QString());
    const QString identity = ini.ReadString(kDevice, kIdentity, QString());
    int found = DeviceByName(deviceName, s.SpeechIndex);
    if (found < 0) found = DeviceByIdentity(identity);
    // The first device speaks for one that is missing; the choice itself is kept.
    s.SpeechIndex = found < 0 ? 0 : found;
    s.SpeechMissing = found < 0 ? deviceName : QString();
    s.SpeechMissingIdentity = found < 0 ? identity : QString();
    s.AudioOut = ini.ReadInteger(kDevice, QStringLiteral("AudioOut"), s.AudioOut);
    s.TimeSignal = ini.ReadInteger(kTimeSignal, kInterval, s.TimeSignal);
    s.SpeakerVoicesUse = ini.ReadBool(kSpeakerVoices, kUse, s.SpeakerVoicesUse);
    const int poolSize = ini.ReadInteger(kSpeakerVoices, kCount, -1);
    if (poolSize >= 0) {
        s.SpeakerVoicePool.clear();
        // A hand-edited count cannot make the load read keys without end.
        for (int i = 1; i <= std::min(poolSize, kMostPoolVoices); ++i) {
            const QString voice = ini.ReadString(kSpeakerVoices, kVoice.arg(i), QString());
            if (!voice.isEmpty() && !s.SpeakerVoicePool.contains(voice))
                s.SpeakerVoicePool << voice;
        }
    }
    // The key is a setting an installation may set; SetupSave never writes it.
    ProtectKeySetting() = ini.ReadString(kBouyomi, QStringLiteral("ProtectKey"), QString());
    s.BouyomiFile = UnprotectPath(ini.ReadString(kBouyomi, QStringLiteral("Path"), QString()));
    listener::Options& l = s.Listener;
    l.Urls = ini.ReadBool(kListener, QStringLiteral("Urls"), l.Urls);
    l.Url = static_cast<listener::UrlReading>(
        ini.ReadInteger(kListener, QStringLiteral("UrlReading"), static_cast<int>(l.Url)));
    l.Paths = ini.ReadBool(kListener, QStringLiteral("Paths"), l.Paths);
    l.Codes = ini.ReadBool(kListener, QStringLiteral("Codes"), l.Codes);
    l.Repeats = ini.ReadBool(kListener, QStringLiteral("Repeats"), l.Repeats);
    l.Emoji = ini.ReadBool(kListener, QStringLiteral("Emoji"), l.Emoji);
    l.Cut = ini.ReadBool(kListener, QStringLiteral("Cut"), l.Cut);
    l.CutLength = ini.ReadInteger(kListener, QStringLiteral("CutLength"), l.CutLength);
    StayingLive& live = s.Live;
    live.SpeedUp = ini.ReadBool(kStayingLive, QStringLiteral("SpeedUp"), live.SpeedUp);
    live.SpeedUpAfter =
        ini.ReadInteger(kStayingLive, QStringLiteral("SpeedUpAfter"), live.SpeedUpAfter);
    live.MaxSpeed = ini.ReadInteger(kStayingLive, QStringLiteral("MaxSpeed"), live.MaxSpeed);
    live.Summary = ini.ReadBool(kStayingLive, QStringLiteral("Summary"), live.Summary);
    live.SummaryAfter =
        ini.ReadInteger(kStayingLive, QStringLiteral("SummaryAfter"), live.SummaryAfter);
    SetupValidate();
}

void SetupSave() {
    common::IniFile ini(SetupFileName());
    // One save for all keys: either the file has them all or it stays as it was.
    ini.BeginUpdate();
    const TIdSetup& s = IdSetup;
    ini.WriteString(kSkype, QStringLiteral("User"), s.SkypeUser);
    ini.WriteInteger(kSkype, kInterval, s.SkypeInterval);
    ini.WriteBool(kSkype, kUse, s.SkypeUse);
    ini.WriteInteger(kTextChat, QStringLiteral("FileType"), s.ChatType);
    ini.WriteString(kTextChat, QStringLiteral("TargetFile"), s.ChatFile);
    ini.WriteInteger(kTextChat, QStringLiteral("Encoding"), s.ChatEncIndex);
    ini.WriteInteger(kTextChat, kInterval, s.ChatInterval);
    ini.WriteInteger(kTextChat, QStringLiteral("TexType"), s.ChatFilter);
    ini.WriteString(kTextChat, QStringLiteral("RegEx"), s.ChatRegEx);
    ini.WriteBool(kTextChat, kUse, s.ChatUse);
    ini.WriteInteger(kSecondLife, QStringLiteral("Viewer"), s.SLViewer);
    ini.WriteString(kSecondLife, QStringLiteral("Avatar"), s.SLAvatar);
    ini.WriteInteger(kSecondLife, QStringLiteral("Translate"), s.SLTranslate);
    ini.WriteInteger(kSecondLife, QStringLiteral("ReadName"), s.SLReadName);
    ini.WriteBool(kSecondlife, QStringLiteral("AllChats"), s.SLAllChats);
    ini.WriteInteger(kDevice, QStringLiteral("Index"), s.SpeechIndex);
    ini.WriteInteger(kDevice, QStringLiteral("AudioOut"), s.AudioOut);
    ini.WriteString(
        kDevice, kName,
        !s.SpeechMissing.isEmpty() ? s.SpeechMissing : Device(s.SpeechIndex).value_or(QString()));
    // Only where a device has one, or to clear one stored before: a device that has none must
    // not be taken for the one stored earlier.
    const QString identity =
        !s.SpeechMissing.isEmpty() ? s.SpeechMissingIdentity : Identity(s.SpeechIndex);
    if (!identity.isEmpty() || !ini.ReadString(kDevice, kIdentity, QString()).isEmpty()) {
        ini.WriteString(kDevice, kIdentity, identity);
    }
    ini.WriteInteger(kTimeSignal, kInterval, s.TimeSignal);
    QString path;
    try {
        path = ProtectText(s.BouyomiFile, PathProtectKey());
    } catch (const std::exception&) {
        // Without protection the path is not stored at all (never in the clear).
        path.clear();
    }
    ini.WriteString(kBouyomi, QStringLiteral("Path"), path);
    const listener::Options& l = s.Listener;
    ini.WriteBool(kListener, QStringLiteral("Urls"), l.Urls);
    ini.WriteInteger(kListener, QStringLiteral("UrlReading"), static_cast<int>(l.Url));
    ini.WriteBool(kListener, QStringLiteral("Paths"), l.Paths);
    ini.WriteBool(kListener, QStringLiteral("Codes"), l.Codes);
    ini.WriteBool(kListener, QStringLiteral("Repeats"), l.Repeats);
    ini.WriteBool(kListener, QStringLiteral("Emoji"), l.Emoji);
    ini.WriteBool(kListener, QStringLiteral("Cut"), l.Cut);
    ini.WriteInteger(kListener, QStringLiteral("CutLength"), l.CutLength);
    ini.WriteBool(kSpeakerVoices, kUse, s.SpeakerVoicesUse);
    const int poolSize =
        static_cast<int>(std::min<qsizetype>(s.SpeakerVoicePool.size(), kMostPoolVoices));
    ini.WriteInteger(kSpeakerVoices, kCount, poolSize);
    for (int i = 0; i < poolSize; ++i)
        ini.WriteString(kSpeakerVoices, kVoice.arg(i + 1), s.SpeakerVoicePool[i]);
    ini.WriteBool(kStayingLive, QStringLiteral("SpeedUp"), s.Live.SpeedUp);
    ini.WriteInteger(kStayingLive, QStringLiteral("SpeedUpAfter"), s.Live.SpeedUpAfter);
    ini.WriteInteger(kStayingLive, QStringLiteral("MaxSpeed"), s.Live.MaxSpeed);
    ini.WriteBool(kStayingLive, QStringLiteral("Summary"), s.Live.Summary);
    ini.WriteInteger(kStayingLive, QStringLiteral("SummaryAfter"), s.Live.SummaryAfter);
    ini.EndUpdate();
}

void SetupValidate() {
    TIdSetup& s = IdSetup;
    s.SkypeInterval = Clamp(s.SkypeInterval, 1, 100);
    s.SkypeBoost = 600;
    s.ChatType = Clamp(s.ChatType, 0, 1);
    if (!FileExists(s.ChatFile)) s.ChatFile.clear();
    // Viewer logs are always UTF-8.
    s.ChatEncIndex = s.ChatType == 1 ? 0 : Clamp(s.ChatEncIndex, 0, kChatEncodings - 1);
    s.ChatInterval = Clamp(s.ChatInterval, 1, 10);
    s.ChatFilter = Clamp(s.ChatFilter, 0, 2);
    s.SLViewer = Clamp(s.SLViewer, 0, 2);
    s.SLTranslate = Clamp(s.SLTranslate, 0, 2);
    s.SLReadName = Clamp(s.SLReadName, 0, 1);
    if (s.TimeSignal < 0) s.TimeSignal = 0;
    if (!Device(s.SpeechIndex)) s.SpeechIndex = 0;
    DeviceLevelsGet(s.SpeechIndex, s.SpeechVolume, s.SpeechRate);
    DeviceAutoGet(s.SpeechIndex, s.SpAutoStart, s.SpAutoClose);
    if (!FileExists(s.BouyomiFile)) s.BouyomiFile.clear();
    s.Listener.Url = static_cast<listener::UrlReading>(
        Clamp(static_cast<int>(s.Listener.Url), static_cast<int>(listener::UrlReading::Word),
              static_cast<int>(listener::UrlReading::Host)));
    s.Listener.CutLength =
        Clamp(s.Listener.CutLength, listener::kCutLengthMin, listener::kCutLengthMax);
    s.Live.SpeedUpAfter = Clamp(s.Live.SpeedUpAfter, kSpeedUpAfterMin, kSpeedUpAfterMax);
    s.Live.MaxSpeed = Clamp(s.Live.MaxSpeed, kMaxSpeedMin, kMaxSpeedMax);
    s.Live.SummaryAfter = Clamp(s.Live.SummaryAfter, kSpeedUpAfterMin, kSpeedUpAfterMax);
    // A hook may add or remove hooks; run the ones present now, on a copy of the list.
    const auto hooks = Hooks();
    for (const auto& [id, hook] : hooks) hook(IdSetup);
}

bool SetupDevicesAdded() {
    TIdSetup& s = IdSetup;
    if (s.SpeechMissing.isEmpty()) return false;
    int found = DeviceByName(s.SpeechMissing, -1);
    if (found < 0) found = DeviceByIdentity(s.SpeechMissingIdentity);
    if (found < 0) return false;
    s.SpeechIndex = found;
    s.SpeechMissing.clear();
    s.SpeechMissingIdentity.clear();
    SetupValidate();
    return true;
}

int SetupHookAdd(SetupHook hook) {
    static int nextId = 0;
    Hooks().emplace_back(++nextId, std::move(hook));
    return nextId;
}

void SetupHookRemove(int id) {
    std::erase_if(Hooks(), [id](const auto& entry) { return entry.first == id; });
}

void DeviceLevelsLoad(const QString& name, int& volume, int& rate) {
    const common::IniFile ini(SetupFileName());
    volume = ini.ReadInteger(name, QStringLiteral("DeviceVolume"), volume);
    rate = ini.ReadInteger(name, QStringLiteral("DeviceRate"), rate);
}

void DeviceLevelsSave(const QString& name, int volume, int rate) {
    common::IniFile ini(SetupFileName());
    ini.BeginUpdate();
    ini.WriteInteger(name, QStringLiteral("DeviceVolume"), volume);
    ini.WriteInteger(name, QStringLiteral("DeviceRate"), rate);
    ini.EndUpdate();
}

void DeviceAutoLoad(const QString& name, bool& autoStart, bool& autoClose) {
    const common::IniFile ini(SetupFileName());
    autoStart = ini.ReadBool(name, QStringLiteral("AutoStart"), autoStart);
    autoClose = ini.ReadBool(name, QStringLiteral("AutoClose"), autoClose);
}

void DeviceAutoSave(const QString& name, bool autoStart, bool autoClose) {
    common::IniFile ini(SetupFileName());
    ini.BeginUpdate();
    ini.WriteBool(name, QStringLiteral("AutoStart"), autoStart);
    ini.WriteBool(name, QStringLiteral("AutoClose"), autoClose);
    ini.EndUpdate();
}

void DeviceCatalogSet(DeviceCatalog catalog) {
    Catalog() = std::move(catalog);
}

void DeviceLevelsGet(int index, int& volume, int& rate) {
    const std::optional<QString> device = Device(index);
    if (!device || !HasLevels(index)) return;
    // What the voice holds now is the default; a stored value wins.
    if (Catalog().DefaultLevels) Catalog().DefaultLevels(index, volume, rate);
    DeviceLevelsLoad(*device, volume, rate);
}

void DeviceLevelsPut(int index, int volume, int rate) {
    const std::optional<QString> device = Device(index);
    if (device && HasLevels(index)) DeviceLevelsSave(*device, volume, rate);
}

void DeviceAutoGet(int index, bool& autoStart, bool& autoClose) {
    const std::optional<QString> device = Device(index);
    if (!device) return;
    if (HasLevels(index)) {
        autoStart = false;
        autoClose = false;
        return;
    }
    DeviceAutoLoad(*device, autoStart, autoClose);
}

void DeviceAutoPut(int index, bool autoStart, bool autoClose) {
    const std::optional<QString> device = Device(index);
    if (device && !HasLevels(index)) DeviceAutoSave(*device, autoStart, autoClose);
}

}  // namespace settings
