#include "speech/SpeechBackend.h"

#include "speech/SpBase.h"

namespace speech {

Utterance Unattributed(const QString& text) {
    Utterance utterance;
    utterance.Text = text;
    return utterance;
}

TextOrigin OriginOf(const Utterance& utterance) {
    return {
        .Messages = utterance.Messages, .Speakers = utterance.Speakers, .Japanese = JapaneseSpeech};
}

}  // namespace speech
