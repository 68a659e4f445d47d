#include "platform/WindowSystem.h"

#include "platform/WineWindowSystem.h"

namespace platform {

namespace {

WindowSystem*& Current() {
    static WindowSystem* current = nullptr;
    return current;
}

}  // namespace

WindowSystem& Windows() {
    // The Windows programs run under Wine: their windows are reached through it.
    return Current() ? *Current() : WineWindows();
}

void SetWindowSystemForTest(WindowSystem* windows) {
    Current() = windows;
}

}  // namespace platform
