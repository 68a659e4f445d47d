#include <gtest/gtest.h>

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <future>
#include <memory>

#include "../support/ChildProcess.h"
#include "common/OwnedWorker.h"

namespace {

using common::OwnedWorker;

// Says where it was deleted.
class Worker : public QObject {
public:
    explicit Worker(QThread** deletedOn) : deletedOn_(deletedOn) {}
    ~Worker() override { *deletedOn_ = QThread::currentThread(); }

private:
    QThread** deletedOn_;
};

TEST(OwnedWorkerTest, TheWorkerRunsAndIsDeletedOnItsOwnThreadBeforeItsOwnerIsGone) {
    QThread* deletedOn = nullptr;
    QThread* ranOn = nullptr;
    {
        OwnedWorker<Worker> owner(QStringLiteral("Test"), std::make_unique<Worker>(&deletedOn));
        ASSERT_TRUE(owner.Started());
        std::promise<QThread*> where;
        QMetaObject::invokeMethod(owner.get(), [&] { where.set_value(QThread::currentThread()); });
        ranOn = where.get_future().get();
        EXPECT_EQ(owner->thread(), ranOn);
        EXPECT_EQ(deletedOn, nullptr);
    }
    EXPECT_NE(ranOn, QThread::currentThread());
    EXPECT_EQ(deletedOn, ranOn) << "deleted on the owner's thread, or not before it was gone";
}

// A system out of threads for this user: the worker stays where it was made and goes with its
// owner all the same.
TEST(OwnedWorkerTest, WithoutAThreadTheWorkerStaysAndGoesWithItsOwner) {
    const int code = testsupport::RunInChild(
        [] {
            QThread* deletedOn = nullptr;
            {
                OwnedWorker<Worker> owner(QStringLiteral("Test"),
                                          std::make_unique<Worker>(&deletedOn));
                if (owner.Started()) return 1;
                if (owner->thread() != QThread::currentThread()) return 2;
            }
            return deletedOn == QThread::currentThread() ? 0 : 3;
        },
        testsupport::ChildOptions{
            .unprivileged = true, .fileSizeLimit = {}, .timeoutSeconds = 10, .processLimit = 0});
    EXPECT_EQ(code, 0) << "1: a thread was made after all; 2: moved away; 3: not deleted";
}

}  // namespace
