/*
 * Checks SimulatedDesktop lookups. Windows added with parent 0 are top-level. FindWindow searches
 * only those, and FindWindowEx searches a parent's children after a given child. Both match whole
 * class and caption strings, with std::nullopt matching any value.
 */
#include <gtest/gtest.h>

#include "SimulatedDesktop.h"
#include "platform/WindowSystem.h"

namespace {

using platform::WindowHandle;

TEST(WindowSystemTest, SimulatedDesktopMatchesWholeStringsInWindowOrder) {
    platform::SimulatedDesktop d;
    const WindowHandle top = d.Add(0, QStringLiteral("Main"), QStringLiteral("Caption"));
    const WindowHandle a = d.Add(top, QStringLiteral("Button"), QStringLiteral("A"));
    d.Add(top, QStringLiteral("Edit"), QStringLiteral("B"));
    const WindowHandle c = d.Add(top, QStringLiteral("Button"), QStringLiteral("C"));

    EXPECT_EQ(d.FindWindow(QStringLiteral("Main"), QStringLiteral("Caption")), top);
    EXPECT_EQ(d.FindWindow(QStringLiteral("Main"), QStringLiteral("Capt")), 0u);
    EXPECT_EQ(d.FindWindow(QStringLiteral("Button"), std::nullopt), 0u) << "children are not top";
    EXPECT_EQ(d.FindWindowEx(top, 0, QStringLiteral("Button"), std::nullopt), a);
    // Passing the last match as the start child resumes after it, so the two Buttons come in the
    // order they were added, skipping the Edit.
    EXPECT_EQ(d.FindWindowEx(top, a, QStringLiteral("Button"), std::nullopt), c);
    EXPECT_EQ(d.FindWindowEx(top, c, QStringLiteral("Button"), std::nullopt), 0u);

    // Removing the top window takes its children too, so the child a can no longer be posted to.
    d.Remove(top);
    EXPECT_EQ(d.FindWindow(QStringLiteral("Main"), std::nullopt), 0u);
    EXPECT_EQ(d.FindWindowEx(top, 0, std::nullopt, std::nullopt), 0u);
    EXPECT_FALSE(d.PostMessage(a, platform::WM_NULL_, 0, 0));
}

}  // namespace
