#pragma once

// Waiting in a benchmark for what another thread or the event loop brings about.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

namespace benchsupport {

// Until done, or false after timeoutMs. Events are handled meanwhile (a watch runs on this
// thread); what other threads set without an event is looked at again every 5 ms, without
// taking a core from a voice.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

}  // namespace benchsupport
