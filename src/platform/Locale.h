#pragma once

#include <QString>

namespace platform {

// The ISO 639 language of the user's messages locale: LC_ALL, else LC_MESSAGES, else LANG,
// language part only ("ja_JP.UTF-8" -> "ja"); unset, "C" or "POSIX" count as "en".
QString UserLanguage();

// Whether the user interface language is Japanese. Asked afresh at every call.
bool IsJapaneseUI();

}  // namespace platform
