#include "platform/Environment.h"

#include <atomic>

namespace platform {

namespace {
// Never destroyed: a thread still running at exit may read it after static destruction began.
std::atomic<std::shared_ptr<const Environment>>& Current() {
    static auto* current =
        new std::atomic<std::shared_ptr<const Environment>>(std::make_shared<Environment>());
    return *current;
}
}  // namespace

std::shared_ptr<const Environment> CurrentEnvironment() {
    return Current().load();
}

EnvironmentGuard::EnvironmentGuard()
    : environment_(std::make_shared<Environment>(*Current().load())),
      previous_(Current().exchange(environment_)) {}

EnvironmentGuard::~EnvironmentGuard() {
    Current().store(std::move(previous_));
}

}  // namespace platform
