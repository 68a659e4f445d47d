/*
 * Orders a runtime's voices so the user's language comes first, and turns a sound server that does
 * not answer into the VoiceError that runtimes raise.
 */
#include "speech/sapi/VoiceRuntime.h"

#include <algorithm>

#include "platform/Locale.h"

namespace speech::sapi {

void PreferUserLanguage(std::vector<VoiceToken>& voices) {
    const QString language = platform::UserLanguage().toLower();
    // Exact language first; English has no plain "en" voice, so its main dialect comes next.
    const QString candidates[] = {language, language + QStringLiteral("-us")};
    auto found = voices.end();
    for (const QString& wanted : candidates) {
        found = std::find_if(voices.begin(), voices.end(), [&](const VoiceToken& voice) {
            return voice.Language.compare(wanted, Qt::CaseInsensitive) == 0;
        });
        if (found != voices.end()) break;
    }
    // With no exact or "-us" match, the first voice of any dialect is taken, e.g. "de" matches
    // "de-at".
    if (found == voices.end()) {
        found = std::find_if(voices.begin(), voices.end(), [&](const VoiceToken& voice) {
            return voice.Language.startsWith(language + QLatin1Char('-'), Qt::CaseInsensitive);
        });
    }
    // The rotation moves only the found voice to the front: [a, b, c] with c found becomes [c, a,
    // b].
    if (found != voices.end()) std::rotate(voices.begin(), found, found + 1);
}

audio::SoundServerState QuerySoundServer(const QString& server, int timeoutMs) {
    try {
        return audio::QuerySoundServer(server, timeoutMs);
    } catch (const audio::SoundServerError& e) {
        throw VoiceError(e.what());
    }
}

}  // namespace speech::sapi
