/*
 * Shared defaults for back ends, and the helpers that wrap a text as an utterance and hand it to a
 * backlog.
 */
#include "speech/SpeechBackend.h"

#include "speech/SpBase.h"

namespace speech {

bool SpeechBackend::VoiceJapanese(int /*index*/, const QString& /*voice*/) const {
    return JapaneseSpeech;
}

Utterance Unattributed(const QString& text) {
    Utterance utterance;
    utterance.Text = text;
    return utterance;
}

TextOrigin OriginOf(const Utterance& utterance) {
    return {
        .Messages = utterance.Messages, .Speakers = utterance.Speakers, .Japanese = JapaneseSpeech};
}

bool QueueUtterance(
    const Utterance& utterance, bool apart,
    const std::function<bool(const QString& text, const TextOrigin& origin)>& queue) {
    // With one part or fewer, or when not apart, the whole text goes with the utterance's counts.
    // Otherwise each part is queued as one message with at most its own speaker. Either way the
    // recorded language is JapaneseSpeech at queue time.
    if (!apart || utterance.Parts.size() < 2) return queue(utterance.Text, OriginOf(utterance));
    for (const UtterancePart& part : utterance.Parts) {
        QStringList speakers;
        if (!part.SpeakerName.isEmpty()) speakers.append(part.SpeakerName);
        if (!queue(part.Text, {.Messages = 1, .Speakers = speakers, .Japanese = JapaneseSpeech}))
            return false;
    }
    return true;
}

}  // namespace speech
