// The reader behind a real folder watch, with a second writer appending as the viewers do.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <thread>

#include <cstdio>

#include "EventWait.h"
#include "app/ChatRules.h"
#include "dictionary/Dictionary.h"
#include "platform/Environment.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "sources/folderwatch/FolderWatch.h"
#include "sources/textchat/TextChat.h"

namespace {

using sources::folderwatch::FolderWatchStart;
using sources::folderwatch::FolderWatchStop;
using sources::folderwatch::TFolderWatch;
using sources::textchat::TextChat;

using testsupport::WaitFor;

bool AppendBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

class WatchAndReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        system_->ProgramFolder = dir_.path();
        system_->Locale = QStringLiteral("en_US.UTF-8");
        dictionary::TransLists.clear();
        chat_.SLLogOptions.UseDisplayNames = true;
        path_ = dir_.filePath(QStringLiteral("chat.txt"));
        ASSERT_TRUE(AppendBytes(path_, "\xEF\xBB\xBF[2015/06/01 12:00]  Old (old.one): before\n"));
    }
    void TearDown() override { FolderWatchStop(watch_); }

    void StartWatch(const sources::folderwatch::FolderWatchOptions& options = {}) {
        FolderWatchStart(
            watch_, dir_.path(), QStringLiteral("chat.txt"),
            [this](TFolderWatch* sender, const QString& file, qint64 old) {
                const sources::textchat::TextChatReadResult result = chat_.TextChatRead(
                    file, old, 0, 1, QString(), app::ChatRules(),
                    [this](const sources::MessageBatch& batch) {
                        spoken_.append(batch.Text);
                        return batch.Text;
                    },
                    sender->ReadingWhole(), {sender->Window().Fd, sender->Window().End});
                if (!result.Text.isEmpty()) shown_.append(result.Text);
                return result.Next;
            },
            [] {}, options);
    }

    QStringList SpokenLines() const {
        QStringList lines;
        for (const QString& text : spoken_) lines += text.split(QStringLiteral("\r\n"));
        return lines;
    }

    platform::EnvironmentGuard system_;
    QTemporaryDir dir_;
    QString path_;
    TextChat chat_;
    std::unique_ptr<TFolderWatch> watch_;
    QStringList spoken_;
    QStringList shown_;
};

// Every line is written in two pieces cut inside a character, sometimes with a pause between
// them so that a check sees the cut. A check that sees the cut leaves the unfinished line for
// the next change: every line is spoken once, whole, with its speaker, in order. (The hold
// time is long here, so a writer held up by a busy machine cannot make it read a half line.)
TEST_F(WatchAndReadTest, SecondWriterCutInsideCharacters) {
    StartWatch({.HoldMs = 600000});
    constexpr int kLines = 60;
    QStringList expected;
    std::thread writer([this] {
        for (int i = 0; i < kLines; ++i) {
            const QByteArray line = "[2015/06/01 12:34]  Anna Example (anna.example): " +
                                    QByteArray("\xE3\x81\x93\xE3\x82\x93 ") +
                                    QByteArray::number(i) + "\n";
            const qsizetype cut = line.indexOf("\xE3\x82") + 1;
            if (!AppendBytes(path_, line.left(cut))) return;
            if (i % 3 == 0) QThread::msleep(30);
            if (!AppendBytes(path_, line.mid(cut))) return;
            if (i % 2 == 0) QThread::msleep(5);
        }
    });
    for (int i = 0; i < kLines; ++i) {
        expected.append(QString::fromUtf8("Anna Example : こん ") + QString::number(i));
    }
    const bool done = WaitFor(
        [&] {
            const QStringList lines = SpokenLines();
            return lines.size() >= kLines && lines.last().endsWith(expected.last());
        },
        15000);
    writer.join();
    ASSERT_TRUE(done) << SpokenLines().join(u'|').toStdString();
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(SpokenLines(), expected);
    EXPECT_EQ(shown_, spoken_);
}

// A log saved whole again and again (a temporary file renamed over it, or truncated and
// written again), and rotated with no pause (a line appended, the log renamed away, a new log
// started, all before a check): every line is spoken once, in order.
TEST_F(WatchAndReadTest, SavedWholeAndRotatedWithoutPause) {
    StartWatch();
    QByteArray log = "\xEF\xBB\xBF[2015/06/01 12:00]  Old (old.one): before\n";
    QStringList expected;
    const auto line = [&](const QString& text) {
        expected.append(QStringLiteral("Anna : ") + text);
        return "[2015/06/01 12:34]  Anna (anna.x): " + text.toUtf8() + "\n";
    };
    const auto heard = [&] {
        return WaitFor([&] { return SpokenLines().size() >= expected.size(); }, 5000);
    };
    const QString temporary = path_ + QStringLiteral(".tmp");
    for (int i = 0; i < 3; ++i) {
        log += line(QStringLiteral("saved %1").arg(i));
        QFile::remove(temporary);
        ASSERT_TRUE(AppendBytes(temporary, log));
        ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(),
                           QFile::encodeName(path_).constData()),
                  0);
        ASSERT_TRUE(heard());
    }
    for (int i = 0; i < 2; ++i) {
        log += line(QStringLiteral("rewritten %1").arg(i));
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(log), log.size());
        file.close();
        ASSERT_TRUE(heard());
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(AppendBytes(path_, line(QStringLiteral("last of log %1").arg(i))));
        const QString rotated = path_ + QStringLiteral(".%1").arg(i);
        ASSERT_EQ(
            ::rename(QFile::encodeName(path_).constData(), QFile::encodeName(rotated).constData()),
            0);
        ASSERT_TRUE(AppendBytes(path_, line(QStringLiteral("first of log %1").arg(i + 1))));
        ASSERT_TRUE(heard());
    }
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(SpokenLines(), expected);
}

// A Latin-1 line written with two UTF-8 lines in one block is read as CP1252 and takes
// neither neighbour with it; the next block is read from where that one ended.
TEST_F(WatchAndReadTest, LatinLineTakesNoNeighbour) {
    StartWatch();
    ASSERT_TRUE(AppendBytes(path_,
                            "[2015/06/01 12:34]  Ann (ann.x): caf\xC3\xA9 au lait\n"
                            "[2015/06/01 12:34]  Eve (eve.x): caf\xE9 cr\xE8me\n"
                            "[2015/06/01 12:35]  Bob (bob.x): three\n"));
    ASSERT_TRUE(WaitFor([&] { return !spoken_.isEmpty(); }, 5000));
    ASSERT_TRUE(AppendBytes(path_, "[2015/06/01 12:36]  Ann (ann.x): good\n"));
    ASSERT_TRUE(WaitFor([&] { return spoken_.size() >= 2; }, 5000));
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(spoken_, (QStringList{QString::fromUtf8("Ann : café au lait\r\nEve : café crème\r\n"
                                                      "Bob : three"),
                                    QStringLiteral("Ann : good")}));
    EXPECT_EQ(shown_, spoken_);
}

// A 100 MB append is refused with one line at once and the chat goes on.
TEST_F(WatchAndReadTest, HugeAppendRefused) {
    StartWatch();
    QFile file(path_);
    const qint64 before = file.size();
    ASSERT_TRUE(file.resize(before + 100LL * 1024 * 1024));
    ASSERT_TRUE(WaitFor([&] { return !shown_.isEmpty(); }, 5000));
    EXPECT_EQ(shown_,
              QStringList{QStringLiteral(
                  "chat.txt: 100.0 MB appended at once, too much to read aloud; skipped.")});
    EXPECT_TRUE(spoken_.isEmpty());
    ASSERT_TRUE(AppendBytes(path_, "\n[2015/06/01 12:35]  Anna (anna.x): after\n"));
    ASSERT_TRUE(WaitFor([&] { return !spoken_.isEmpty(); }, 5000));
    EXPECT_EQ(spoken_, QStringList{QStringLiteral("Anna : after")});
}

}  // namespace
