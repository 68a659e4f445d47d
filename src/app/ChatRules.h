#pragma once

#include "dictionary/Dictionary.h"
#include "sources/Message.h"
#include "speech/SpBase.h"

namespace app {

// The rules the chat readers run their lines through: the teaching commands, confirmed in the
// language of the voice, and the reading dictionary. Built for each read, so that the speech
// language is the one of that moment. Header-only so that the tests and fuzz targets of the
// readers drive them with exactly these rules without the window's library.
inline sources::TextRules ChatRules() {
    sources::TextRules rules;
    rules.Command = [](const QString& text) {
        return dictionary::TransCommand(text, {speech::MsgStudied, speech::MsgForgot});
    };
    rules.Apply = [](const QString& text) { return dictionary::TransApply(text); };
    rules.Japanese = speech::JapaneseSpeech;
    return rules;
}

}  // namespace app
