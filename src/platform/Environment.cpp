#include "platform/Environment.h"

#include <atomic>

namespace platform {

namespace {
// Never destroyed: a thread still running at exit may read it after static destruction began.
std::atomic<std::shared_ptr<const Environment>>& InForce() {
    static auto* current =
        new std::atomic<std::shared_ptr<const Environment>>(std::make_shared<Environment>());
    return *current;
}
}  // namespace

std::shared_ptr<const Environment> CurrentEnvironment() {
    return InForce().load();
}

namespace {
// The guard made last, whose environment is in force.
EnvironmentGuard* topGuard = nullptr;
}  // namespace

EnvironmentGuard::EnvironmentGuard()
    : environment_(std::make_shared<const Environment>(*InForce().load())),
      previous_(InForce().exchange(environment_)),
      below_(topGuard) {
    topGuard = this;
}

EnvironmentGuard::~EnvironmentGuard() {
    topGuard = below_;
    // The guard below as it is now, with what was changed through it meanwhile.
    InForce().store(below_ ? below_->environment_ : std::move(previous_));
}

void EnvironmentGuard::Publish(Environment changed) {
    environment_ = std::make_shared<const Environment>(std::move(changed));
    // In force only while no guard made later lives: that one started from a copy.
    if (topGuard == this) InForce().store(environment_);
}

EnvironmentGuard::Edit::Edit(EnvironmentGuard& guard) : guard_(guard), copy_(*guard.environment_) {}

EnvironmentGuard::Edit::~Edit() {
    guard_.Publish(std::move(copy_));
}

}  // namespace platform
