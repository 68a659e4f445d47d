#include "platform/Wait.h"

#include <QCoreApplication>
#include <QThread>

namespace platform {

namespace {
std::function<void(int)>& WaitOverride() {
    static std::function<void(int)> wait;
    return wait;
}
}  // namespace

void ProcessMessages() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitMs(int ms) {
    if (WaitOverride()) {
        WaitOverride()(ms);
        return;
    }
    QThread::msleep(static_cast<unsigned long>(ms));
}

void SetWaitForTest(std::function<void(int)> wait) {
    WaitOverride() = std::move(wait);
}

}  // namespace platform
