#include "platform/WindowSystem.h"

#include "platform/Environment.h"
#include "platform/WineWindowSystem.h"

namespace platform {

WindowSystem& Windows() {
    // The Windows programs run under Wine: their windows are reached through it.
    if (WindowSystem* windows = CurrentEnvironment()->Windows) return *windows;
    return WineWindows();
}

}  // namespace platform
