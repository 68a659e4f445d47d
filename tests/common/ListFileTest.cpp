#include <gtest/gtest.h>

#include <sys/resource.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>

#include "common/ListFile.h"

namespace {

const QString kHeader = QStringLiteral("# LIST V 1.0");

class ListFileTest : public ::testing::Test {
protected:
    QString Write(const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("list.txt"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(ListFileTest, ReadsTheLinesAfterAMatchingHeader) {
    struct Case {
        const char* name;
        QByteArray bytes;
        common::ListFileStatus status;
        QStringList lines;
    };
    const Case cases[] = {
        {"BOM and CR LF",
         "\xEF\xBB\xBF# LIST V 1.0\r\na\r\nb\r\n",
         common::ListFileStatus::Ok,
         {QStringLiteral("a"), QStringLiteral("b")}},
        {"no BOM, LF",
         "# LIST V 1.0\na\nb",
         common::ListFileStatus::Ok,
         {QStringLiteral("a"), QStringLiteral("b")}},
        {"CR only",
         "# LIST V 1.0\ra\r\xE3\x81\x82\r",
         common::ListFileStatus::Ok,
         {QStringLiteral("a"), QStringLiteral("あ")}},
        {"header only", "# LIST V 1.0\r\n", common::ListFileStatus::Ok, {}},
        {"blanks kept",
         "# LIST V 1.0\n  a \t\n",
         common::ListFileStatus::Ok,
         {QStringLiteral("  a \t")}},
        {"header with trailing blank",
         "# LIST V 1.0 \r\na\r\n",
         common::ListFileStatus::BadHeader,
         {}},
        {"header in other case", "# list v 1.0\r\na\r\n", common::ListFileStatus::BadHeader, {}},
        {"empty file", "", common::ListFileStatus::BadHeader, {}},
        {"invalid UTF-8", "# LIST V 1.0\r\n\xFF\xFE\r\n", common::ListFileStatus::InvalidUtf8, {}},
        {"encoded surrogate",
         "# LIST V 1.0\r\n\xED\xA0\x80\r\n",
         common::ListFileStatus::InvalidUtf8,
         {}},
        {"truncated sequence", "# LIST V 1.0\r\n\xE3\x81", common::ListFileStatus::InvalidUtf8, {}},
    };
    for (const Case& c : cases) {
        const common::ListFileContent content = common::ReadListFile(Write(c.bytes), kHeader);
        EXPECT_EQ(content.status, c.status) << c.name;
        EXPECT_EQ(content.lines, c.lines) << c.name;
    }
}

TEST_F(ListFileTest, MissingFileIsReported) {
    EXPECT_EQ(common::ReadListFile(dir.filePath(QStringLiteral("none.txt")), kHeader).status,
              common::ListFileStatus::Missing);
}

TEST_F(ListFileTest, WritesBomHeaderAndCrLfAndReadsItBack) {
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    common::WriteListFile(path, kHeader, {QStringLiteral("a\tあ"), QString()});
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBF# LIST V 1.0\r\na\t\xE3\x81\x82\r\n\r\n"));
    const common::ListFileContent back = common::ReadListFile(path, kHeader);
    EXPECT_EQ(back.lines, (QStringList{QStringLiteral("a\tあ"), QString()}));
}

TEST_F(ListFileTest, WriteFailureNamesTheFile) {
    // A path below a regular file cannot be created, not even by root.
    const QString blocker = Write("x");
    const QString path = blocker + QStringLiteral("/list.txt");
    try {
        common::WriteListFile(path, kHeader, {});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(path), -1) << e.what();
    }
}

TEST_F(ListFileTest, ShortWriteThrowsAndKeepsTheOldFile) {
    const QString path = Write("# LIST V 1.0\r\nold\r\n");
    // A file-size limit makes the write come up short, as a full disk would (root included).
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(common::WriteListFile(path, kHeader, {QString(1000, u'x')}), std::runtime_error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(common::ReadListFile(path, kHeader).lines, QStringList{QStringLiteral("old")});
}

}  // namespace
