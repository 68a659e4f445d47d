#pragma once

#include <QThread>
#include <memory>

namespace common {

// Ends a QThread when its owner goes: asks its event loop to quit and waits for it.
struct ThreadStopper {
    void operator()(QThread* thread) const {
        thread->quit();
        thread->wait();
        delete thread;
    }
};

// The one way this program owns a worker thread: an object moved to a QThread held here.
using OwnedThread = std::unique_ptr<QThread, ThreadStopper>;

// A new thread with that name, not started yet.
inline OwnedThread MakeOwnedThread(const QString& name) {
    OwnedThread thread(new QThread);
    thread->setObjectName(name);
    return thread;
}

// For work that cannot be interrupted and must not be waited for (a copy of a large file
// already under way while the window closes): the thread is told to quit and frees itself
// once that work is over. What the work uses it must hold itself (shared ownership), since
// the owner is gone by then.
inline void LetThreadFinish(OwnedThread thread) {
    QThread* running = thread.release();
    QObject::connect(running, &QThread::finished, running, &QObject::deleteLater);
    running->quit();
}

}  // namespace common
