#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "platform/WindowSystem.h"

namespace platform {

// A desktop of windows that exists only in memory, for tests of the code that drives other
// programs' windows. Windows form a tree in creation order; every posted message is recorded
// together with what the clipboard held at that moment.
class SimulatedDesktop final : public WindowSystem {
public:
    struct Posted {
        WindowHandle window;
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        QString clipboard;  // the clipboard's text when the message was posted
    };

    // Adds a window under parent (0: top level) and returns its handle.
    WindowHandle Add(WindowHandle parent, const QString& className, const QString& caption,
                     WindowRect rect = {});
    void Remove(WindowHandle window);  // with its children
    void SetRectReadable(WindowHandle window, bool readable);

    const std::vector<Posted>& PostedMessages() const { return posted_; }
    void ClearPosted() { posted_.clear(); }

    // Called after each recorded post, for tests that act in the middle of a hand-over.
    std::function<void(const Posted&)> onPost;

    WindowHandle FindWindow(const std::optional<QString>& className,
                            const std::optional<QString>& caption) override;
    WindowHandle FindWindowEx(WindowHandle parent, WindowHandle childAfter,
                              const std::optional<QString>& className,
                              const std::optional<QString>& caption) override;
    bool GetWindowRect(WindowHandle window, WindowRect* rect) override;
    bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam) override;

private:
    struct Window {
        WindowHandle handle;
        WindowHandle parent;
        QString className;
        QString caption;
        WindowRect rect;
        bool rectReadable = true;
        bool alive = true;
    };
    const Window* Find(WindowHandle handle) const;
    std::vector<Window> windows_;
    std::vector<Posted> posted_;
};

}  // namespace platform
