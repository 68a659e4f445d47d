#pragma once

// Waiting in tests that drive a worker thread through the event loop: the loop runs, and the
// test thread sleeps briefly between rounds instead of spinning a core (a spinning waiter on
// a two-core machine starves the very worker it waits for).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace testsupport {

// Runs the event loop until pred holds or ms have passed; false on time-out.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (pred()) return true;
        if (deadline.hasExpired()) return false;
        QThread::msleep(2);
    }
}

// Lets the worker and the event loop run for a while, for steps that expect nothing to happen.
inline void Settle(int ms = 300) {
    WaitFor([] { return false; }, ms);
}

}  // namespace testsupport
