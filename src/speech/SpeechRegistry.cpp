#include "speech/Speech.h"

#include <stdexcept>
#include <utility>

#include "speech/bouyomi/Bouyomi.h"
#include "speech/sapi/Sapi.h"
#include "speech/voiceroid/Voiceroid.h"
#include "speech/voiceroid/VoiceroidEx.h"
#include "speech/voicevox/Voicevox.h"

namespace speech {

namespace {

std::vector<SpeechBackend*>& InForce() {
    // Listed here rather than registered by each back end: a static library drops an object
    // that nothing refers to, and this order is the stored device order. A new back end goes
    // at the end, so that the stored position of a device keeps naming it.
    static std::vector<SpeechBackend*> backends = {&sapi::Sapi(), &voiceroid::Plus(),
                                                   &voiceroid::Ex(), &bouyomi::Bouyomi(),
                                                   &voicevox::Voicevox()};
    return backends;
}

}  // namespace

const std::vector<SpeechBackend*>& SpeechBackends() {
    return InForce();
}

SpeechBackendsGuard::SpeechBackendsGuard(std::vector<SpeechBackend*> backends) {
    // The devices of the list before name its back ends' tables.
    SpeechListClear();
    previous_ = std::exchange(InForce(), std::move(backends));
}

SpeechBackendsGuard::~SpeechBackendsGuard() {
    SpeechListClear();
    InForce() = std::move(previous_);
}

SpeechBackend& SpeechBackendOf(TSpeechType type) {
    for (SpeechBackend* backend : SpeechBackends()) {
        if (backend->Type() == type) return *backend;
    }
    throw std::logic_error("speech: no back end serves this kind of device");
}

}  // namespace speech
