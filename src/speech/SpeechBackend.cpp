#include "speech/SpeechBackend.h"

namespace speech {

Utterance Unattributed(const QString& text) {
    Utterance utterance;
    utterance.Text = text;
    return utterance;
}

}  // namespace speech
