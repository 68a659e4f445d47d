#include "platform/WindowSystem.h"

#include "platform/Environment.h"

namespace platform {

namespace {

// Linux has no windows of Windows programs to find: a VOICEROID or Bouyomi-chan running
// under Wine keeps its windows inside Wine, out of reach of this program.
class LinuxWindowSystem final : public WindowSystem {
public:
    WindowHandle FindWindow(const std::optional<QString>&, const std::optional<QString>&) override {
        return 0;
    }
    WindowHandle FindWindowEx(WindowHandle, WindowHandle, const std::optional<QString>&,
                              const std::optional<QString>&) override {
        return 0;
    }
    bool GetWindowRect(WindowHandle, WindowRect* rect) override {
        *rect = WindowRect{};
        return false;
    }
    bool PostMessage(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) override {
        return false;
    }
};

}  // namespace

WindowSystem& Windows() {
    static LinuxWindowSystem linuxWindows;
    if (WindowSystem* windows = CurrentEnvironment()->Windows) return *windows;
    return linuxWindows;
}

}  // namespace platform
