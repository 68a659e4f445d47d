#pragma once

#include <pthread.h>

#include <QThread>
#include <functional>
#include <memory>
#include <string>
#include <thread>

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

// A started thread with that name that runs work (no event loop). Its owner makes work
// return before it lets the thread go, or the owner waits for as long as work takes.
inline OwnedThread StartOwnedThread(const QString& name, std::function<void()> work) {
    OwnedThread thread(QThread::create(std::move(work)));
    thread->setObjectName(name);
    thread->start();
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

// For work that may never end (a call into a service that hangs) and that nobody may wait
// for: it runs on a thread of its own that is never joined, not even at exit. What the work
// uses it must hold itself (shared ownership), and it must touch nothing with static storage
// that is destroyed at exit. name (at most 15 bytes) shows in debuggers and process lists.
inline void RunDetached(const char* name, std::function<void()> work) {
    std::thread thread([name = std::string(name), work = std::move(work)] {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        work();
    });
    thread.detach();
}

}  // namespace common
