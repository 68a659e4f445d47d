// The pace rule and the backlog it reads, against estimates given by the test: no engine, no
// clock, so every figure here is exact.
#include "speech/Pace.h"

#include <gtest/gtest.h>

namespace speech {
namespace {

TEST(PaceSpeed, FollowsTheBacklogBetweenTheLimitAndTheCeiling) {
    const PaceOptions on{.SpeedUp = true, .SpeedUpAfter = 15.0, .MaxSpeed = 2.5};
    struct Case {
        const char* name;
        PaceOptions options;
        double behind;
        double speed;
    };
    const Case cases[] = {
        {"nothing waits", on, 0.0, 1.0},
        {"below the limit", on, 14.9, 1.0},
        {"at the limit", on, 15.0, 1.0},
        {"just past the limit: no jump", on, 15.3, 1.02},
        {"twice the limit", on, 30.0, 2.0},
        {"at the ceiling", on, 37.5, 2.5},
        {"far past the ceiling", on, 3600.0, 2.5},
        {"switched off", {.SpeedUp = false, .SpeedUpAfter = 15.0, .MaxSpeed = 2.5}, 600.0, 1.0},
        {"a ceiling of 1 never speeds up",
         {.SpeedUp = true, .SpeedUpAfter = 15.0, .MaxSpeed = 1.0},
         600.0,
         1.0},
        {"a ceiling below 1 never slows down",
         {.SpeedUp = true, .SpeedUpAfter = 15.0, .MaxSpeed = 0.5},
         600.0,
         1.0},
        {"a limit of 0 is no limit",
         {.SpeedUp = true, .SpeedUpAfter = 0.0, .MaxSpeed = 2.5},
         600.0,
         1.0},
        {"a lower limit speeds up sooner",
         {.SpeedUp = true, .SpeedUpAfter = 5.0, .MaxSpeed = 3.0},
         10.0,
         2.0},
        {"a negative estimate", on, -20.0, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(PaceSpeed(c.options, c.behind), c.speed) << c.name;
    }
}

TEST(PaceSpeed, NeverSlowsDownAsTheBacklogGrows) {
    const PaceOptions on;
    double last = 1.0;
    for (double behind = 0.0; behind <= 120.0; behind += 0.25) {
        const double speed = PaceSpeed(on, behind);
        EXPECT_GE(speed, last) << behind;
        last = speed;
    }
    EXPECT_DOUBLE_EQ(last, on.MaxSpeed);
}

TEST(EstimateSeconds, CountsCharactersNotBlanksAtTheReadingSpeed) {
    const ReadingSpeed speed{.CharsPerSecond = 10.0, .PerText = 0.5};
    struct Case {
        const char* name;
        QString text;
        double pace;
        double seconds;
    };
    const Case cases[] = {
        {"empty: the pause alone", QString(), 1.0, 0.5},
        {"blanks are not read", QStringLiteral("  \t \n "), 1.0, 0.5},
        {"ten letters", QStringLiteral("abcde fghij"), 1.0, 1.5},
        {"kana count one each", QStringLiteral("こんにちは、せかい"), 1.0, 1.4},
        {"a character outside the BMP is one", QStringLiteral("a\U0001F600b"), 1.0, 0.8},
        {"a device twice as fast", QStringLiteral("abcde fghij"), 2.0, 0.75},
        {"a pace of 0 is taken as normal", QStringLiteral("abcde fghij"), 0.0, 1.5},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(EstimateSeconds(c.text, speed, c.pace), c.seconds) << c.name;
    }
    const QString longLine(10000, u'x');
    EXPECT_DOUBLE_EQ(EstimateSeconds(longLine, speed), 1000.5);
}

TEST(Backlog, CountsWhatHasNotBegunAndWhatWaitsBehindEachText) {
    Backlog backlog;
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 0.0);
    const Backlog::Ticket a = backlog.Add(2.0);
    const Backlog::Ticket b = backlog.Add(3.5);
    const Backlog::Ticket c = backlog.Add(1.25);
    const Backlog::Ticket d = backlog.Add(-4.0);  // counted as nothing
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 6.75);
    EXPECT_DOUBLE_EQ(backlog.Begin(a), 4.75);
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 4.75);
    // b is lost unspoken; a drop twice, or of a text that began, changes nothing.
    backlog.Drop(b);
    backlog.Drop(b);
    backlog.Drop(a);
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 1.25);
    // d begins: c, queued before it, has been spoken or lost by then.
    EXPECT_DOUBLE_EQ(backlog.Begin(d), 0.0);
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 0.0);
    // A text that began already, or a ticket cleared by a purge, takes nothing along.
    const Backlog::Ticket e = backlog.Add(5.0);
    EXPECT_DOUBLE_EQ(backlog.Begin(c), 5.0);
    backlog.Clear();
    EXPECT_DOUBLE_EQ(backlog.Begin(e), 0.0);
    EXPECT_GT(backlog.Add(1.0), e) << "tickets keep growing across a clear";
}

TEST(Backlog, ThousandsOfTextsSumExactly) {
    // Estimates are kept in milliseconds: a long run of adds and begins leaves no residue.
    Backlog backlog;
    std::vector<Backlog::Ticket> tickets;
    for (int i = 0; i < 5000; ++i) tickets.push_back(backlog.Add(0.1 + (i % 7) * 0.013));
    for (size_t i = 0; i + 1 < tickets.size(); ++i) backlog.Begin(tickets[i]);
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 0.1 + (4999 % 7) * 0.013);
    backlog.Begin(tickets.back());
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 0.0);
}

}  // namespace
}  // namespace speech
