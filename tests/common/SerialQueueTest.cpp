#include <gtest/gtest.h>

#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/ChildProcess.h"
#include "common/SerialQueue.h"

namespace {

using common::CoalescingQueue;
using common::SerialQueue;
using namespace std::chrono_literals;

// What the tasks did, and a way for the test to hold a task and to wait for one: every wait
// has a bound far above any scheduling delay, which only turns a fault into a failure.
class Log {
public:
    void Add(const std::string& entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
        }
        changed_.notify_all();
    }
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return entries_.size() >= count; });
    }
    // Holds the calling task until Open, or until stop says so (checked whenever Poke is
    // called).
    template <typename Stop>
    void Hold(Stop stop) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return open_ || stop(); });
    }
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void Poke() {
        // Through the mutex: a task between its check and its wait still hears it.
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }
    std::vector<std::string> Entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
    bool open_ = false;
};

TEST(SerialQueueTest, RunsTheTasksInTheirOrderOnOneThreadOfItsOwn) {
    Log log;
    SerialQueue queue(QStringLiteral("Test"));
    std::vector<QThread*> threads;
    for (int i = 0; i < 20; ++i) {
        queue.Push([&, i](unsigned) {
            threads.push_back(QThread::currentThread());
            log.Add(std::to_string(i));
        });
    }
    ASSERT_TRUE(log.WaitFor(20));
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(log.Entries(), expected);
    for (QThread* thread : threads) {
        EXPECT_EQ(thread, threads.front());
        EXPECT_NE(thread, QThread::currentThread());
    }
}

// The first task is held until it is told to end; the cases differ in how it is told.
TEST(SerialQueueTest, APurgeOrAStopEndsTheTaskInProgressAndDropsTheOthers) {
    enum class End { Purge, Stop };
    const struct {
        const char* name;
        End end;
        std::vector<std::string> ran;  // by the time the queue is gone
    } cases[] = {
        {"purge: the task after it runs",
         End::Purge,
         {"first started", "first cancelled", "after"}},
        {"stop: nothing runs after it", End::Stop, {"first started", "first cancelled"}},
    };
    for (const auto& c : cases) {
        Log log;
        {
            SerialQueue queue(QStringLiteral("Test"), [&] { log.Poke(); });
            queue.Push([&](unsigned generation) {
                log.Add("first started");
                log.Hold([&] { return queue.Cancelled(generation); });
                if (queue.Cancelled(generation)) log.Add("first cancelled");
            });
            queue.Push([&](unsigned) { log.Add("dropped"); });
            ASSERT_TRUE(log.WaitFor(1)) << c.name;
            EXPECT_TRUE(queue.Busy()) << c.name;
            EXPECT_EQ(queue.Waiting(), 1u) << c.name;
            const unsigned before = queue.Generation();
            if (c.end == End::Purge) {
                queue.Purge();
                EXPECT_EQ(queue.Waiting(), 0u) << c.name;
                queue.Push([&](unsigned generation) {
                    EXPECT_FALSE(queue.Cancelled(generation));
                    log.Add("after");
                });
                ASSERT_TRUE(log.WaitFor(3)) << c.name;
            } else {
                queue.Stop();  // returns once the held task has
                EXPECT_EQ(log.Entries().size(), 2u) << c.name;
                queue.Push([&](unsigned) { log.Add("pushed after the stop"); });
                EXPECT_FALSE(queue.Busy()) << c.name;
            }
            EXPECT_NE(queue.Generation(), before) << c.name;
        }
        EXPECT_EQ(log.Entries(), c.ran) << c.name;
    }
}

// The task in progress is held while the queue stops: a joined queue's stop waits for it and
// for the last task; a detached one returns at once, and its thread runs both by itself later,
// after the queue is gone.
TEST(SerialQueueTest, TheLastTaskRunsAfterTheOneInProgressAndOnlyAJoinedStopWaitsForIt) {
    using Ending = SerialQueue::Ending;
    const struct {
        const char* name;
        Ending ending;
        std::vector<std::string> afterStop;  // what ran by the time Stop returned
    } cases[] = {
        {"joined", Ending::Joined, {"held", "released", "last"}},
        {"detached", Ending::Detached, {"held"}},
    };
    for (const auto& c : cases) {
        // Shared: a detached queue's tasks may outlive this scope's other locals.
        auto log = std::make_shared<Log>();
        auto queue = std::make_unique<SerialQueue>(QStringLiteral("Test"), nullptr, c.ending);
        QThread* queueThread = nullptr;
        QThread* lastThread = nullptr;
        queue->Push([log, &queueThread](unsigned) {
            queueThread = QThread::currentThread();
            log->Add("held");
            log->Hold([] { return false; });
            log->Add("released");
        });
        queue->Push([log](unsigned) { log->Add("dropped"); });
        ASSERT_TRUE(log->WaitFor(1)) << c.name;
        std::thread release;
        if (c.ending == Ending::Joined) {
            // Let go a while after the stop has begun to wait.
            release = std::thread([log] {
                std::this_thread::sleep_for(50ms);
                log->Open();
            });
        }
        queue->Stop([log, &lastThread] {
            lastThread = QThread::currentThread();
            log->Add("last");
        });
        EXPECT_EQ(log->Entries(), c.afterStop) << c.name;
        queue.reset();
        if (release.joinable()) release.join();
        log->Open();
        ASSERT_TRUE(log->WaitFor(3)) << c.name;
        EXPECT_EQ(log->Entries(), (std::vector<std::string>{"held", "released", "last"})) << c.name;
        EXPECT_EQ(lastThread, queueThread) << c.name;
        EXPECT_NE(lastThread, QThread::currentThread()) << c.name;
    }
}

TEST(SerialQueueTest, IsIdleOnceTheLastTaskHasReturned) {
    Log log;
    SerialQueue queue(QStringLiteral("Test"));
    EXPECT_FALSE(queue.Busy());
    queue.Push([&](unsigned) {
        log.Add("held");
        log.Hold([] { return false; });
    });
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_TRUE(queue.Busy());
    EXPECT_EQ(queue.Waiting(), 0u);
    log.Open();
    queue.Push([&](unsigned) { log.Add("last"); });
    ASSERT_TRUE(log.WaitFor(2));
    queue.Stop();
    EXPECT_FALSE(queue.Busy());
}

// A system out of threads for this user: the queue takes tasks, runs none, and its stop does
// not wait for a thread that never was.
TEST(SerialQueueTest, WithoutAThreadNothingRunsAndTheStopDoesNotHang) {
    const int code = testsupport::RunInChild(
        [] {
            bool ran = false;
            {
                SerialQueue queue(QStringLiteral("Test"));
                queue.Push([&](unsigned) { ran = true; });
            }
            return ran ? 1 : 0;
        },
        testsupport::ChildOptions{
            .unprivileged = true, .fileSizeLimit = {}, .timeoutSeconds = 10, .processLimit = 0});
    EXPECT_EQ(code, 0) << "-1: the stop waited until the child was killed";
}

TEST(CoalescingQueueTest, TasksPushedWhileOneRunsComeDownToTheLatest) {
    Log log;
    CoalescingQueue queue(QStringLiteral("Test"), 1h);
    queue.Push([&] {
        log.Add("first");
        log.Hold([] { return false; });
    });
    ASSERT_TRUE(log.WaitFor(1));
    for (const char* name : {"second", "third", "fourth"}) {
        queue.Push([&, name] { log.Add(name); });
    }
    log.Open();
    // Without the flush the latest would wait an hour after the first.
    queue.Flush();
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"first", "fourth"}));
}

TEST(CoalescingQueueTest, TheFlushThrowsWhatTheLastTaskThrew) {
    CoalescingQueue queue(QStringLiteral("Test"), 0ms);
    queue.Flush();  // nothing ran yet: nothing to report
    queue.Push([] { throw std::runtime_error("disk full"); });
    try {
        queue.Flush();
        ADD_FAILURE() << "the failure was not reported";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
    queue.Push([] {});
    EXPECT_NO_THROW(queue.Flush());
}

TEST(CoalescingQueueTest, WhatWaitsRunsBeforeTheQueueIsGone) {
    Log log;
    {
        CoalescingQueue queue(QStringLiteral("Test"), 1h);
        queue.Push([&] { log.Add("first"); });
        queue.Flush();
        queue.Push([&] { log.Add("waiting out the spacing"); });
    }
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"first", "waiting out the spacing"}));
}

// A system out of threads for this user: the task runs on the caller's thread at once, and a
// flush neither waits nor loses its failure.
TEST(CoalescingQueueTest, WithoutAThreadTheTaskRunsOnTheCallersThread) {
    const int code = testsupport::RunInChild(
        [] {
            CoalescingQueue queue(QStringLiteral("Test"), 1h);
            QThread* ranOn = nullptr;
            queue.Push([&] { ranOn = QThread::currentThread(); });
            if (ranOn != QThread::currentThread()) return 1;
            queue.Push([] { throw std::runtime_error("disk full"); });
            try {
                queue.Flush();
            } catch (const std::runtime_error&) {
                return 0;
            }
            return 2;
        },
        testsupport::ChildOptions{
            .unprivileged = true, .fileSizeLimit = {}, .timeoutSeconds = 10, .processLimit = 0});
    EXPECT_EQ(code, 0) << "1: it ran elsewhere or not yet; 2: the failure was lost; -1: it hung";
}

}  // namespace
