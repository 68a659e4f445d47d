/*
 * Runs pending events and sleeps; a wait hook in the environment object replaces the real sleep.
 */
#include "platform/Wait.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/Environment.h"

namespace platform {

void ProcessMessages() {
    // Without an application object nothing runs.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitMs(int ms) {
    if (const auto env = CurrentEnvironment(); env->Wait) {
        env->Wait(ms);
        return;
    }
    QThread::msleep(static_cast<unsigned long>(ms));
}

}  // namespace platform
