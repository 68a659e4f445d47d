#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <memory>

#include "common/OwnedThread.h"

namespace common {

// The one way this program owns a QObject worker: it is moved to a thread of its own, works
// there through queued calls, and is deleted there once its owner has ended the thread's
// event loop, before the owner's destructor returns. When the system makes no thread, the
// worker stays on the owner's thread (its queued calls run there, if that thread has an event
// loop) and goes with the owner.
template <typename Worker>
class OwnedWorker {
public:
    OwnedWorker(const QString& threadName, std::unique_ptr<Worker> worker)
        : thread_(MakeOwnedThread(threadName)), worker_(std::move(worker)) {
        thread_->start();
        started_ = thread_->isRunning() || thread_->isFinished();
        if (!started_) return;
        worker_->moveToThread(thread_.get());
        // A deletion asked for as the thread ends is carried out on that thread.
        QObject::connect(thread_.get(), &QThread::finished, worker_.get(), &QObject::deleteLater);
    }
    ~OwnedWorker() {
        if (started_) (void)worker_.release();  // the thread deletes it as it ends
        thread_.reset();
    }

    // For work that cannot be interrupted and must not be waited for (a copy of a large file
    // already under way while the window closes): the thread is told to quit, and it and the
    // worker free themselves once the work under way is over; the owner holds nothing from
    // here on and goes at once. What the work uses it must hold itself (shared ownership).
    // Without a thread of its own the worker goes with the owner, as ever.
    void LetFinish() {
        if (!started_ || !thread_) return;
        (void)worker_.release();  // deleted on its thread as that ends
        LetThreadFinish(std::move(thread_));
    }
    OwnedWorker(const OwnedWorker&) = delete;
    OwnedWorker& operator=(const OwnedWorker&) = delete;

    Worker* get() const { return worker_.get(); }
    Worker* operator->() const { return worker_.get(); }
    // Whether the worker has a thread of its own.
    bool Started() const { return started_; }

private:
    OwnedThread thread_;
    std::unique_ptr<Worker> worker_;
    bool started_ = false;
};

}  // namespace common
