#pragma once

// Where a kind of speech device sits in the device list the last SpeechListBuild() made; the
// list depends on the locale, so tests look the index up instead of assuming it.

#include <cstddef>

#include "speech/Speech.h"

namespace testsupport {

// The index of the first device of that type, or -1 when the list has none.
inline int DeviceOfType(speech::TSpeechType type) {
    for (std::size_t i = 0; i < speech::SpeechItems.size(); ++i) {
        if (speech::SpeechItems[i].SPType == type) return static_cast<int>(i);
    }
    return -1;
}

inline int BouyomiIndex() {
    return DeviceOfType(speech::TSpeechType::stBouyomi);
}

}  // namespace testsupport
