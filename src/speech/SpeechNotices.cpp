/*
 * Gives the one SpeechNotices object, made on the first call.
 */
#include "speech/SpeechNotices.h"

namespace speech {

SpeechNotices& Notices() {
    static SpeechNotices notices;
    return notices;
}

}  // namespace speech
