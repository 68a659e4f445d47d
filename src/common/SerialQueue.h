#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/OwnedThread.h"

namespace common {

// Runs tasks one after the other, in the order they were pushed, on a thread of its own.
// A purge drops the tasks that wait and begins a new generation; a task in progress learns
// of it through Cancelled and ends early. Stop purges too and ends the thread once the task
// in progress returns. Every call may come from any thread but the queue's own; none of
// them waits for a task, except Stop (and the destructor) for the one in progress.
//
// A detached queue is for tasks that may never return (a call into a service that hangs):
// its thread is never joined, not even at exit, so Stop and the destructor return at once
// and the thread ends by itself once the task in progress has returned. Its tasks must hold
// what they use themselves (shared ownership), since the queue may be gone when they run,
// and touch nothing with static storage that is destroyed at exit.
class SerialQueue {
public:
    // generation: the one the task was taken in, to give to Cancelled.
    using Task = std::function<void(unsigned generation)>;
    enum class Ending { Joined, Detached };

    // interrupt, if given, is called after every purge and at the stop, on the caller's
    // thread: it wakes a task that waits on something the queue knows nothing of. When the
    // system makes no thread, the queue takes tasks and runs none.
    explicit SerialQueue(const QString& threadName, std::function<void()> interrupt = {},
                         Ending ending = Ending::Joined);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Ignored once stopped.
    void Push(Task task);
    void Purge();
    // last, if given, runs on the queue's thread after the task in progress (a connection
    // closed by the thread that used it); a joined queue waits for it as well.
    void Stop(std::function<void()> last = {});

    unsigned Generation() const { return state_->generation.load(); }
    // Whether a task of that generation is to end: purged since, or stopped.
    bool Cancelled(unsigned generation) const {
        return generation != state_->generation.load() || state_->stopping.load();
    }
    // A task waits or runs.
    bool Busy() const;
    // Tasks that wait behind the one in progress.
    std::size_t Waiting() const;

private:
    // Shared with the thread, which a detached queue leaves behind.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> tasks;
        std::function<void()> last;
        bool busy = false;
        std::atomic<bool> stopping{false};
        std::atomic<unsigned> generation{0};
    };
    static void Run(State& state);

    const std::function<void()> interrupt_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
    OwnedThread thread_;  // none when detached
};

// Runs the latest task pushed, on a thread that exists only while there is one to run: a
// task pushed while another waits takes its place. After a task the next one waits for
// spacing, so that a burst of pushes costs one run, until Flush asks for it at once. When
// the system makes no thread, the task runs on the caller's thread at once instead.
class CoalescingQueue {
public:
    using Task = std::function<void()>;

    CoalescingQueue(const QString& threadName, std::chrono::milliseconds spacing);
    // Runs what waits, without the spacing, and then lets the thread go.
    ~CoalescingQueue();
    CoalescingQueue(const CoalescingQueue&) = delete;
    CoalescingQueue& operator=(const CoalescingQueue&) = delete;

    void Push(Task task);
    // Runs what waits now and waits for it; throws what the last task threw. Called from
    // one thread at a time (the one that pushes).
    void Flush();
    // Whether a task waits to run (not the one running).
    bool Waiting() const;

private:
    void Run();
    // Runs the task that waits on the caller's thread, which holds mutex_.
    void RunPendingLocked();

    const QString threadName_;
    const std::chrono::milliseconds spacing_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Task> pending_;
    std::exception_ptr failure_;                                 // of the last task
    std::optional<std::chrono::steady_clock::time_point> last_;  // when the last task ended
    bool running_ = false;
    bool urgent_ = false;
    bool stopping_ = false;
    OwnedThread thread_;  // touched by the pushing thread only
};

}  // namespace common
