#include "platform/WindowSystem.h"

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

WindowSystem*& Current() {
    static WindowSystem* current = nullptr;
    return current;
}

}  // namespace

WindowSystem& Windows() {
    static LinuxWindowSystem linuxWindows;
    return Current() ? *Current() : linuxWindows;
}

void SetWindowSystemForTest(WindowSystem* windows) {
    Current() = windows;
}

}  // namespace platform
