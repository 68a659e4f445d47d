/*
 * Keeps an in-memory window tree for tests. Windows are never erased: Remove only clears their
 * alive flag, so lookups skip them and handles stay unique. FindWindowEx walks windows in creation
 * order, GetWindowRect honours a per-window readable flag, and PostMessage records each post with
 * the clipboard text before calling onPost.
 */
#include "SimulatedDesktop.h"

#include <QGuiApplication>

#include "platform/Clipboard.h"

namespace platform {

namespace {
// An absent filter matches any value.
bool Matches(const QString& value, const std::optional<QString>& wanted) {
    return !wanted || *wanted == value;
}
}  // namespace

WindowHandle SimulatedDesktop::Add(WindowHandle parent, const QString& className,
                                   const QString& caption, WindowRect rect) {
    // Handles come from the vector's size, so the first window gets 0x100 and the third 0x102;
    // none is ever 0, which stands for no window.
    const WindowHandle handle = 0x100 + windows_.size();
    windows_.push_back({handle, parent, className, caption, rect});
    return handle;
}

void SimulatedDesktop::Remove(WindowHandle window) {
    for (Window& w : windows_) {
        if (w.handle == window && w.alive) {
            // Children are found by parent handle and removed recursively, so a whole subtree
            // dies.
            w.alive = false;
            for (const Window& child : windows_) {
                if (child.parent == window && child.alive) Remove(child.handle);
            }
        }
    }
}

void SimulatedDesktop::SetRectReadable(WindowHandle window, bool readable) {
    for (Window& w : windows_) {
        if (w.handle == window) w.rectReadable = readable;
    }
}

const SimulatedDesktop::Window* SimulatedDesktop::Find(WindowHandle handle) const {
    for (const Window& w : windows_) {
        if (w.handle == handle && w.alive) return &w;
    }
    return nullptr;
}

WindowHandle SimulatedDesktop::FindWindow(const std::optional<QString>& className,
                                          const std::optional<QString>& caption) {
    return FindWindowEx(0, 0, className, caption);
}

WindowHandle SimulatedDesktop::FindWindowEx(WindowHandle parent, WindowHandle childAfter,
                                            const std::optional<QString>& className,
                                            const std::optional<QString>& caption) {
    if (parent != 0 && !Find(parent)) return 0;
    // With childAfter set, siblings are skipped up to and including it. For children 0x101 and
    // 0x102, childAfter 0x101 starts the search at 0x102. An unknown childAfter yields 0.
    bool passed = childAfter == 0;
    for (const Window& w : windows_) {
        if (!w.alive || w.parent != parent) continue;
        if (!passed) {
            passed = w.handle == childAfter;
            continue;
        }
        if (Matches(w.className, className) && Matches(w.caption, caption)) return w.handle;
    }
    return 0;
}

bool SimulatedDesktop::GetWindowRect(WindowHandle window, WindowRect* rect) {
    const Window* w = Find(window);
    if (!w || !w->rectReadable) {
        *rect = WindowRect{};
        return false;
    }
    *rect = w->rect;
    return true;
}

bool SimulatedDesktop::PostMessage(WindowHandle window, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t lParam) {
    if (!Find(window)) return false;
    // The clipboard is read only under a QGuiApplication; otherwise the recorded text is empty.
    const bool hasClipboard = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    posted_.push_back(
        {window, message, wParam, lParam, hasClipboard ? ClipboardGetText() : QString()});
    if (onPost) onPost(posted_.back());
    return true;
}

}  // namespace platform
