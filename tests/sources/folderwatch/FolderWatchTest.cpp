#include "sources/folderwatch/FolderWatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using folderwatch::FolderWatchStart;
using folderwatch::FolderWatchStop;
using folderwatch::TFolderWatch;

struct Report {
    QString file;  // file name only
    qint64 old;
};

bool operator==(const Report& a, const Report& b) {
    return a.file == b.file && a.old == b.old;
}

void PrintTo(const Report& r, std::ostream* os) {
    *os << "{" << r.file.toStdString() << ", " << r.old << "}";
}

// Opens, appends and closes, as the viewers write their logs.
void Append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Runs the event loop until pred holds or the time is up; false on time-out.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Lets the worker and the event loop run for a while, for tests that expect nothing.
void Settle(int ms = 300) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class FolderWatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    void TearDown() override { FolderWatchStop(watch_); }

    QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // Starts a watch that records every report and takes the measured size.
    void StartRecording(const QString& filter) {
        FolderWatchStart(
            watch_, dir_.path(), filter,
            [this](TFolderWatch*, const QString& file, qint64 old) -> std::optional<qint64> {
                reports_.push_back({QFileInfo(file).fileName(), old});
                return std::nullopt;
            },
            [this] { ++terminated_; });
    }

    QTemporaryDir dir_;
    std::unique_ptr<TFolderWatch> watch_;
    std::vector<Report> reports_;
    int terminated_ = 0;
};

TEST_F(FolderWatchTest, ReportsGrowthAfterTheStartOnly) {
    Append(Path("chat.txt"), "old text\n");  // 9 bytes
    Append(Path("other.log"), "x");
    StartRecording(QStringLiteral("*.txt"));
    ASSERT_TRUE(watch_->NotificationValid());
    Settle(100);
    EXPECT_TRUE(reports_.empty());

    Append(Path("chat.txt"), "new\n");
    ASSERT_TRUE(WaitFor([&] { return reports_.size() == 1; }));
    EXPECT_EQ(reports_.back(), (Report{QStringLiteral("chat.txt"), 9}));

    // A new file is read from its start; an empty one is reported too.
    Append(Path("new.txt"), "");
    ASSERT_TRUE(WaitFor([&] { return reports_.size() == 2; }));
    EXPECT_EQ(reports_.back(), (Report{QStringLiteral("new.txt"), 0}));
    Append(Path("new.txt"), "hi");
    ASSERT_TRUE(WaitFor([&] { return reports_.size() == 3; }));
    EXPECT_EQ(reports_.back(), (Report{QStringLiteral("new.txt"), 0}));

    // Files the mask leaves out, or in a subfolder, are never reported.
    Append(Path("other.log"), "y");
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("sub")));
    Append(Path("sub/inner.txt"), "z");
    Settle();
    EXPECT_EQ(reports_.size(), 3u);
}

TEST_F(FolderWatchTest, ShrinkingIsNeverReportedAndSizesNeverLowered) {
    Append(Path("chat.txt"), "0123456789");
    StartRecording(QStringLiteral("chat.txt"));
    ASSERT_TRUE(QFile::resize(Path("chat.txt"), 2));
    Settle();
    EXPECT_TRUE(reports_.empty());
    Append(Path("chat.txt"), "abcdef");  // 8 bytes: still below the 10 recorded
    Settle();
    EXPECT_TRUE(reports_.empty());
    Append(Path("chat.txt"), "ghi");  // 11 bytes
    ASSERT_TRUE(WaitFor([&] { return !reports_.empty(); }));
    EXPECT_EQ(reports_, (std::vector<Report>{{QStringLiteral("chat.txt"), 10}}));

    // Deleted while watched: it keeps its entry and its last size.
    ASSERT_TRUE(QFile::remove(Path("chat.txt")));
    Settle();
    Append(Path("chat.txt"), "0123456789abc");  // 13 bytes, beyond the 11 recorded
    ASSERT_TRUE(WaitFor([&] { return reports_.size() == 2; }));
    EXPECT_EQ(reports_.back(), (Report{QStringLiteral("chat.txt"), 11}));
    EXPECT_EQ(watch_->FileNames().size(), 1);
}

TEST_F(FolderWatchTest, TwoFilesGrowingBeforeOneCheck) {
    Append(Path("a.txt"), "a");
    Append(Path("b.txt"), "bb");
    StartRecording(QStringLiteral("*.txt"));
    // The UI thread is busy while both grow, so one check finds both.
    Append(Path("a.txt"), "1");
    Append(Path("b.txt"), "2");
    QThread::msleep(200);
    ASSERT_TRUE(WaitFor([&] { return reports_.size() == 2; }));
    std::map<QString, qint64> olds;
    for (const Report& r : reports_) olds[r.file] = r.old;
    EXPECT_EQ(olds[QStringLiteral("a.txt")], 1);
    EXPECT_EQ(olds[QStringLiteral("b.txt")], 2);
    Settle();
    EXPECT_EQ(reports_.size(), 2u);
}

// A second writer appends while the handler reads each report from its old size to the end
// and says where it stopped: every byte is read exactly once, however the checks fall.
TEST_F(FolderWatchTest, SecondWriterEveryByteReadOnce) {
    const QString path = Path("chat.txt");
    Append(path, "before the start\n");
    QByteArray read;
    FolderWatchStart(
        watch_, dir_.path(), QStringLiteral("chat.txt"),
        [&](TFolderWatch*, const QString& file, qint64 old) -> std::optional<qint64> {
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly) || !f.seek(old)) return std::nullopt;
            const QByteArray bytes = f.readAll();
            read += bytes;
            return old + bytes.size();
        },
        [] {});
    QByteArray written;
    for (int i = 0; i < 200; ++i) {
        written +=
            "[2015/06/01 12:34]  Anna Example (anna.example): line " + QByteArray::number(i) + "\n";
    }
    std::thread writer([&] {
        for (qsizetype at = 0; at < written.size();) {
            const qsizetype n = std::min<qsizetype>(37, written.size() - at);
            QFile file(path);
            if (!file.open(QIODevice::Append)) return;
            file.write(written.constData() + at, n);
            file.close();
            at += n;
            if (at % 5 == 0) QThread::usleep(200);
        }
    });
    const bool done = WaitFor([&] { return read.size() >= written.size(); }, 10000);
    writer.join();
    ASSERT_TRUE(done) << read.size() << " of " << written.size();
    Settle(200);
    EXPECT_EQ(read, written);
}

TEST_F(FolderWatchTest, HandlerOffsetAndFailures) {
    const QString path = Path("chat.txt");
    std::vector<qint64> olds;
    int calls = 0;
    FolderWatchStart(
        watch_, dir_.path(), QStringLiteral("*.txt"),
        [&](TFolderWatch*, const QString&, qint64 old) -> std::optional<qint64> {
            olds.push_back(old);
            switch (calls++) {
                case 0:
                    return old + 3;  // stopped short: the rest is read with the next change
                case 1:
                    throw std::runtime_error("cannot open");  // skipped, the watch goes on
                default:
                    return std::nullopt;
            }
        },
        [] {});
    Append(path, "12345");
    ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
    EXPECT_EQ(watch_->FileSizes().front(), 3);
    Append(path, "6");
    ASSERT_TRUE(WaitFor([&] { return calls == 2; }));
    Append(path, "7");
    ASSERT_TRUE(WaitFor([&] { return calls == 3; }));
    EXPECT_EQ(olds, (std::vector<qint64>{0, 3, 6}));
}

// The UI thread asks to stop while the worker waits for a check it handed over: the stop
// neither deadlocks nor drops the check; the check runs whole before the stop returns.
TEST_F(FolderWatchTest, StopWhileACheckIsPending) {
    StartRecording(QStringLiteral("*.txt"));
    Append(Path("a.txt"), "x");
    Append(Path("b.txt"), "y");
    QThread::msleep(300);  // no event processing: the hand-over waits in the queue
    EXPECT_TRUE(reports_.empty());
    QElapsedTimer timer;
    timer.start();
    FolderWatchStop(watch_);
    EXPECT_LT(timer.elapsed(), 2000);  // only a deadlock fails here
    EXPECT_EQ(reports_.size(), 2u);
    EXPECT_EQ(terminated_, 1);
    EXPECT_FALSE(watch_);

    Append(Path("a.txt"), "more");
    Settle();
    EXPECT_EQ(reports_.size(), 2u);
    EXPECT_EQ(terminated_, 1);
}

// Stopping from inside the handler (a nested event loop of a speech hand-over can run the
// Stop click): the running check still reports its other files, and the watch goes later.
TEST_F(FolderWatchTest, StopFromInsideTheHandler) {
    std::vector<QString> files;
    QPointer<TFolderWatch> alive;
    FolderWatchStart(
        watch_, dir_.path(), QStringLiteral("*.txt"),
        [&](TFolderWatch*, const QString& file, qint64) -> std::optional<qint64> {
            files.push_back(QFileInfo(file).fileName());
            FolderWatchStop(watch_);
            return std::nullopt;
        },
        [] {});
    alive = watch_.get();
    Append(Path("a.txt"), "x");
    Append(Path("b.txt"), "y");
    QThread::msleep(200);
    ASSERT_TRUE(WaitFor([&] { return alive.isNull(); }));
    EXPECT_FALSE(watch_);
    EXPECT_EQ(files.size(), 2u);
    Append(Path("a.txt"), "more");
    Settle();
    EXPECT_EQ(files.size(), 2u);
}

TEST_F(FolderWatchTest, FolderMissingOrGone) {
    // A folder that does not exist: nothing reported, no error, the thread ends at once.
    FolderWatchStart(
        watch_, dir_.filePath(QStringLiteral("missing")), QStringLiteral("*.txt"),
        [&](TFolderWatch*, const QString&, qint64) -> std::optional<qint64> {
            ADD_FAILURE() << "reported a change";
            return std::nullopt;
        },
        [this] { ++terminated_; });
    EXPECT_FALSE(watch_->NotificationValid());
    EXPECT_TRUE(watch_->FileNames().isEmpty());
    ASSERT_TRUE(WaitFor([&] { return terminated_ == 1; }));
    FolderWatchStop(watch_);
    EXPECT_EQ(terminated_, 1);

    // A watched folder that is deleted ends the worker; stopping afterwards is harmless.
    QDir sub(dir_.filePath(QStringLiteral("sub")));
    ASSERT_TRUE(sub.mkpath(QStringLiteral(".")));
    Append(sub.filePath(QStringLiteral("chat.txt")), "x");
    terminated_ = 0;
    FolderWatchStart(
        watch_, sub.path(), QStringLiteral("chat.txt"),
        [&](TFolderWatch*, const QString&, qint64) -> std::optional<qint64> {
            return std::nullopt;
        },
        [this] { ++terminated_; });
    ASSERT_TRUE(watch_->NotificationValid());
    ASSERT_TRUE(sub.removeRecursively());
    ASSERT_TRUE(WaitFor([&] { return terminated_ == 1; }));
    FolderWatchStop(watch_);
    EXPECT_EQ(terminated_, 1);
}

TEST(FolderWatchStatic, FileSizeOf) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("f.txt"));
    Append(file, "12345");
    const QString fifo = dir.filePath(QStringLiteral("pipe.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        const char* name;
        QString path;
        qint64 size;
    } cases[] = {
        {"file", file, 5},
        {"missing", dir.filePath(QStringLiteral("none")), -1},
        {"folder", dir.path(), -1},
        {"pipe, which must not block", fifo, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(TFolderWatch::FileSizeOf(c.path), c.size) << c.name;
}

TEST(FolderWatchStatic, MaskMatches) {
    struct Case {
        const char* mask;
        const char* name;
        bool matches;
    } cases[] = {
        {"chat.txt", "chat.txt", true},         {"chat.txt", "CHAT.TXT", true},
        {"chat.txt", "chat.txt.bak", false},    {"chat.txt", "xchat.txt", false},
        {"*.txt", "chat-2015-06-01.txt", true}, {"*.txt", ".txt", true},
        {"*.txt", "chat.log", false},           {"*.txt", "a.txt.gz", false},
        {"log[1].txt", "log[1].txt", true},     {"log[1].txt", "log1.txt", false},
        {"a+b (1).txt", "a+b (1).txt", true},   {"c?at.txt", "chat.txt", true},
        {"c?at.txt", "cat.txt", false},         {"*", "anything", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            TFolderWatch::MaskMatches(QString::fromLatin1(c.mask), QString::fromLatin1(c.name)),
            c.matches)
            << c.mask << " " << c.name;
    }
}

}  // namespace
