/*
 * Routes each speech operation, given a position in the shared device list, to the back end
 * serving that device, passing on the device's index in that back end's own table. The list is
 * built by asking every back end in turn to append its devices. It grows when devices are found
 * later, after which the hooks run, and it empties with every back end told Done. Item turns an
 * invalid position into nullptr, and each entry point maps that to its own soft answer.
 */
#include "speech/Speech.h"

#include <map>

#include "speech/SpBase.h"

namespace speech {

TSpeechItems SpeechItems;

namespace {

// The pointer points into SpeechItems, so it holds only until the list is rebuilt, cleared or
// grown.
const TSpeechItem* Item(int index) {
    if (index < 0 || static_cast<size_t>(index) >= SpeechItems.size()) return nullptr;
    return &SpeechItems[static_cast<size_t>(index)];
}

SpeechBackend& BackendOf(const TSpeechItem& item) {
    return SpeechBackendOf(item.SPType);
}

std::map<int, SpeechListHook>& ListHooks() {
    static std::map<int, SpeechListHook> hooks;
    return hooks;
}

}  // namespace

void SpeechListBuild() {
    // Built apart and moved in at the end, so SpeechItems changes once, after every back end has
    // appended.
    TSpeechItems items;
    for (SpeechBackend* backend : SpeechBackends()) backend->BuildDevices(items);
    SpeechItems = std::move(items);
}

void SpeechListClear() {
    SpeechItems.clear();
    for (SpeechBackend* backend : SpeechBackends()) backend->Done();
}

void SpeechDevicesAdd(const TSpeechItems& items) {
    // An empty batch returns before the hooks, so they run only when devices were added.
    if (items.empty()) return;
    SpeechItems.insert(SpeechItems.end(), items.begin(), items.end());
    // A copy: a hook may add or remove hooks.
    const std::map<int, SpeechListHook> hooks = ListHooks();
    for (const auto& [id, hook] : hooks) hook();
}

int SpeechListHookAdd(SpeechListHook hook) {
    // Ids start at 1 and are never reused in a run, so removing a stale id cannot remove a newer
    // hook.
    static int lastId = 0;
    ListHooks().emplace(++lastId, std::move(hook));
    return lastId;
}

void SpeechListHookRemove(int id) {
    ListHooks().erase(id);
}

SpeechCapabilities SpeechDeviceCapabilities(int index) {
    const TSpeechItem* item = Item(index);
    return item ? BackendOf(*item).DeviceCapabilities(item->Index) : SpeechCapabilities{};
}

SpeechCapabilities SpeechCapabilitiesOf(TSpeechType type) {
    return SpeechBackendOf(type).Capabilities();
}

void SpeechDefaultLevels(int index, int& volume, int& rate) {
    if (const TSpeechItem* item = Item(index)) {
        BackendOf(*item).DefaultLevels(item->Index, volume, rate);
    }
}

QString MsgNoDevice() {
    return QStringLiteral(
        "No speech device is available.\r\nInstall a voice (espeak-ng) and start KOEMORI again.");
}

QString SpeechConnect(int index, int volume, int rate) {
    const TSpeechItem* item = Item(index);
    if (!item) return MsgNoDevice();
    return BackendOf(*item).Connect(item->Index, volume, rate);
}

QString SpeechSpeak(int index, int volume, int rate, const QString& text) {
    // Unattributed gives no speaker and no messages, so a backlog treats the text as the program's
    // own.
    return SpeechSpeak(index, volume, rate, Unattributed(text));
}

QString SpeechSpeak(int index, int volume, int rate, const Utterance& utterance) {
    const TSpeechItem* item = Item(index);
    if (!item) return MsgCantSpeak() + utterance.Text;
    return BackendOf(*item).Speak(item->Index, volume, rate, utterance);
}

QString SpeechSkip(int index) {
    // The skipped line comes back even with no device, or with a back end whose Skip does nothing.
    if (const TSpeechItem* item = Item(index)) BackendOf(*item).Skip(item->Index);
    return MsgSkipped();
}

QStringList SpeechSpeakerVoices(int index) {
    const TSpeechItem* item = Item(index);
    return item ? BackendOf(*item).SpeakerVoices(item->Index) : QStringList();
}

bool SpeechVoiceJapanese(int index, const QString& voice) {
    const TSpeechItem* item = Item(index);
    return item ? BackendOf(*item).VoiceJapanese(item->Index, voice) : JapaneseSpeech;
}

QString SpeechDeviceIdentity(int index) {
    const TSpeechItem* item = Item(index);
    return item ? BackendOf(*item).DeviceIdentity(item->Index) : QString();
}

std::optional<double> SpeechWaiting(int index) {
    const TSpeechItem* item = Item(index);
    // A device without Backlog answers nothing, and its back end is not asked.
    if (!item || !BackendOf(*item).DeviceCapabilities(item->Index).Backlog) return std::nullopt;
    return BackendOf(*item).WaitingSeconds(item->Index);
}

void SpeechSetAudioOut(int index, int audioOut) {
    if (const TSpeechItem* item = Item(index)) {
        BackendOf(*item).SetAudioOutput(item->Index, audioOut);
    }
}

void SpeechAudioOutList(int index, QStringList& list) {
    if (const TSpeechItem* item = Item(index)) BackendOf(*item).AudioOutputs(item->Index, list);
}

void SpeechAutoStart(int index, bool autoStart, const QString& bouyomiFile) {
    const TSpeechItem* item = Item(index);
    if (!item) return;
    // The language is set from this device's name before its back end prepares it, so later status
    // texts follow this device.
    SpeechLanguageSet(item->Name);
    BackendOf(*item).AutoStart(item->Index, autoStart, bouyomiFile);
}

void SpeechAutoClose(int index, bool autoClose) {
    if (const TSpeechItem* item = Item(index)) {
        BackendOf(*item).AutoClose(item->Index, autoClose);
    }
}

}  // namespace speech
