#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <thread>

#include "platform/Environment.h"

namespace {

using platform::CurrentEnvironment;
using platform::EnvironmentGuard;

// A worker thread reads its snapshot without a lock: what it holds never changes, whatever a
// test changes meanwhile, and a change reaches the next snapshot taken.
TEST(EnvironmentTest, ASnapshotNeverChangesAfterItIsPublished) {
    EnvironmentGuard guard;
    guard->Locale = QStringLiteral("ja_JP.UTF-8");
    const auto held = CurrentEnvironment();
    guard->Locale = QStringLiteral("en_US.UTF-8");
    EXPECT_EQ(held->Locale, QStringLiteral("ja_JP.UTF-8"));
    EXPECT_EQ(CurrentEnvironment()->Locale, QStringLiteral("en_US.UTF-8"));
    {
        auto change = guard.Change();
        change->Locale = QStringLiteral("de_DE.UTF-8");
        change->ProgramFolder = QStringLiteral("/tmp/program");
        EXPECT_EQ(CurrentEnvironment()->Locale, QStringLiteral("en_US.UTF-8")) << "not yet";
    }
    EXPECT_EQ(CurrentEnvironment()->Locale, QStringLiteral("de_DE.UTF-8"));
    EXPECT_EQ(CurrentEnvironment()->ProgramFolder, QStringLiteral("/tmp/program"));
}

// Guards nest: an inner one starts from the outer one, a change to the outer one does not
// reach past the inner one while it lives, and each end puts back what was before.
TEST(EnvironmentTest, GuardsNestAndEndInReverse) {
    const std::optional<QString> machine = CurrentEnvironment()->Locale;
    EnvironmentGuard outer;
    outer->Locale = QStringLiteral("ja_JP.UTF-8");
    {
        EnvironmentGuard inner;
        EXPECT_EQ(CurrentEnvironment()->Locale, QStringLiteral("ja_JP.UTF-8"));
        inner->ProgramFolder = QStringLiteral("/inner");
        outer->Locale = QStringLiteral("fr_FR.UTF-8");
        EXPECT_EQ(CurrentEnvironment()->Locale, QStringLiteral("ja_JP.UTF-8"));
        EXPECT_EQ(CurrentEnvironment()->ProgramFolder, QStringLiteral("/inner"));
    }
    EXPECT_EQ(CurrentEnvironment()->Locale, QStringLiteral("fr_FR.UTF-8"));
    EXPECT_FALSE(CurrentEnvironment()->ProgramFolder.has_value());
}

// Changes while a thread reads: every snapshot it sees is one that was published whole.
TEST(EnvironmentTest, AThreadReadingWhileATestChangesSeesWholeSnapshots) {
    EnvironmentGuard guard;
    guard->Locale = QStringLiteral("a");
    guard->ProgramFolder = QStringLiteral("a");
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const auto snapshot = CurrentEnvironment();
            if (snapshot->Locale != snapshot->ProgramFolder) ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        auto change = guard.Change();
        change->Locale = QString::number(i);
        change->ProgramFolder = QString::number(i);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
