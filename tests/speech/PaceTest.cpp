// The pace rule and the backlog it reads, against estimates given by the test: no engine, no
// clock, so every figure here is exact.
#include "speech/Pace.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <deque>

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
    const ReadingSpeed speed{.CharsPerSecond = 10.0, .PerText = 0.5, .PerDigit = 4.0};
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
        {"digits are read as words", QStringLiteral("line 289"), 1.0, 2.1},
        {"full-width digits too", QStringLiteral("２０１５年"), 1.0, 2.2},
        {"a pace of 0 is taken as normal", QStringLiteral("abcde fghij"), 0.0, 1.5},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(EstimateSeconds(c.text, speed, c.pace), c.seconds) << c.name;
    }
    const QString longLine(10000, u'x');
    EXPECT_DOUBLE_EQ(EstimateSeconds(longLine, speed), 1000.5);
}

// What waits behind a text as it begins: the seconds left in the backlog right after.
double Behind(Backlog& backlog, Backlog::Ticket ticket) {
    const Beginning beginning = backlog.Begin(ticket, PaceOptions{});
    EXPECT_FALSE(beginning.Skip);
    EXPECT_TRUE(beginning.Summary.isEmpty());
    return backlog.Seconds();
}

TEST(Backlog, CountsWhatHasNotBegunAndWhatWaitsBehindEachText) {
    Backlog backlog;
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 0.0);
    const Backlog::Ticket a = backlog.Add(2.0);
    const Backlog::Ticket b = backlog.Add(3.5);
    const Backlog::Ticket c = backlog.Add(1.25);
    const Backlog::Ticket d = backlog.Add(-4.0);  // counted as nothing
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 6.75);
    EXPECT_DOUBLE_EQ(Behind(backlog, a), 4.75);
    // b is lost unspoken; a drop twice, or of a text that began, changes nothing.
    backlog.Drop(b);
    backlog.Drop(b);
    backlog.Drop(a);
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 1.25);
    // d begins: c, queued before it, has been spoken or lost by then.
    EXPECT_DOUBLE_EQ(Behind(backlog, d), 0.0);
    // A text that began already, or a ticket cleared by a purge, takes nothing along.
    const Backlog::Ticket e = backlog.Add(5.0);
    EXPECT_DOUBLE_EQ(Behind(backlog, c), 5.0);
    backlog.Clear();
    EXPECT_DOUBLE_EQ(Behind(backlog, e), 0.0);
    EXPECT_GT(backlog.Add(1.0), e) << "tickets keep growing across a clear";
}

TEST(Backlog, TheSpeedFollowsWhatWaitsBehind) {
    const PaceOptions pace{.SpeedUp = true, .SpeedUpAfter = 10.0, .MaxSpeed = 3.0};
    Backlog backlog;
    const Backlog::Ticket a = backlog.Add(1.0);
    for (int i = 0; i < 10; ++i) backlog.Add(2.5);
    EXPECT_DOUBLE_EQ(backlog.Begin(a, pace).Speed, 2.5);
}

TEST(Backlog, ThousandsOfTextsSumExactly) {
    // Estimates are kept in milliseconds: a long run of adds and begins leaves no residue.
    Backlog backlog;
    std::vector<Backlog::Ticket> tickets;
    for (int i = 0; i < 5000; ++i) tickets.push_back(backlog.Add(0.1 + (i % 7) * 0.013));
    for (size_t i = 0; i + 1 < tickets.size(); ++i) backlog.Begin(tickets[i], PaceOptions{});
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 0.1 + (4999 % 7) * 0.013);
    backlog.Begin(tickets.back(), PaceOptions{});
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 0.0);
}

TEST(SummaryText, TellsHowManyMessagesFromWhom) {
    const struct {
        int messages;
        QStringList speakers;
        bool japanese;
        QString text;
    } cases[] = {
        {12,
         {QStringLiteral("Anna"), QStringLiteral("Bob")},
         false,
         QStringLiteral("12 more messages from Anna, Bob")},
        {1, {QStringLiteral("Anna")}, false, QStringLiteral("1 more message from Anna")},
        {0, {}, false, QStringLiteral("1 more message")},
        {7, {}, false, QStringLiteral("7 more messages")},
        {9,
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")},
         false,
         QStringLiteral("9 more messages from A, B, C and others")},
        {12,
         {QStringLiteral("アンナ"), QStringLiteral("ボブ")},
         true,
         QStringLiteral("アンナ、ボブから、ほか12件のメッセージ")},
        {5, {}, true, QStringLiteral("ほか5件のメッセージ")},
        {9,
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")},
         true,
         QStringLiteral("A、B、Cほかから、ほか9件のメッセージ")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SummaryText(c.messages, c.speakers, c.japanese), c.text) << c.text.toStdString();
    }
    EXPECT_EQ(NotReadText(17, false), QStringLiteral("17 messages not read"));
    EXPECT_EQ(NotReadText(1, false), QStringLiteral("1 message not read"));
    EXPECT_EQ(NotReadText(3, true), QStringLiteral("3件のメッセージを読みませんでした"));
}

// A queue of texts as a back end runs it: each begins in turn, and is read (as itself or as a
// summary) or skipped. Every text must be read or told by exactly one summary.
struct QueueRun {
    std::vector<QString> Read;  // what was read, in order: a text's name, or a summary
    int Skipped = 0;
};

QueueRun RunQueue(Backlog& backlog, const std::vector<std::pair<QString, Backlog::Ticket>>& queue,
                  const PaceOptions& options) {
    QueueRun run;
    for (const auto& [name, ticket] : queue) {
        const Beginning beginning = backlog.Begin(ticket, options);
        if (beginning.Skip) {
            ++run.Skipped;
        } else {
            run.Read.push_back(beginning.Summary.isEmpty() ? name : beginning.Summary);
        }
    }
    return run;
}

TEST(Backlog, PastTheSummaryLimitTheOldestTextsAreToldByOneLine) {
    PaceOptions options{.SpeedUp = true, .SpeedUpAfter = 15.0, .MaxSpeed = 2.5};
    options.Summary = true;
    options.SummaryAfter = 60.0;
    Backlog backlog;
    std::vector<std::pair<QString, Backlog::Ticket>> queue;
    // 40 texts of 4 s, one or two messages each, from five speakers; then a program text.
    const QStringList names{QStringLiteral("Anna"), QStringLiteral("Bob"), QStringLiteral("Cy"),
                            QStringLiteral("Di"), QStringLiteral("Ed")};
    int messages = 0;
    for (int i = 0; i < 40; ++i) {
        const int count = 1 + i % 2;
        messages += count;
        queue.emplace_back(
            QStringLiteral("t%1").arg(i),
            backlog.Add(
                4.0, {.Messages = count, .Speakers = {names[i % names.size()]}, .Japanese = false},
                options));
        EXPECT_LE(backlog.Seconds(), options.SummaryAfter) << "never more waits than the limit";
    }
    queue.emplace_back(QStringLiteral("program"), backlog.Add(4.0, {}, options));
    const QueueRun run = RunQueue(backlog, queue, options);
    // From the 16th text on each one makes 64 s, and the oldest goes: t0..t25 join the one
    // summary, which has not been read yet; the newest 60 s are left.
    ASSERT_EQ(run.Read.size(), 16u);
    EXPECT_EQ(run.Read[0], QStringLiteral("39 more messages from Anna, Bob, Cy and others"));
    EXPECT_EQ(run.Read[1], QStringLiteral("t26"));
    EXPECT_EQ(run.Read[15], QStringLiteral("program"));
    EXPECT_EQ(run.Skipped, 25);
    // Nothing is lost and nothing told twice: the summary holds every message not read.
    int read = 0;
    for (int i = 26; i < 40; ++i) read += 1 + i % 2;
    EXPECT_EQ(39 + read, messages);
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 0.0);
}

TEST(Backlog, TheSummaryWaitsForItsLimitAndKeepsToTheLowerOne) {
    const auto run = [](bool summary, double speedUpAfter, double summaryAfter, int texts) {
        PaceOptions options{.SpeedUp = true, .SpeedUpAfter = speedUpAfter, .MaxSpeed = 2.5};
        options.Summary = summary;
        options.SummaryAfter = summaryAfter;
        Backlog backlog;
        std::vector<std::pair<QString, Backlog::Ticket>> queue;
        for (int i = 0; i < texts; ++i) {
            queue.emplace_back(
                QStringLiteral("t%1").arg(i),
                backlog.Add(1.0, {.Messages = 1, .Speakers = {}, .Japanese = true}, options));
        }
        return RunQueue(backlog, queue, options);
    };
    // Off: a 1000 s queue is read whole.
    EXPECT_EQ(run(false, 15.0, 60.0, 1000).Read.size(), 1000u);
    // On, and 60 s exactly waiting: not past the limit.
    EXPECT_EQ(run(true, 15.0, 60.0, 60).Read.size(), 60u);
    // One second more: the oldest go, the newest 59 s are left. One message told in place of
    // one is no gain, so the summary tells two.
    const QueueRun past = run(true, 15.0, 60.0, 61);
    ASSERT_EQ(past.Read.size(), 60u);
    EXPECT_EQ(past.Read.front(), QStringLiteral("ほか2件のメッセージ"));
    EXPECT_EQ(past.Read[1], QStringLiteral("t2"));
    // Below the speed-up limit too, the summary keeps to its own limit.
    const QueueRun low = run(true, 15.0, 5.0, 20);
    EXPECT_EQ(low.Read.size(), 6u) << "a summary and the newest five";
    // A limit of nothing tells all but the newest text, which its own arrival never leaves out.
    EXPECT_EQ(
        run(true, 15.0, 0.0, 20).Read,
        (std::vector<QString>{QStringLiteral("ほか19件のメッセージ"), QStringLiteral("t19")}));
}

TEST(Backlog, ASummaryIsReadOnceAndTellsOnlyWhatWasNotReported) {
    PaceOptions options;
    options.Summary = true;
    options.SummaryAfter = 10.0;
    const auto fill = [&](Backlog& backlog) {
        std::vector<Backlog::Ticket> tickets;
        for (int i = 0; i < 30; ++i) {
            tickets.push_back(backlog.Add(1.0, {.Messages = 1, .Speakers = {}}, options));
        }
        return tickets;
    };
    {
        Backlog backlog;
        const std::vector<Backlog::Ticket> t = fill(backlog);
        EXPECT_EQ(backlog.Begin(t[0], options).Summary, QStringLiteral("20 more messages"));
        // Asked again (a back end that retries its text): the same summary, nothing more told.
        EXPECT_EQ(backlog.Begin(t[0], options).Summary, QStringLiteral("20 more messages"));
        EXPECT_TRUE(backlog.Begin(t[19], options).Skip);
        EXPECT_FALSE(backlog.Begin(t[20], options).Skip);
    }
    {
        // The first text left out is lost before it begins (its engine went down): it is
        // reported as itself, so the summary the next one reads does not count it.
        Backlog backlog;
        const std::vector<Backlog::Ticket> t = fill(backlog);
        EXPECT_TRUE(backlog.Drop(t[0]));
        EXPECT_EQ(backlog.Begin(t[1], options).Summary, QStringLiteral("19 more messages"));
        EXPECT_TRUE(backlog.Begin(t[2], options).Skip);
        // Told now: a text of it lost later is not reported a second time.
        EXPECT_FALSE(backlog.Drop(t[3]));
    }
    {
        // The summary's own reading fails: its reader is reported as itself, and the next text
        // it stood for tells the rest.
        Backlog backlog;
        const std::vector<Backlog::Ticket> t = fill(backlog);
        EXPECT_EQ(backlog.Begin(t[0], options).Summary, QStringLiteral("20 more messages"));
        EXPECT_TRUE(backlog.Drop(t[0]));
        EXPECT_EQ(backlog.Begin(t[1], options).Summary, QStringLiteral("19 more messages"));
        EXPECT_TRUE(backlog.Begin(t[2], options).Skip);
    }
    {
        // All but one of its texts are lost before it is read: that one is read as itself.
        Backlog backlog;
        const std::vector<Backlog::Ticket> t = fill(backlog);
        for (int i = 0; i < 19; ++i) EXPECT_TRUE(backlog.Drop(t[static_cast<size_t>(i)]));
        const Beginning last = backlog.Begin(t[19], options);
        EXPECT_FALSE(last.Skip);
        EXPECT_TRUE(last.Summary.isEmpty());
    }
    {
        // A purge clears the queue and its summary, and counts what goes unread: the summary's
        // 20 and the 10 waiting. Texts queued later are read as usual.
        Backlog backlog;
        fill(backlog);
        EXPECT_EQ(backlog.Clear(), 30);
        const Backlog::Ticket later = backlog.Add(1.0, {}, options);
        const Beginning beginning = backlog.Begin(later, options);
        EXPECT_FALSE(beginning.Skip);
        EXPECT_TRUE(beginning.Summary.isEmpty());
    }
}

TEST(Backlog, TextsKeepComingWhileTheQueueIsRead) {
    // A chat that writes faster than it is read, with the texts of one summary still queued
    // when the next one begins to gather: every message is read once or told once.
    PaceOptions options;
    options.Summary = true;
    options.SummaryAfter = 20.0;
    options.SpeedUpAfter = 5.0;
    Backlog backlog;
    std::deque<std::pair<int, Backlog::Ticket>> queue;  // as the back end holds it
    int next = 0, read = 0, told = 0, summaries = 0;
    static const QRegularExpression count(QStringLiteral("^(\\d+) more messages?$"));
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 7; ++i) {
            queue.emplace_back(next++, backlog.Add(1.0, {.Messages = 1, .Speakers = {}}, options));
        }
        for (int i = 0; i < 2 && !queue.empty(); ++i) {  // two begin for seven written
            const Beginning beginning = backlog.Begin(queue.front().second, options);
            queue.pop_front();
            if (beginning.Skip) continue;
            if (beginning.Summary.isEmpty()) {
                ++read;
                continue;
            }
            ++summaries;
            const QRegularExpressionMatch match = count.match(beginning.Summary);
            ASSERT_TRUE(match.hasMatch()) << beginning.Summary.toStdString();
            told += match.captured(1).toInt();
        }
    }
    while (!queue.empty()) {
        const Beginning beginning = backlog.Begin(queue.front().second, options);
        queue.pop_front();
        if (beginning.Skip) continue;
        if (beginning.Summary.isEmpty()) {
            ++read;
        } else {
            ++summaries;
            told += count.match(beginning.Summary).captured(1).toInt();
        }
    }
    EXPECT_EQ(read + told, next);
    EXPECT_GT(summaries, 1);
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 0.0);
}

TEST(Backlog, OnlyChatIsToldAndTheNewestTextIsAlwaysRead) {
    PaceOptions options;
    options.Summary = true;
    const TextOrigin own{};
    const TextOrigin ann{.Messages = 1, .Speakers = {QStringLiteral("Ann")}, .Japanese = false};
    struct Case {
        const char* name;
        double limit;
        std::vector<std::pair<double, TextOrigin>> texts;  // seconds and origin, in order
        std::vector<const char*> read;                     // t<i> or the summary read
    };
    const TextOrigin two{.Messages = 2, .Speakers = {QStringLiteral("Bo")}, .Japanese = false};
    const Case cases[] = {
        {"one long message into an empty queue, 10 s", 10.0, {{34.6, ann}}, {"t0"}},
        {"one long message into an empty queue, 30 s", 30.0, {{34.6, ann}}, {"t0"}},
        {"a long message behind a short one: one message is not summed up",
         10.0,
         {{2.0, ann}, {34.6, ann}},
         {"t0", "t1"}},
        {"a text of many messages alone is read", 10.0, {{40.0, two}}, {"t0"}},
        {"the program's own texts are never left out nor counted",
         10.0,
         {{4.0, ann}, {3.0, own}, {4.0, ann}, {4.0, own}, {4.0, ann}, {4.0, ann}},
         {"3 more messages from Ann", "t1", "t3", "t5"}},
        {"own texts alone over the limit are all read",
         5.0,
         {{4.0, own}, {4.0, own}, {4.0, own}},
         {"t0", "t1", "t2"}},
        {"a text of two messages may be told when it is not the newest",
         10.0,
         {{8.0, two}, {8.0, ann}},
         {"2 more messages from Bo", "t1"}},
    };
    for (const Case& c : cases) {
        options.SummaryAfter = c.limit;
        Backlog backlog;
        std::vector<std::pair<QString, Backlog::Ticket>> queue;
        for (size_t i = 0; i < c.texts.size(); ++i) {
            queue.emplace_back(QStringLiteral("t%1").arg(i),
                               backlog.Add(c.texts[i].first, c.texts[i].second, options));
        }
        std::vector<QString> read;
        for (const char* text : c.read) read.push_back(QString::fromUtf8(text));
        EXPECT_EQ(RunQueue(backlog, queue, options).Read, read) << c.name;
    }
}

// A back end's run of a chat that writes faster than it is read, with losses injected; every
// chat message must end read once, told once or reported once, and every text of the program's
// own must be read.
struct Ledger {
    int Written = 0;
    int Read = 0;
    int Told = 0;
    int Reported = 0;
    int OwnWritten = 0;
    int OwnRead = 0;
    int OwnLost = 0;  // reported by the back end as it lost them
};

enum class Loss {
    None,
    SummaryFails,       // the text that reads a summary fails while it is read
    FirstTextDropped,   // the text at the front is lost before it begins (an engine went down)
    MiddleTextDropped,  // a text in the middle of the queue is lost (its voice's engine went down)
    EngineDown,         // every text queued is lost, each reported by the back end
    Skip,               // the queue is purged: what goes unread is counted once
};

Ledger RunWithLosses(Loss loss, unsigned seed) {
    PaceOptions options;
    options.Summary = true;
    options.SummaryAfter = 12.0;
    options.SpeedUpAfter = 5.0;
    Backlog backlog;
    struct Queued {
        Backlog::Ticket Ticket;
        int Messages;
    };
    std::deque<Queued> queue;
    Ledger ledger;
    static const QRegularExpression count(QStringLiteral("^(\\d+) more messages?"));
    unsigned state = seed;
    const auto next = [&state](unsigned bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    const auto report = [&](const Queued& text) {
        const bool reported = backlog.Drop(text.Ticket);
        if (text.Messages == 0) {
            EXPECT_TRUE(reported) << "a text of the program's own is never told";
            ++ledger.OwnLost;
        } else if (reported) {
            ledger.Reported += text.Messages;
        }
    };
    // The text at the front begins: it is read, reads a summary, or is skipped as told.
    const auto beginNext = [&] {
        const Queued text = queue.front();
        queue.pop_front();
        const Beginning beginning = backlog.Begin(text.Ticket, options);
        if (beginning.Skip) return;
        if (beginning.Summary.isEmpty()) {
            (text.Messages ? ledger.Read : ledger.OwnRead) += text.Messages ? text.Messages : 1;
            return;
        }
        EXPECT_GT(text.Messages, 0) << "a text of the program's own reads no summary";
        if (loss == Loss::SummaryFails) return report(text);
        const QRegularExpressionMatch match = count.match(beginning.Summary);
        EXPECT_TRUE(match.hasMatch()) << beginning.Summary.toStdString();
        EXPECT_GE(match.captured(1).toInt(), 2) << "a summary tells two messages or more";
        ledger.Told += match.captured(1).toInt();
    };
    for (int round = 0; round < 200; ++round) {
        const int adds = 1 + static_cast<int>(next(6));
        for (int i = 0; i < adds; ++i) {
            // One text in eight is the program's own (a time announcement, the typed line).
            const int messages = next(8) == 0 ? 0 : 1 + static_cast<int>(next(3));
            (messages ? ledger.Written : ledger.OwnWritten) += messages ? messages : 1;
            queue.push_back({backlog.Add(0.5 + next(40) / 10.0,
                                         {.Messages = messages, .Speakers = {}}, options),
                             messages});
        }
        if (next(10) == 0 && !queue.empty()) {
            switch (loss) {
                case Loss::FirstTextDropped:
                    report(queue.front());
                    queue.pop_front();
                    break;
                case Loss::MiddleTextDropped: {
                    const auto at = queue.begin() + next(static_cast<unsigned>(queue.size()));
                    report(*at);
                    queue.erase(at);
                    break;
                }
                case Loss::EngineDown:
                    for (const Queued& text : queue) report(text);
                    queue.clear();
                    break;
                case Loss::Skip:
                    ledger.Reported += backlog.Clear();
                    queue.clear();
                    break;
                default:
                    break;
            }
        }
        for (int i = 0; i < 2 && !queue.empty(); ++i) beginNext();
    }
    while (!queue.empty()) beginNext();
    EXPECT_DOUBLE_EQ(backlog.Seconds(), 0.0);
    return ledger;
}

TEST(Backlog, EveryMessageIsReadToldOrReportedOnceWhateverIsLost) {
    const struct {
        const char* name;
        Loss loss;
    } cases[] = {
        {"nothing lost", Loss::None},
        {"a summary's reading fails", Loss::SummaryFails},
        {"a first text is lost before it begins", Loss::FirstTextDropped},
        {"a text in the middle is lost", Loss::MiddleTextDropped},
        {"the engine goes down with the queue", Loss::EngineDown},
        {"a skip purges the queue", Loss::Skip},
    };
    for (const auto& c : cases) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            const Ledger ledger = RunWithLosses(c.loss, seed);
            EXPECT_EQ(ledger.Read + ledger.Told + ledger.Reported, ledger.Written)
                << c.name << ", seed " << seed << ": read " << ledger.Read << ", told "
                << ledger.Told << ", reported " << ledger.Reported;
            if (c.loss != Loss::Skip) {
                EXPECT_EQ(ledger.OwnRead + ledger.OwnLost, ledger.OwnWritten)
                    << c.name << ", seed " << seed;
            }
            if (c.loss == Loss::None) {
                EXPECT_GT(ledger.Told, 0) << "the chat outran its reader";
            }
        }
    }
}

}  // namespace
}  // namespace speech
