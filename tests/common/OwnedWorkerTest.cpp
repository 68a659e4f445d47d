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

// Let go while a call of the worker still runs: the owner goes at once, and the worker is
// deleted on its own thread once that call has returned.
TEST(OwnedWorkerTest, LetGoTheWorkerFinishesItsCallAndGoesOnItsOwnThread) {
    auto deletedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    // Says where it was deleted, into a place that outlives the test's frame if need be.
    class Finisher : public QObject {
    public:
        explicit Finisher(std::shared_ptr<std::atomic<QThread*>> deletedOn)
            : deletedOn_(std::move(deletedOn)) {}
        ~Finisher() override { deletedOn_->store(QThread::currentThread()); }

    private:
        std::shared_ptr<std::atomic<QThread*>> deletedOn_;
    };
    std::promise<QThread*> started;
    std::promise<void> release;
    auto owner = std::make_unique<OwnedWorker<Finisher>>(QStringLiteral("Test"),
                                                         std::make_unique<Finisher>(deletedOn));
    ASSERT_TRUE(owner->Started());
    std::shared_future<void> released = release.get_future().share();
    QMetaObject::invokeMethod(owner->get(), [&started, released] {
        started.set_value(QThread::currentThread());
        released.wait();
    });
    QThread* ranOn = started.get_future().get();
    owner->LetFinish();
    EXPECT_EQ(owner->get(), nullptr);
    owner.reset();  // does not wait for the call in progress
    EXPECT_EQ(deletedOn->load(), nullptr);
    release.set_value();
    for (int i = 0; i < 3000 && !deletedOn->load(); ++i) QThread::msleep(10);
    EXPECT_EQ(deletedOn->load(), ranOn);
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
