#pragma once

#include <functional>

#include "dictionary/Dictionary.h"
#include "listener/ListenerRules.h"
#include "settings/Setup.h"
#include "sources/Message.h"
#include "speech/SpBase.h"
#include "speech/Speech.h"

namespace app {

// Whether the voice that reads a speaker's lines (by the speaker's id; empty for nobody) reads
// Japanese.
using VoiceLanguage = std::function<bool(const QString& speakerId)>;

// The rules the chat readers run their lines through: the teaching commands, confirmed in the
// language of the status texts, the listener rules of the settings in the language of the voice
// that reads each speaker (by default the device's own), and the reading dictionary. Built for
// each read, so that the voice and the settings are the ones of that moment. Header-only so that
// the tests and fuzz targets of the readers drive them with exactly these rules without the
// window's library.
inline sources::TextRules ChatRules(VoiceLanguage japaneseOf = {}) {
    sources::TextRules rules;
    rules.Command = [](const QString& text) {
        return dictionary::TransCommand(text, {speech::MsgStudied, speech::MsgForgot});
    };
    if (!japaneseOf) {
        japaneseOf = [japanese =
                          speech::SpeechVoiceJapanese(settings::IdSetup.SpeechIndex, QString())](
                         const QString&) { return japanese; };
    }
    rules.Listen = [options = settings::IdSetup.Listener, japaneseOf = std::move(japaneseOf)](
                       const QString& text, const QString& speakerId) {
        return listener::Apply(text, options, japaneseOf(speakerId));
    };
    rules.Apply = [](const QString& text) { return dictionary::TransApply(text); };
    rules.Japanese = speech::JapaneseSpeech;
    return rules;
}

}  // namespace app
