#pragma once

#include <QString>
#include <cstdint>

#include "platform/Environment.h"

namespace testsupport {

// The program as a test runs it: on a Japanese system (so Bouyomi-chan and the other
// Japanese-only devices are listed), with its program folder and home folder redirected to
// the test's own temporary ones, for as long as this object lives.
class JapaneseSystem : public platform::EnvironmentGuard {
public:
    JapaneseSystem(const QString& programFolder, const QString& homeFolder) {
        (*this)->ProgramFolder = programFolder;
        (*this)->AppDataPath = homeFolder;
        (*this)->Locale = QStringLiteral("ja_JP.UTF-8");
    }
};

// A program listening on this machine's loopback address.
inline platform::Endpoint Loopback(std::uint16_t port) {
    return {QStringLiteral("127.0.0.1"), port};
}

}  // namespace testsupport
