/*
 * Tests for common::ReadListFile and common::WriteListFile, which deal with a text list that must
 * open with an exact header line. Reads report a status (Ok, Missing, BadHeader or InvalidUtf8)
 * and give the lines after the header. Writes put a byte-order mark, the header and CR LF breaks.
 * The tests then force failures: a blocked path, a file-size limit, a read-only folder, a symbolic
 * link, a FIFO and a folder. Cases that need lowered rights, a size limit or a time limit run in a
 * child process through testsupport::RunInChild.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>

#include "../support/ChildProcess.h"
#include "common/ListFile.h"

namespace {

// The header the tests expect, matched exactly, including case and trailing blanks.
const QString kHeader = QStringLiteral("# LIST V 1.0");

class ListFileTest : public ::testing::Test {
protected:
    // Always writes list.txt in the test's folder and returns its path. Later calls overwrite the
    // same file.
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
    // Line contents are kept as written, blanks included, while the header must match character
    // for character. Any UTF-8 error, including an encoded surrogate or a sequence cut short at
    // the end, gives InvalidUtf8 and no lines.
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
    // The empty string must be written as an empty line and read back as one, rather than being
    // dropped.
    common::WriteListFile(path, kHeader, {QStringLiteral("a\tあ"), QString()});
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Every line ends with CR LF, the last one included.
    EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBF# LIST V 1.0\r\na\t\xE3\x81\x82\r\n\r\n"));
    const common::ListFileContent back = common::ReadListFile(path, kHeader);
    EXPECT_EQ(back.lines, (QStringList{QStringLiteral("a\tあ"), QString()}));
}

TEST_F(ListFileTest, WriteFailureNamesTheFile) {
    // A path below a regular file cannot be created, not even by root.
    const QString blocker = Write("x");
    // This path lies below the regular file list.txt, so it can never be created.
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
    // The current limit is saved so it can be put back right after the write.
    getrlimit(RLIMIT_FSIZE, &saved);
    // Ignoring SIGXFSZ stops the process from being killed when the limit is crossed, so the write
    // returns short instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The limit is 64 bytes, well below the header plus 1000 characters, so the new content cannot
    // fit.
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(common::WriteListFile(path, kHeader, {QString(1000, u'x')}), std::runtime_error);
    // Restored before the check below, so that reading, and any later test, runs without the
    // limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    // The failed save must leave the old single line in place.
    EXPECT_EQ(common::ReadListFile(path, kHeader).lines, QStringList{QStringLiteral("old")});
}

// An unreadable or missing file gives an empty array.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList Lines(int count, const QString& text) {
    QStringList lines;
    // Each line comes from text.arg(i). For example, "new %1" with count 3 gives "new 0", "new 1"
    // and "new 2".
    for (int i = 0; i < count; ++i) lines << text.arg(i);
    return lines;
}

// Run as a user for whom folder permissions count: a list in a read-only folder is rewritten
// in place, and neither there nor through a new file does a write that cannot complete leave
// less than the old list.
TEST_F(ListFileTest, ASaveNeverLeavesLessThanTheOldFile) {
    const QStringList oldLines = Lines(60, QStringLiteral("old entry %1=よみ"));  // ~1.5 KB
    const QStringList longer = Lines(120, QStringLiteral("new entry %1=よみ"));
    const QStringList shorter = Lines(3, QStringLiteral("new %1"));
    struct Case {
        const char* name;
        bool folderWritable;
        std::optional<rlim_t> limit;
        QStringList lines;
        bool saved;
    };
    // A limit of 300 stops the save before even the old size is reached. A limit of 2500 falls
    // between the old and new sizes. In every case with a limit, the save must fail and leave the
    // old bytes.
    const Case cases[] = {
        {"read-only folder, longer list", false, std::nullopt, longer, true},
        {"read-only folder, shorter list", false, std::nullopt, shorter, true},
        {"read-only folder, limit below the old size", false, 300, longer, false},
        {"read-only folder, limit between old and new size", false, 2500, longer, false},
        {"read-only folder, shorter list past the limit", false, 20, shorter, false},
        {"writable folder, longer list", true, std::nullopt, longer, true},
        {"writable folder, limit below the old size", true, 300, longer, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate folder for each case, so permissions and leftover files do not carry over
        // between cases.
        const QString folder = dir.filePath(QStringLiteral("case%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/Dictionary.txt");
        common::WriteListFile(path, kHeader, oldLines);
        const QByteArray before = ReadAll(path);
        ASSERT_TRUE(testsupport::MakeReadOnlyFolderWithWritableFile(dir.path(), folder, path));
        // Opens the folder again for the writable cases, while the file is prepared the same way
        // as in the others.
        if (c.folderWritable) ::chmod(QFile::encodeName(folder).constData(), 0777);

        // The child returns 0 if the save went through and 1 if it threw. It runs without
        // privileges so that the folder permissions apply.
        const int code = testsupport::RunInChild(
            [&] {
                try {
                    common::WriteListFile(path, kHeader, c.lines);
                    return 0;
                } catch (const std::runtime_error&) {
                    return 1;
                }
            },
            testsupport::ChildOptions{.unprivileged = true,
                                      .fileSizeLimit = c.limit,
                                      .timeoutSeconds = 10,
                                      .processLimit = {}});
        // Restored before the assertions, so that a failed ASSERT still leaves a folder the
        // temporary directory can be cleaned up from.
        testsupport::MakeWritable(folder);

        // -1 from RunInChild means the child did not run, which the message below reports.
        ASSERT_NE(code, -1) << "the child did not run";
        EXPECT_EQ(code, c.saved ? 0 : 1);
        if (c.saved) {
            EXPECT_EQ(common::ReadListFile(path, kHeader).lines, c.lines);
        } else {
            EXPECT_EQ(ReadAll(path), before);
        }
        // Hidden files are listed too, so a leftover file whose name starts with a dot would also
        // be caught.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("Dictionary.txt")})
            << "no temporary file is left behind";
    }
}

TEST_F(ListFileTest, ASaveKeepsLinksAndPermissions) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString target = dir.filePath(QStringLiteral("real/list.txt"));
    common::WriteListFile(target, kHeader, {QStringLiteral("old")});
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    const QString link = dir.filePath(QStringLiteral("list.txt"));
    // A relative link target, resolved from the folder that holds the link.
    ASSERT_TRUE(QFile::link(QStringLiteral("real/list.txt"), link));

    // Saved through the link. Afterwards the link must still be a link, the target must hold the
    // new line, and the target's mode must still be 0640.
    common::WriteListFile(link, kHeader, {QStringLiteral("new")});
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(common::ReadListFile(target, kHeader).lines, QStringList{QStringLiteral("new")});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ListFileTest, AFifoOrFolderInPlaceOfAListIsNeitherReadNorWritten) {
    const QString fifo = dir.filePath(QStringLiteral("fifo.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.txt"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.txt")));
    for (const QString& path : {fifo, folder}) {
        SCOPED_TRACE(path.toStdString());
        // In a child with a time limit: opening a FIFO for reading can wait for ever.
        const int code = testsupport::RunInChild(
            [&] {
                // The FIFO and the folder must both read as Missing. Return codes 2 and 3 tell a
                // wrong read status apart from a write that did not throw.
                if (common::ReadListFile(path, kHeader).status != common::ListFileStatus::Missing) {
                    return 2;
                }
                try {
                    common::WriteListFile(path, kHeader, {QStringLiteral("x")});
                    return 3;
                } catch (const std::runtime_error&) {
                    return 0;
                }
            },
            testsupport::ChildOptions{.unprivileged = false,
                                      .fileSizeLimit = {},
                                      .timeoutSeconds = 5,
                                      .processLimit = {}});
        EXPECT_EQ(code, 0);
    }
    struct stat st {};
    // lstat, so the entry itself is inspected: it must still be a FIFO and not a regular file put
    // in its place.
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

}  // namespace
