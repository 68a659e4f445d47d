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
#include <algorithm>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "EventWait.h"

namespace {

using sources::folderwatch::FolderWatchStart;
using sources::folderwatch::FolderWatchStop;
using sources::folderwatch::TFolderWatch;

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

using sources::folderwatch::FolderWatchOptions;
using testsupport::Settle;
using testsupport::WaitFor;

// A hold no test waits out: a held rest goes over whole only when a test flushes it or stops.
const FolderWatchOptions kLongHold{.HoldMs = 600000};

// Writes a file anew (truncating it), as a log cleared and written again.
void Rewrite(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What a report hands over: the bytes from old to the end of its window, read through the
// watch's descriptor, as a reader does.
QByteArray WindowBytes(TFolderWatch* sender, qint64 old) {
    const sources::folderwatch::ReportWindow& window = sender->Window();
    QByteArray bytes;
    const qint64 from = std::max<qint64>(old, 0);
    if (window.Fd < 0 || window.End <= from) return bytes;
    bytes.resize(window.End - from);
    const ssize_t n = ::pread(window.Fd, bytes.data(), static_cast<size_t>(bytes.size()), from);
    bytes.resize(n < 0 ? 0 : n);
    return bytes;
}

// The descriptors this process has open.
int OpenDescriptors() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                                .size());
}

class FolderWatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    void TearDown() override { FolderWatchStop(watch_); }

public:
    QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    QString Folder() const { return dir_.path(); }
    const TFolderWatch* Watch() const { return watch_.get(); }

protected:
    // Starts a watch that records every report, and the bytes each file handed over, and
    // takes the measured size.
    void StartRecording(const QString& filter, const FolderWatchOptions& options = {}) {
        FolderWatchStart(
            watch_, dir_.path(), filter,
            [this](TFolderWatch* sender, const QString& file, qint64 old) -> std::optional<qint64> {
                reports_.push_back({QFileInfo(file).fileName(), old});
                read_[QFileInfo(file).fileName()] += WindowBytes(sender, old);
                return std::nullopt;
            },
            [this] { ++terminated_; }, options);
    }

    struct Case {
        const char* name;
        const char* mask;
        std::function<void(FolderWatchTest&)> action;
        std::vector<Report> reports;
        std::map<QString, QByteArray> read = {};  // when given: the bytes handed over, per file
    };
    // For each case: chat.txt holds "0123456789\n" from before the start; the action runs while
    // the event loop waits, so the check sees only its end result, as a check that comes late
    // does (unless the action waits for one itself). The reports are compared per file, in
    // the order they came.
    void ExpectReports(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            for (const QString& name : QDir(dir_.path()).entryList(QDir::Files)) {
                ASSERT_TRUE(QFile::remove(dir_.filePath(name)));
            }
            Append(Path("chat.txt"), "0123456789\n");  // 11 bytes from before the start
            reports_.clear();
            read_.clear();
            StartRecording(QString::fromLatin1(c.mask));
            c.action(*this);
            ASSERT_TRUE(WaitFor([&] { return reports_.size() >= c.reports.size(); }));
            Settle(200);
            std::vector<Report> sorted = reports_;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const Report& a, const Report& b) { return a.file < b.file; });
            EXPECT_EQ(sorted, c.reports);
            if (!c.read.empty()) {
                EXPECT_EQ(read_, c.read);
            }
            FolderWatchStop(watch_);
        }
    }

    QTemporaryDir dir_;
    std::unique_ptr<TFolderWatch> watch_;
    std::vector<Report> reports_;
    std::map<QString, QByteArray> read_;
    int terminated_ = 0;
};

void RenameOver(const QString& from, const QString& to) {
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
}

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

// A log cleared, rewritten, deleted and made anew, rotated or replaced is a new log: it is
// read from its start, once. Each action runs while the event loop waits, so the check sees
// only its end result, as a check that comes late does.
TEST_F(FolderWatchTest, ReplacedLogsAreReadFromTheirStartOnce) {
    const auto path = [](FolderWatchTest& t, const char* name) { return t.Path(name); };
    ExpectReports({
        {"cleared, then written on",
         "chat.txt",
         [&](FolderWatchTest& t) {
             Rewrite(path(t, "chat.txt"), "");
             Append(path(t, "chat.txt"), "new\n");
         },
         {{QStringLiteral("chat.txt"), 0}}},
        {"cleared and written past the old size",
         "chat.txt",
         [&](FolderWatchTest& t) { Rewrite(path(t, "chat.txt"), "a whole new log\n"); },
         {{QStringLiteral("chat.txt"), 0}}},
        {"deleted and made anew",
         "chat.txt",
         [&](FolderWatchTest& t) {
             ASSERT_TRUE(QFile::remove(path(t, "chat.txt")));
             Append(path(t, "chat.txt"), "0123456789 and more\n");
         },
         {{QStringLiteral("chat.txt"), 0}}},
        {"renamed away and a new one started",
         "chat.txt",
         [&](FolderWatchTest& t) {
             ASSERT_TRUE(QFile::rename(path(t, "chat.txt"), path(t, "chat.old")));
             Append(path(t, "chat.txt"), "x\n");
         },
         {{QStringLiteral("chat.txt"), 0}}},
        {"replaced by a rename over it",
         "chat.txt",
         [&](FolderWatchTest& t) {
             Append(path(t, "chat.tmp"), "9876543210 and more\n");
             ASSERT_TRUE(::rename(QFile::encodeName(path(t, "chat.tmp")).constData(),
                                  QFile::encodeName(path(t, "chat.txt")).constData()) == 0);
         },
         {{QStringLiteral("chat.txt"), 0}}},
        {"rotated within the folder: the old log keeps its place",
         "*.txt",
         [&](FolderWatchTest& t) {
             ASSERT_TRUE(QFile::rename(path(t, "chat.txt"), path(t, "chat-1.txt")));
             Append(path(t, "chat-1.txt"), "late\n");
             Append(path(t, "chat.txt"), "y\n");
         },
         {{QStringLiteral("chat-1.txt"), 11}, {QStringLiteral("chat.txt"), 0}}},
        {"grown as before",
         "chat.txt",
         [&](FolderWatchTest& t) { Append(path(t, "chat.txt"), "z"); },
         {{QStringLiteral("chat.txt"), 11}}},
    });
}

// A log saved again whole (through a temporary file renamed over it, or truncated and
// written again) keeps the bytes read so far where they were: it is the same log and goes on
// from where it was read, however often it is saved and whether or not a check catches it
// half written. A file that only starts as the old one did is a new log.
TEST_F(FolderWatchTest, LogsSavedWholeGoOnFromTheirOffset) {
    const auto path = [](FolderWatchTest& t, const char* name) { return t.Path(name); };
    // Waits until a check has measured chat.txt at this size.
    const auto checked = [](FolderWatchTest& t, qint64 size) {
        ASSERT_TRUE(WaitFor([&] {
            const sources::folderwatch::WatchedFile* file = t.Watch()->FileOf(t.Path("chat.txt"));
            return file && file->Measured == size;
        }));
    };
    const QString chat = QStringLiteral("chat.txt");
    ExpectReports({
        {"saved through a temporary file renamed over it",
         "chat.txt",
         [&](FolderWatchTest& t) {
             Append(path(t, "chat.tmp"), "0123456789\nnew\n");
             RenameOver(path(t, "chat.tmp"), path(t, "chat.txt"));
         },
         {{chat, 11}},
         {{chat, "new\n"}}},
        {"saved that way three times, each checked",
         "chat.txt",
         [&](FolderWatchTest& t) {
             QByteArray log = "0123456789\n";
             for (int i = 0; i < 3; ++i) {
                 log += "new" + QByteArray::number(i) + "\n";
                 Append(path(t, "chat.tmp"), log);
                 RenameOver(path(t, "chat.tmp"), path(t, "chat.txt"));
                 checked(t, log.size());
             }
         },
         {{chat, 11}, {chat, 16}, {chat, 21}},
         {{chat, "new0\nnew1\nnew2\n"}}},
        {"truncated and written again whole with a new line",
         "chat.txt",
         [&](FolderWatchTest& t) { Rewrite(path(t, "chat.txt"), "0123456789\nnew\n"); },
         {{chat, 11}},
         {{chat, "new\n"}}},
        {"truncated, checked, then written again whole",
         "chat.txt",
         [&](FolderWatchTest& t) {
             Rewrite(path(t, "chat.txt"), "");
             checked(t, 0);
             Rewrite(path(t, "chat.txt"), "0123456789\nnew\n");
         },
         {{chat, 11}},
         {{chat, "new\n"}}},
        {"caught half written again, checked, then finished",
         "chat.txt",
         [&](FolderWatchTest& t) {
             Rewrite(path(t, "chat.txt"), "01234");
             checked(t, 5);
             Append(path(t, "chat.txt"), "56789\nnew\n");
         },
         {{chat, 11}},
         {{chat, "new\n"}}},
        {"cleared, checked, then a new log that starts as the old one did",
         "chat.txt",
         [&](FolderWatchTest& t) {
             Rewrite(path(t, "chat.txt"), "01234");
             checked(t, 5);
             Append(path(t, "chat.txt"), "x\n");
         },
         {{chat, 0}},
         {{chat, "01234x\n"}}},
        {"a new log as long as the old one, with other bytes before the old offset",
         "chat.txt",
         [&](FolderWatchTest& t) {
             Append(path(t, "chat.tmp"), "0123456780\nnew\n");
             RenameOver(path(t, "chat.tmp"), path(t, "chat.txt"));
         },
         {{chat, 0}},
         {{chat, "0123456780\nnew\n"}}},
    });
}

// A log rotated between two checks (a line appended, the log renamed away or deleted, a new
// log started, all before the watch looks): the old log is read to its end first, then the
// new one from its start, as tail -F does.
TEST_F(FolderWatchTest, RotationBetweenTwoChecksReadsTheOldLogFirst) {
    const auto path = [](FolderWatchTest& t, const char* name) { return t.Path(name); };
    const QString chat = QStringLiteral("chat.txt");
    ExpectReports({
        {"renamed to a name the mask leaves out",
         "chat.txt",
         [&](FolderWatchTest& t) {
             Append(path(t, "chat.txt"), "late\nunfinished");
             RenameOver(path(t, "chat.txt"), path(t, "chat.txt.1"));
             Append(path(t, "chat.txt"), "new\n");
         },
         {{chat, 11}, {chat, 0}},
         {{chat, "late\nunfinishednew\n"}}},
        {"renamed out of the folder",
         "chat.txt",
         [&](FolderWatchTest& t) {
             Append(path(t, "chat.txt"), "late\n");
             RenameOver(path(t, "chat.txt"), t.Folder() + QStringLiteral("/../") +
                                                 QFileInfo(t.Folder()).fileName() +
                                                 QStringLiteral("-rotated"));
             Append(path(t, "chat.txt"), "new\n");
         },
         {{chat, 11}, {chat, 0}},
         {{chat, "late\nnew\n"}}},
        {"saved whole through a rename, then rotated, all between two checks",
         "chat.txt",
         [&](FolderWatchTest& t) {
             Append(path(t, "chat.tmp"), "0123456789\nsaved\n");
             RenameOver(path(t, "chat.tmp"), path(t, "chat.txt"));
             Append(path(t, "chat.txt"), "late\n");
             RenameOver(path(t, "chat.txt"), path(t, "chat.txt.1"));
             Append(path(t, "chat.txt"), "new\n");
         },
         {{chat, 11}, {chat, 0}},
         {{chat, "saved\nlate\nnew\n"}}},
        {"saved whole, caught being written again, then rotated",
         "chat.txt",
         [&](FolderWatchTest& t) {
             Append(path(t, "chat.tmp"), "0123456789\nsaved\n");
             RenameOver(path(t, "chat.tmp"), path(t, "chat.txt"));
             Rewrite(path(t, "chat.txt"), "");
             ASSERT_TRUE(WaitFor([&] {
                 const sources::folderwatch::WatchedFile* file =
                     t.Watch()->FileOf(t.Path("chat.txt"));
                 return file && file->RewrittenSinceMs >= 0;
             }));
             Rewrite(path(t, "chat.txt"), "0123456789\nsaved\nlate\n");
             RenameOver(path(t, "chat.txt"), path(t, "chat.txt.1"));
             Append(path(t, "chat.txt"), "new\n");
         },
         {{chat, 11}, {chat, 0}},
         {{chat, "saved\nlate\nnew\n"}}},
        {"renamed away and deleted",
         "chat.txt",
         [&](FolderWatchTest& t) {
             Append(path(t, "chat.txt"), "late\n");
             RenameOver(path(t, "chat.txt"), path(t, "chat.txt.1"));
             ASSERT_TRUE(QFile::remove(path(t, "chat.txt.1")));
             Append(path(t, "chat.txt"), "new\n");
         },
         {{chat, 11}, {chat, 0}},
         {{chat, "late\nnew\n"}}},
    });
    QFile::remove(dir_.path() + QStringLiteral("-rotated"));
}

// A log written again in place to the same size (a file that holds only the latest message,
// a line overwritten): no size tells of it, but the bytes before the offset do, whenever the
// notification names the file. New bytes there make it a new log, read from its start; the
// same bytes written again read nothing.
TEST_F(FolderWatchTest, RewrittenInPlaceToTheSameSize) {
    const auto path = [](FolderWatchTest& t, const char* name) { return t.Path(name); };
    // Writes over the file's first bytes without truncating it.
    const auto overwrite = [](const QString& file, const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    const QString chat = QStringLiteral("chat.txt");
    ExpectReports({
        {"overwritten in place",
         "chat.txt",
         [&](FolderWatchTest& t) { overwrite(path(t, "chat.txt"), "abcdefghij\n"); },
         {{chat, 0}},
         {{chat, "abcdefghij\n"}}},
        {"only the last line overwritten",
         "chat.txt",
         [&](FolderWatchTest& t) { overwrite(path(t, "chat.txt"), "012345678X\n"); },
         {{chat, 0}},
         {{chat, "012345678X\n"}}},
        {"truncated and written again to the same size",
         "chat.txt",
         [&](FolderWatchTest& t) { Rewrite(path(t, "chat.txt"), "latest: ok\n"); },
         {{chat, 0}},
         {{chat, "latest: ok\n"}}},
        {"the latest message, written again three times",
         "chat.txt",
         [&](FolderWatchTest& t) {
             size_t heard = 0;
             for (const char* latest : {"latest: ok\n", "latest: no\n", "latest: hi\n"}) {
                 Rewrite(path(t, "chat.txt"), latest);
                 ASSERT_TRUE(WaitFor([&] { return reports_.size() > heard; })) << latest;
                 heard = reports_.size();
             }
         },
         {{chat, 0}, {chat, 0}, {chat, 0}},
         {{chat, "latest: ok\nlatest: no\nlatest: hi\n"}}},
        {"the same bytes written again",
         "chat.txt",
         [&](FolderWatchTest& t) { overwrite(path(t, "chat.txt"), "0123456789\n"); },
         {}},
    });
}

// A log renamed or deleted away: what it holds (an unfinished last line too) is read to its
// end before anything of a new log, at once when no new log follows, and at Stop when no
// check came before it. The reader holds an unfinished line unless it is asked to read the
// file as it stands.
TEST_F(FolderWatchTest, LogsRenamedOrDeletedAwayAreReadToTheirEnd) {
    const QString log = Path("chat.txt");
    const QString rotated = Path("chat.txt.1");
    QByteArray read;
    const auto moveAway = [&] { RenameOver(log, rotated); };
    const auto readIs = [&](const QByteArray& expected) {
        return WaitFor([&] { return read == expected; });
    };
    struct Case {
        const char* name;
        std::function<void()> action;
        QByteArray read;  // everything read, in order, once the action is over
    };
    const Case cases[] = {
        {"rotated to a new log that is still empty (logrotate's create)",
         [&] {
             moveAway();
             Append(log, "");
             ASSERT_TRUE(readIs("one\nhalf")) << read.constData();
             Append(log, "next\n");
             ASSERT_TRUE(readIs("one\nhalfnext\n")) << read.constData();
         },
         "one\nhalfnext\n"},
        {"rotated to a new log that starts as the old one did",
         [&] {
             moveAway();
             Append(log, "o");
             ASSERT_TRUE(readIs("one\nhalf")) << read.constData();
             Append(log, "ther\n");
             ASSERT_TRUE(readIs("one\nhalfother\n")) << read.constData();
         },
         "one\nhalfother\n"},
        {"renamed away, a new log only later",
         [&] {
             moveAway();
             ASSERT_TRUE(readIs("one\nhalf")) << read.constData();
             Append(log, "next\n");
         },
         "one\nhalfnext\n"},
        {"a line appended, then deleted",
         [&] {
             Append(log, " done\nlast\n");
             ASSERT_TRUE(QFile::remove(log));
         },
         "one\nhalf done\nlast\n"},
        {"a line appended, renamed away, then stopped before any check",
         [&] {
             Append(log, " done\n");
             moveAway();
             FolderWatchStop(watch_);
         },
         "one\nhalf done\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(log);
        QFile::remove(rotated);
        read.clear();
        Append(log, "");
        FolderWatchStart(
            watch_, dir_.path(), QStringLiteral("chat.txt"),
            [&](TFolderWatch* sender, const QString&, qint64 old) -> std::optional<qint64> {
                const QByteArray bytes = WindowBytes(sender, old);
                const qsizetype taken =
                    sender->ReadingWhole() ? bytes.size() : bytes.lastIndexOf('\n') + 1;
                read += bytes.left(taken);
                return old + taken;
            },
            [] {}, kLongHold);
        Append(log, "one\nhalf");
        ASSERT_TRUE(readIs("one\n"));
        c.action();
        if (watch_) {
            ASSERT_TRUE(readIs(c.read)) << read.constData();
            Settle(200);
        }
        EXPECT_EQ(read, c.read);
        FolderWatchStop(watch_);
        EXPECT_EQ(read, c.read) << "nothing more at Stop";
    }
}

// More logs than the watch keeps open are rotated at once: each old log is read to its end
// before its new one (those not kept open are found by their identity in the folder), and the
// watch holds no more descriptors than its share.
TEST_F(FolderWatchTest, ManyLogsRotatedAtOnce) {
    constexpr int kLogs = static_cast<int>(TFolderWatch::kOpenFiles) + 8;
    const auto name = [](int i) { return QStringLiteral("log%1.txt").arg(i); };
    for (int i = 0; i < kLogs; ++i) Append(dir_.filePath(name(i)), "old\n");
    const int before = OpenDescriptors();
    StartRecording(QStringLiteral("*.txt"));
    EXPECT_LE(OpenDescriptors() - before, static_cast<int>(TFolderWatch::kOpenFiles) + 4);
    std::map<QString, QByteArray> expected;
    for (int i = 0; i < kLogs; ++i) {
        const QString log = dir_.filePath(name(i));
        const QByteArray late = "late " + QByteArray::number(i) + "\n";
        const QByteArray fresh = "new " + QByteArray::number(i) + "\n";
        Append(log, late);
        RenameOver(log, log + QStringLiteral(".1"));
        Append(log, fresh);
        expected[name(i)] = late + fresh;
    }
    ASSERT_TRUE(WaitFor([&] { return reports_.size() >= 2u * kLogs; }));
    Settle(200);
    EXPECT_EQ(read_, expected);
    EXPECT_LE(OpenDescriptors() - before, static_cast<int>(TFolderWatch::kOpenFiles) + 4);
}

// The log is cleared and written again, longer than before, while the handler runs (a long
// speech hand-over): what identifies the log is what was there to read, so the new log is
// read from its start, not from the old offset in the middle of a line.
TEST_F(FolderWatchTest, RewrittenDuringAHandOver) {
    const QString chat = Path("chat.txt");
    Append(chat, "0123456789\n");
    FolderWatchStart(
        watch_, dir_.path(), QStringLiteral("chat.txt"),
        [&](TFolderWatch* sender, const QString& file, qint64 old) -> std::optional<qint64> {
            reports_.push_back({QFileInfo(file).fileName(), old});
            read_[QFileInfo(file).fileName()] += WindowBytes(sender, old);
            if (reports_.size() == 1) Rewrite(chat, "a new log, longer than the old one\n");
            return std::nullopt;
        },
        [] {});
    Append(chat, "more\n");
    ASSERT_TRUE(WaitFor([&] { return reports_.size() >= 2; }));
    Settle(200);
    EXPECT_EQ(reports_, (std::vector<Report>{{QStringLiteral("chat.txt"), 11},
                                             {QStringLiteral("chat.txt"), 0}}));
    EXPECT_EQ(read_[QStringLiteral("chat.txt")], "more\na new log, longer than the old one\n");
}

// A held rest falls due, but the file changed after the check that held it: the rest of the
// line came, and a newer line that is still unfinished. The file is checked, not read whole,
// so the newer line is not cut in two.
TEST_F(FolderWatchTest, HeldRestOfAFileThatChangedIsCheckedNotFlushed) {
    struct Call {
        qint64 old;
        bool whole;
        QByteArray bytes;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    Append(Path("chat.txt"), "");
    FolderWatchStart(
        watch_, dir_.path(), QStringLiteral("chat.txt"),
        [&](TFolderWatch* sender, const QString&, qint64 old) -> std::optional<qint64> {
            const QByteArray bytes = WindowBytes(sender, old);
            calls.push_back({old, sender->ReadingWhole(), bytes});
            if (sender->ReadingWhole()) return old + bytes.size();
            return old + bytes.lastIndexOf('\n') + 1;
        },
        [] {}, kLongHold);
    Append(Path("chat.txt"), "line\nhalf");
    ASSERT_TRUE(WaitFor([&] { return calls.size() >= 1; }));
    // No event runs between the write and the flush: no check has seen the write.
    Append(Path("chat.txt"), " rest\nnew");
    watch_->FlushHeld(true);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (Call{5, false, "half rest\nnew"}));
    EXPECT_EQ(watch_->FileOf(Path("chat.txt"))->Offset, 15);
    // Stop hands the newer line over as it stands.
    FolderWatchStop(watch_);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], (Call{15, true, "new"}));
}

// Stop from inside the hand-over of held rests (a speech back end's nested event loop runs
// the Stop click): the other held rest is still handed over whole as it stood at Stop,
// nothing written after Stop is read, and the watch is freed.
TEST_F(FolderWatchTest, StopInsideAHeldHandOver) {
    std::vector<std::pair<QString, QByteArray>> wholeReads;
    bool stopped = false;
    Append(Path("a.txt"), "");
    Append(Path("b.txt"), "");
    FolderWatchStart(
        watch_, dir_.path(), QStringLiteral("*.txt"),
        [&](TFolderWatch* sender, const QString& file, qint64 old) -> std::optional<qint64> {
            const QByteArray bytes = WindowBytes(sender, old);
            if (!sender->ReadingWhole()) return old + bytes.lastIndexOf('\n') + 1;
            wholeReads.push_back({QFileInfo(file).fileName(), bytes});
            if (!stopped) {
                stopped = true;
                FolderWatchStop(watch_);
                Append(Path("a.txt"), " after Stop\n");
                Append(Path("b.txt"), " after Stop\n");
                Settle(250);
            }
            return old + bytes.size();
        },
        [] {}, kLongHold);
    QPointer<TFolderWatch> alive = watch_.get();
    Append(Path("a.txt"), "a1\na2");
    Append(Path("b.txt"), "b1\nb2");
    const auto held = [&](const char* name) {
        const sources::folderwatch::WatchedFile* file = watch_->FileOf(Path(name));
        return file && file->HeldSinceMs >= 0;
    };
    ASSERT_TRUE(WaitFor([&] { return held("a.txt") && held("b.txt"); }));
    // The hand-over runs from the event loop, as the hold timer runs it.
    QMetaObject::invokeMethod(
        watch_.get(), [watch = watch_.get()] { watch->FlushHeld(true); }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitFor([&] { return alive.isNull(); })) << "the watch is freed";
    EXPECT_FALSE(watch_);
    std::sort(wholeReads.begin(), wholeReads.end());
    EXPECT_EQ(wholeReads, (std::vector<std::pair<QString, QByteArray>>{
                              {QStringLiteral("a.txt"), "a2"}, {QStringLiteral("b.txt"), "b2"}}));
    Append(Path("a.txt"), "more\n");
    Settle();
    EXPECT_EQ(wholeReads.size(), 2u);
}

// Stop reads what was written before it, also what no check has seen yet, and nothing
// written after it.
TEST_F(FolderWatchTest, StopReadsWhatWasWrittenBeforeIt) {
    Append(Path("chat.txt"), "");
    StartRecording(QStringLiteral("*.txt"));
    Append(Path("chat.txt"), "written just before Stop\n");
    Append(Path("new.txt"), "a new log just before Stop\n");
    FolderWatchStop(watch_);
    std::sort(reports_.begin(), reports_.end(),
              [](const Report& a, const Report& b) { return a.file < b.file; });
    EXPECT_EQ(reports_, (std::vector<Report>{{QStringLiteral("chat.txt"), 0},
                                             {QStringLiteral("new.txt"), 0}}));
    EXPECT_EQ(read_, (std::map<QString, QByteArray>{
                         {QStringLiteral("chat.txt"), "written just before Stop\n"},
                         {QStringLiteral("new.txt"), "a new log just before Stop\n"}}));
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

// The handler says where the next report starts, and a handler that fails skips only its
// change. The file is there before the start: one append is one report, however the worker's
// wake-ups fall.
TEST_F(FolderWatchTest, HandlerOffsetAndFailures) {
    const QString path = Path("chat.txt");
    Append(path, "");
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
        [] {}, kLongHold);
    Append(path, "12345");
    ASSERT_TRUE(WaitFor([&] { return calls >= 1; }));
    EXPECT_EQ(watch_->FileOf(path)->Offset, 3);
    Append(path, "6");
    ASSERT_TRUE(WaitFor([&] { return calls >= 2; }));
    Append(path, "7");
    ASSERT_TRUE(WaitFor([&] { return calls >= 3; }));
    EXPECT_EQ(olds, (std::vector<qint64>{0, 3, 6}));
}

// A file made while the watch runs: the open that makes it is reported (empty, from 0) before
// anything is written, and the write that follows is reported from where that report ended.
TEST_F(FolderWatchTest, FileOpenedThenWritten) {
    StartRecording(QStringLiteral("chat.txt"));
    QFile file(Path("chat.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(WaitFor([&] { return reports_.size() >= 1; }));
    ASSERT_EQ(file.write("hello\n"), 6);
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(WaitFor([&] { return reports_.size() >= 2; }));
    ASSERT_EQ(file.write("again\n"), 6);
    file.close();
    ASSERT_TRUE(WaitFor([&] { return reports_.size() >= 3; }));
    Settle(200);
    EXPECT_EQ(reports_, (std::vector<Report>{{QStringLiteral("chat.txt"), 0},
                                             {QStringLiteral("chat.txt"), 0},
                                             {QStringLiteral("chat.txt"), 6}}));
}

// A rest the handler leaves (an unfinished line) is handed over whole once the file has been
// quiet for the hold time, and at Stop; a held file that does not grow is not read again for
// every other file's change.
TEST_F(FolderWatchTest, HeldRestHandedOverWhole) {
    struct Call {
        qint64 old;
        bool whole;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    Append(Path("chat.txt"), "");
    FolderWatchStart(
        watch_, dir_.path(), QStringLiteral("*.txt"),
        [&](TFolderWatch* sender, const QString& file, qint64 old) -> std::optional<qint64> {
            if (QFileInfo(file).fileName() != u"chat.txt") return std::nullopt;
            calls.push_back({old, sender->ReadingWhole()});
            // Everything up to the last line end; the rest only when read whole.
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
            const QByteArray bytes = f.readAll();
            if (sender->ReadingWhole()) return bytes.size();
            return bytes.lastIndexOf('\n') + 1;
        },
        [] {}, kLongHold);
    Append(Path("chat.txt"), "line\nhalf");
    ASSERT_TRUE(WaitFor([&] { return calls.size() >= 1; }));
    EXPECT_EQ(watch_->FileOf(Path("chat.txt"))->Offset, 5);
    // Other files change; the held one did not grow and is left alone.
    Append(Path("other.txt"), "x");
    Settle(200);
    EXPECT_EQ(calls.size(), 1u);
    // Grown but still unfinished: read again, still held.
    Append(Path("chat.txt"), " more");
    ASSERT_TRUE(WaitFor([&] { return calls.size() >= 2; }));
    // Handed over whole when asked for, as the hold timer asks.
    watch_->FlushHeld(true);
    ASSERT_TRUE(WaitFor([&] { return calls.size() >= 3; }));
    EXPECT_EQ(watch_->FileOf(Path("chat.txt"))->Offset, 14);
    // Stop hands over what is held at once.
    Append(Path("chat.txt"), "\nlast");
    ASSERT_TRUE(WaitFor([&] { return calls.size() >= 4; }));
    FolderWatchStop(watch_);
    EXPECT_EQ(calls,
              (std::vector<Call>{{0, false}, {5, false}, {5, true}, {14, false}, {15, true}}));

    // With a short hold the timer hands the rest over by itself once the file is quiet.
    calls.clear();
    FolderWatchStart(
        watch_, dir_.path(), QStringLiteral("chat.txt"),
        [&](TFolderWatch* sender, const QString&, qint64 old) -> std::optional<qint64> {
            const QByteArray bytes = WindowBytes(sender, old);
            calls.push_back({old, sender->ReadingWhole()});
            if (sender->ReadingWhole()) return old + bytes.size();
            return old + bytes.lastIndexOf('\n') + 1;
        },
        [] {}, {.HoldMs = 50});
    Append(Path("chat.txt"), "\nnext");
    ASSERT_TRUE(WaitFor([&] { return calls.size() >= 2; }));
    FolderWatchStop(watch_);
    EXPECT_EQ(calls, (std::vector<Call>{{19, false}, {20, true}}));
}

// A change that comes while the handler runs a nested event loop (a speech hand-over) is
// checked when the running check is over, without waiting for another change.
TEST_F(FolderWatchTest, ChangeDuringAHandlerIsNotLost) {
    std::vector<QString> files;
    FolderWatchStart(
        watch_, dir_.path(), QStringLiteral("*.txt"),
        [&](TFolderWatch*, const QString& file, qint64) -> std::optional<qint64> {
            files.push_back(QFileInfo(file).fileName());
            if (files.size() == 1) {
                Append(Path("b.txt"), "written while a.txt is read");
                Settle(300);  // the worker hands the change over meanwhile
            }
            return std::nullopt;
        },
        [] {});
    Append(Path("a.txt"), "x");
    ASSERT_TRUE(WaitFor([&] { return files.size() >= 2; }));
    EXPECT_EQ(files, (std::vector<QString>{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
}

// A log that is a symbolic link to a file elsewhere: the target's growth is seen.
TEST_F(FolderWatchTest, SymbolicLinkFollowed) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("real.txt"));
    Append(target, "before\n");
    ASSERT_TRUE(QFile::link(target, Path("chat.txt")));
    StartRecording(QStringLiteral("chat.txt"));
    Append(target, "after\n");
    ASSERT_TRUE(WaitFor([&] { return !reports_.empty(); }));
    EXPECT_EQ(reports_.front(), (Report{QStringLiteral("chat.txt"), 7}));
}

// A log that is a symbolic link is checked when its target's folder names the target: also
// a target in the watched folder itself, under a name the mask leaves out, and a link pointed
// at another file meanwhile, whose folder is followed from then on.
TEST_F(FolderWatchTest, SymbolicLinkChangesAreTheLinks) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const auto other = [&](const char* name) {
        return elsewhere.filePath(QString::fromLatin1(name));
    };
    const QString chat = QStringLiteral("chat.txt");
    Append(Path("real.log"), "before\n");
    ASSERT_TRUE(QFile::link(Path("real.log"), Path("chat.txt")));
    StartRecording(chat);
    Append(Path("real.log"), "after\n");
    ASSERT_TRUE(WaitFor([&] { return reports_.size() >= 1; }));

    // Pointed elsewhere: a new log, read from its start; then its own folder tells of it.
    ASSERT_TRUE(QFile::remove(Path("chat.txt")));
    Append(other("first.txt"), "first\n");
    ASSERT_TRUE(QFile::link(other("first.txt"), Path("chat.txt")));
    ASSERT_TRUE(WaitFor([&] { return reports_.size() >= 2; }));
    Append(other("first.txt"), "grown\n");
    ASSERT_TRUE(WaitFor([&] { return reports_.size() >= 3; }));
    ASSERT_TRUE(QFile::remove(Path("chat.txt")));
    Append(other("second.txt"), "second\n");
    ASSERT_TRUE(QFile::link(other("second.txt"), Path("chat.txt")));
    ASSERT_TRUE(WaitFor([&] { return reports_.size() >= 4; }));
    Append(other("second.txt"), "grown again\n");
    ASSERT_TRUE(WaitFor([&] { return reports_.size() >= 5; }));
    // The old target is no longer the log.
    Append(other("first.txt"), "not this\n");
    Settle(200);
    EXPECT_EQ(reports_,
              (std::vector<Report>{{chat, 7}, {chat, 0}, {chat, 6}, {chat, 0}, {chat, 7}}));
    EXPECT_EQ(read_[chat], "after\nfirst\ngrown\nsecond\ngrown again\n");
}

// A check compares the files the notification names, or the whole folder when the names fall
// short: events were lost (the queue overflowed), an event names no file, or more files
// changed at once than a check takes by name. a.txt grows through a hard link in another
// folder, which its own folder's notification does not see: a check of the whole folder reads
// it, a check of b.txt alone does not. Either way it is read once, at the latest by Stop.
TEST_F(FolderWatchTest, ChecksTheNamedFilesOrTheWholeFolder) {
    const int maxQueued = [] {
        QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        return limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed().toInt() : 0;
    }();
    ASSERT_GT(maxQueued, 0);
    constexpr int kMany = static_cast<int>(TFolderWatch::kChangedNames) + 1;
    const auto many = [](int i) { return QStringLiteral("many%1.txt").arg(i); };
    struct Case {
        const char* name;
        // Runs inside the handler of b.txt's report: the worker reads no event meanwhile.
        std::function<void(FolderWatchTest&)> duringReport;
        bool wholeFolder;
        QByteArray manyRead = {};  // what each of the many other logs handed over
    };
    const Case cases[] = {
        {"b.txt named alone", [](FolderWatchTest&) {}, false},
        {"a file the mask leaves out named as well",
         [](FolderWatchTest& t) { Append(t.Path("other.log"), "x\n"); }, false},
        {"the queue overflowed",
         [&](FolderWatchTest& t) {
             // Two files written in turn: each write is an event of its own.
             QFile one(t.Path("flood1.log"));
             QFile two(t.Path("flood2.log"));
             ASSERT_TRUE(one.open(QIODevice::Append | QIODevice::Unbuffered));
             ASSERT_TRUE(two.open(QIODevice::Append | QIODevice::Unbuffered));
             for (int i = 0; i <= maxQueued / 2 + 1; ++i) {
                 ASSERT_EQ(one.write("x", 1), 1);
                 ASSERT_EQ(two.write("x", 1), 1);
             }
         },
         true},
        {"an event without a name (the folder's own attributes)",
         [](FolderWatchTest& t) {
             ASSERT_EQ(::chmod(QFile::encodeName(t.Folder()).constData(), 0750), 0);
         },
         true},
        {"more files changed at once than a check takes by name",
         [&](FolderWatchTest& t) {
             for (int i = 0; i < kMany; ++i) Append(QDir(t.Folder()).filePath(many(i)), "more\n");
         },
         true, "more\n"},
    };
    const QString sub = dir_.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : QDir(dir_.path()).entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::remove(dir_.filePath(name)));
        }
        QFile::remove(sub + QStringLiteral("/a.txt"));
        Append(Path("a.txt"), "old\n");
        Append(Path("b.txt"), "");
        for (int i = 0; i < kMany; ++i) Append(dir_.filePath(many(i)), "");
        ASSERT_EQ(::link(QFile::encodeName(Path("a.txt")).constData(),
                         QFile::encodeName(sub + QStringLiteral("/a.txt")).constData()),
                  0);
        reports_.clear();
        read_.clear();
        bool acted = false;
        FolderWatchStart(
            watch_, dir_.path(), QStringLiteral("*.txt"),
            [&](TFolderWatch* sender, const QString& file, qint64 old) -> std::optional<qint64> {
                const QString name = QFileInfo(file).fileName();
                reports_.push_back({name, old});
                read_[name] += WindowBytes(sender, old);
                if (name == u"b.txt" && !acted) {
                    acted = true;
                    c.duringReport(*this);
                }
                return std::nullopt;
            },
            [] {});
        Append(sub + QStringLiteral("/a.txt"), "quiet\n");
        Append(Path("b.txt"), "b\n");
        ASSERT_TRUE(WaitFor([&] { return acted; }));
        if (c.wholeFolder) {
            ASSERT_TRUE(WaitFor([&] { return read_.count(QStringLiteral("a.txt")) > 0; }));
        }
        Settle(200);
        EXPECT_EQ(read_.count(QStringLiteral("a.txt")) > 0, c.wholeFolder);
        FolderWatchStop(watch_);
        EXPECT_EQ(read_[QStringLiteral("a.txt")], "quiet\n");
        EXPECT_EQ(read_[QStringLiteral("b.txt")], "b\n");
        for (int i = 0; i < kMany; ++i) EXPECT_EQ(read_[many(i)], c.manyRead) << i;
    }
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0700);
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

// A folder that is not there yet is waited for; one that goes away is said to be gone once
// and watched again when it is back, its logs then read from their start.
TEST_F(FolderWatchTest, FolderMissingOrGone) {
    const QString sub = dir_.filePath(QStringLiteral("sub"));
    int gone = 0;
    FolderWatchStart(
        watch_, sub, QStringLiteral("chat.txt"),
        [this](TFolderWatch*, const QString& file, qint64 old) -> std::optional<qint64> {
            reports_.push_back({QFileInfo(file).fileName(), old});
            return std::nullopt;
        },
        [this] { ++terminated_; });
    watch_->SetOnFolderGone([&] { ++gone; });
    EXPECT_TRUE(watch_->Files().empty());
    Settle(200);
    EXPECT_EQ(terminated_, 0);

    ASSERT_TRUE(QDir().mkpath(sub));
    Append(sub + QStringLiteral("/chat.txt"), "first\n");
    ASSERT_TRUE(WaitFor([&] { return reports_.size() >= 1; }));
    EXPECT_EQ(reports_.back(), (Report{QStringLiteral("chat.txt"), 0}));

    ASSERT_TRUE(QDir(sub).removeRecursively());
    ASSERT_TRUE(WaitFor([&] { return gone == 1; }));
    ASSERT_TRUE(QDir().mkpath(sub));
    Append(sub + QStringLiteral("/chat.txt"), "back again\n");
    ASSERT_TRUE(WaitFor([&] { return reports_.size() >= 2; }));
    Settle(200);
    EXPECT_EQ(reports_.back(), (Report{QStringLiteral("chat.txt"), 0}));
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(terminated_, 0);
    FolderWatchStop(watch_);
    EXPECT_EQ(terminated_, 1);
}

// Watching fails for a reason other than a missing folder (here the system's limit of
// watches): said once however often it is tried, and the log is read once watching works.
std::atomic<int> gAddWatchFailures{0};
std::atomic<int> gAddWatchCalls{0};
int FailingAddWatch(int fd, const char* path, uint32_t mask) {
    ++gAddWatchCalls;
    if (gAddWatchFailures.load() > 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
}

TEST_F(FolderWatchTest, FolderThatCannotBeWatchedIsSaidOnce) {
    gAddWatchFailures = 1;
    gAddWatchCalls = 0;
    Append(Path("chat.txt"), "before\n");
    StartRecording(QStringLiteral("chat.txt"), {.AddWatch = &FailingAddWatch});
    QStringList said;
    watch_->SetOnCannotWatch([&](const QString& reason) { said.append(reason); });
    ASSERT_TRUE(WaitFor([] { return gAddWatchCalls >= 5; }));
    Settle(50);
    EXPECT_EQ(said, QStringList{QStringLiteral("the system's limit of watched folders is reached "
                                               "(fs.inotify.max_user_watches)")});
    gAddWatchFailures = 0;
    Append(Path("chat.txt"), "after\n");
    ASSERT_TRUE(WaitFor([&] { return !reports_.empty(); }));
    EXPECT_EQ(reports_.front(), (Report{QStringLiteral("chat.txt"), 7}));
    EXPECT_EQ(said.size(), 1);
}

// No folder at all (a path without one): nothing to watch, the worker ends at once.
TEST_F(FolderWatchTest, NoFolder) {
    FolderWatchStart(
        watch_, QString(), QStringLiteral("chat.txt"),
        [&](TFolderWatch*, const QString&, qint64) -> std::optional<qint64> {
            ADD_FAILURE() << "reported a change";
            return std::nullopt;
        },
        [this] { ++terminated_; });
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
