#pragma once

#include <QStringList>

#include "settings/Setup.h"
#include "speech/Speech.h"

namespace app {

// The speech device list as the settings see it, read live: the list may be built after this
// is handed over, and rebuilt. Header-only so that the settings' own tests give the settings
// exactly this catalog without the window's library.
inline settings::DeviceCatalog SpeechDeviceCatalog() {
    settings::DeviceCatalog catalog;
    catalog.Names = [] {
        QStringList names;
        names.reserve(static_cast<qsizetype>(speech::SpeechItems.size()));
        for (const speech::TSpeechItem& item : speech::SpeechItems) names.append(item.Name);
        return names;
    };
    catalog.HasLevels = [](int index) {
        return speech::SpeechCapabilitiesOf(speech::SpeechItems[static_cast<size_t>(index)].SPType)
            .Levels;
    };
    catalog.DefaultLevels = [](int index, int& volume, int& rate) {
        speech::SpeechDefaultLevels(index, volume, rate);
    };
    catalog.Identity = [](int index) { return speech::SpeechDeviceIdentity(index); };
    return catalog;
}

}  // namespace app
