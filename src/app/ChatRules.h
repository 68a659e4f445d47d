#pragma once

#include "dictionary/Dictionary.h"
#include "listener/ListenerRules.h"
#include "settings/Setup.h"
#include "sources/Message.h"
#include "speech/SpBase.h"

namespace app {

// The rules the chat readers run their lines through: the teaching commands, confirmed in the
// language of the voice, the listener rules of the settings and the reading dictionary. Built
// for each read, so that the speech language and the settings are the ones of that moment.
// Header-only so that the tests and fuzz targets of the readers drive them with exactly these rules
// without the window's library.
inline sources::TextRules ChatRules() {
    sources::TextRules rules;
    rules.Command = [](const QString& text) {
        return dictionary::TransCommand(text, {speech::MsgStudied, speech::MsgForgot});
    };
    rules.Listen = [options = settings::IdSetup.Listener, japanese = speech::JapaneseSpeech](
                       const QString& text) { return listener::Apply(text, options, japanese); };
    rules.Apply = [](const QString& text) { return dictionary::TransApply(text); };
    rules.Japanese = speech::JapaneseSpeech;
    return rules;
}

}  // namespace app
