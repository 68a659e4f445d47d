/*
 * Implements both queues: SerialQueue's worker loop takes one task at a time from a deque under a
 * mutex, while Push, Purge and Stop change that shared state under the lock and then notify the
 * condition variable. CoalescingQueue keeps at most one pending task, starts a thread on a push
 * when none is running, and that thread runs pending tasks, spacing them apart, until none is
 * left. Flush and the destructor cut the spacing short through urgent_ and stopping_.
 */
#include "common/SerialQueue.h"

#include <system_error>
#include <utility>

namespace common {

namespace {

// Catches whatever the task throws, so a failing task cannot end the worker thread; a task that
// returns normally gives a null pointer.
std::exception_ptr Ran(const CoalescingQueue::Task& task) {
    try {
        task();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace

SerialQueue::SerialQueue(const QString& threadName, std::function<void()> interrupt, Ending ending)
    : interrupt_(std::move(interrupt)) {
    // The lambda holds its own shared_ptr to the state, so the state outlives the queue for as
    // long as a detached thread still runs.
    const auto work = [state = state_] { Run(*state); };
    if (ending == Ending::Joined) {
        thread_ = StartOwnedThread(threadName, work);
        return;
    }
    try {
        RunDetached(threadName.toUtf8().constData(), work);
    } catch (const std::system_error&) {
        // No thread to be had: the tasks wait for ever, as on a queue whose thread is stuck.
    }
}

SerialQueue::~SerialQueue() {
    Stop();
}

void SerialQueue::Push(Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_all();
}

void SerialQueue::Purge() {
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.clear();
        // Bumping the generation makes Cancelled true for the task in progress, which still holds
        // the old value.
        ++state_->generation;
    }
    state_->wake.notify_all();
    if (interrupt_) interrupt_();
}

void SerialQueue::Stop(std::function<void()> last) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->stopping = true;
        state_->tasks.clear();
        state_->last = std::move(last);
        ++state_->generation;
    }
    state_->wake.notify_all();
    if (interrupt_) interrupt_();
    thread_.reset();
}

bool SerialQueue::Busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->busy || !state_->tasks.empty();
}

std::size_t SerialQueue::Waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->tasks.size();
}

void SerialQueue::Run(State& state) {
    for (;;) {
        Task task;
        unsigned generation = 0;
        {
            std::unique_lock lock(state.mutex);
            state.busy = false;
            // The predicate is rechecked after every wake, so a spurious wake-up never pops from
            // an empty deque; stopping ends the loop even if tasks remain.
            state.wake.wait(lock, [&] { return state.stopping || !state.tasks.empty(); });
            if (state.stopping) break;
            task = std::move(state.tasks.front());
            state.tasks.pop_front();
            // The generation is read under the same lock that takes the task, so any Purge after
            // this point marks the task as cancelled.
            generation = state.generation.load();
            state.busy = true;
        }
        // The task runs without the lock, so Push, Purge and Busy never wait for it.
        task(generation);
    }
    std::function<void()> last;
    {
        std::lock_guard lock(state.mutex);
        last = std::move(state.last);
    }
    // last runs on the queue's own thread after the loop, outside the lock.
    if (last) last();
}

CoalescingQueue::CoalescingQueue(const QString& threadName, std::chrono::milliseconds spacing)
    : threadName_(threadName), spacing_(spacing) {}

CoalescingQueue::~CoalescingQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.reset();  // after the last run
}

void CoalescingQueue::Push(Task task) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(task);
        if (!running_) {
            // running_ is false here, so any earlier thread has already left Run and set it under
            // this mutex.
            thread_.reset();  // one that has ended
            running_ = true;
            thread_ = StartOwnedThread(threadName_, [this] { Run(); });
            // Neither running nor finished: the system would not make a thread (out of
            // processes or memory). The task runs here and now instead, or a flush would
            // wait for a thread that never comes.
            if (!thread_->isRunning() && !thread_->isFinished()) {
                thread_.reset();
                running_ = false;
                RunPendingLocked();
            }
        }
    }
    changed_.notify_all();
}

void CoalescingQueue::Flush() {
    {
        std::unique_lock lock(mutex_);
        urgent_ = true;
        changed_.notify_all();
        // running_ turns false only once Run finds pending_ empty, so this covers a task pushed
        // during the wait as well.
        changed_.wait(lock, [&] { return !running_; });
        urgent_ = false;
    }
    thread_.reset();
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
}

bool CoalescingQueue::Waiting() const {
    std::lock_guard lock(mutex_);
    return pending_.has_value();
}

void CoalescingQueue::RunPendingLocked() {
    // Unlike Run, this path keeps mutex_ held while the task runs.
    const Task task = std::move(*pending_);
    pending_.reset();
    failure_ = Ran(task);
    last_ = std::chrono::steady_clock::now();
}

void CoalescingQueue::Run() {
    std::unique_lock lock(mutex_);
    while (pending_) {
        // A run soon after the last one waits for more pushes to come with it.
        const auto due = last_ ? *last_ + spacing_ : std::chrono::steady_clock::now();
        // Pushes during this wait replace pending_, so only the latest task runs.
        changed_.wait_until(lock, due, [&] { return stopping_ || urgent_; });
        const Task task = std::move(*pending_);
        pending_.reset();
        lock.unlock();
        std::exception_ptr failure = Ran(task);
        lock.lock();
        last_ = std::chrono::steady_clock::now();
        // Each run overwrites failure_, so Flush reports only the last task's exception.
        failure_ = std::move(failure);
    }
    // This is set under the lock after pending_ was seen empty, so a later Push starts a new
    // thread.
    running_ = false;
    changed_.notify_all();
}

}  // namespace common
