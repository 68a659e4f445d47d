#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

// Other programs' windows, found by class and caption and sent posted messages, the way the
// speech programs that have no programming interface are driven. On Linux those programs run
// under Wine and their windows are reached through it (WineWindowSystem); the simulated
// desktop stands in for them in most tests.

using WindowHandle = std::uintptr_t;  // 0 = no window

struct WindowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const WindowRect&) const = default;
};

// The window messages the back ends post.
enum WindowMessage : std::uint32_t {
    WM_NULL_ = 0x0000,
    WM_CLOSE_ = 0x0010,
    WM_COMMAND_ = 0x0111,
    EM_SETSEL_ = 0x00B1,
    BM_CLICK_ = 0x00F5,
    WM_PASTE_ = 0x0302,
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // A top-level window whose class and caption equal the given strings as a whole;
    // nullopt matches any. 0 when there is none.
    virtual WindowHandle FindWindow(const std::optional<QString>& className,
                                    const std::optional<QString>& caption) = 0;

    // The next child of parent after childAfter (0: the first) in window order whose class and
    // caption match as in FindWindow. 0 when there is none.
    virtual WindowHandle FindWindowEx(WindowHandle parent, WindowHandle childAfter,
                                      const std::optional<QString>& className,
                                      const std::optional<QString>& caption) = 0;

    // The window's rectangle in screen coordinates; false when it cannot be read.
    virtual bool GetWindowRect(WindowHandle window, WindowRect* rect) = 0;

    // Queues a message for the window and returns at once; false when the window is gone.
    virtual bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) = 0;
};

// The window system in use: the Wine one unless the environment names another.
WindowSystem& Windows();

}  // namespace platform
