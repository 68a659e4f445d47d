#pragma once

// The program's units started once for a whole test suite, as the program starts them, on a
// Japanese system (so Bouyomi-chan and the VOICEROID devices are listed); each test then
// redirects its own folders with a guard of its own inside this one.

#include <QString>
#include <memory>

#include "app/Application.h"
#include "platform/Environment.h"

namespace testsupport {

class JapaneseUnits {
public:
    // From SetUpTestSuite.
    static void Start() {
        Guard() = std::make_unique<platform::EnvironmentGuard>();
        (*Guard())->Locale = QStringLiteral("ja_JP.UTF-8");
        app::UnitsInit();
    }
    // From TearDownTestSuite.
    static void End() {
        app::UnitsDone();
        Guard().reset();
    }

private:
    static std::unique_ptr<platform::EnvironmentGuard>& Guard() {
        static std::unique_ptr<platform::EnvironmentGuard> guard;
        return guard;
    }
};

}  // namespace testsupport
