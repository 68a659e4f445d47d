#pragma once

// The program as a test runs it: on a Japanese system (so Bouyomi-chan and the other
// Japanese-only devices are listed), with its program folder and home folder redirected to
// the test's own temporary ones, and back to the real ones afterwards.

#include <QString>
#include <optional>

#include "platform/Folders.h"
#include "platform/Locale.h"

namespace testsupport {

inline void UseJapaneseSystem(const QString& programFolder, const QString& homeFolder) {
    platform::SetProgramFolderForTest(programFolder);
    platform::SetAppDataPathForTest(homeFolder);
    platform::SetLocaleForTest(QStringLiteral("ja_JP.UTF-8"));
}

inline void UseRealSystem() {
    platform::SetProgramFolderForTest(std::nullopt);
    platform::SetAppDataPathForTest(std::nullopt);
    platform::SetLocaleForTest(std::nullopt);
}

}  // namespace testsupport
