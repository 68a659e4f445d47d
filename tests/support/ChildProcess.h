#pragma once

// Runs a piece of a test in a child process: as a user without privileges (permissions count
// there even when the tests run as root), under a file-size limit, or under a time limit that
// turns a hang into a failure instead of a stuck test run.

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#include <QString>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

namespace testsupport {

// The user the child runs as when the tests run as root.
constexpr uid_t kNobody = 65534;

struct ChildOptions {
    bool unprivileged = false;            // drop root to kNobody (others keep their user)
    std::optional<rlim_t> fileSizeLimit;  // writes past it fail with EFBIG
    unsigned timeoutSeconds = 10;         // the child is killed after this
    // Processes and threads the child's user may have; with the user's others counted, 0
    // makes every new thread fail. Root is not held to it: give it with unprivileged.
    std::optional<rlim_t> processLimit;
};

// The child's exit code (the body's return value); -1 when it died (killed by the time limit
// or a signal) or could not drop its privileges.
inline int RunInChild(const std::function<int()>& body, const ChildOptions& options = {}) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::alarm(options.timeoutSeconds);
        if (options.unprivileged && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0) {
                ::_exit(126);
            }
        }
        if (options.fileSizeLimit) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = *options.fileSizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.processLimit) {
            rlimit limit{};
            ::getrlimit(RLIMIT_NPROC, &limit);
            limit.rlim_cur = *options.processLimit;
            ::setrlimit(RLIMIT_NPROC, &limit);
        }
        const int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 126) return -1;
    return WEXITSTATUS(status);
}

// Makes `folder` one that the unprivileged child can enter and read but not write, and
// `file` in it one that the child may read and write. `parent` is the test's temporary
// folder above it, which the child must be able to pass through.
inline bool MakeReadOnlyFolderWithWritableFile(const QString& parent, const QString& folder,
                                               const QString& file) {
    const bool root = ::geteuid() == 0;
    const auto mode = [](const QString& path, mode_t m) {
        return ::chmod(QFile::encodeName(path).constData(), m) == 0;
    };
    // As root the folders stay root's (others may not write them); otherwise the owner gives
    // up writing the folder itself.
    return mode(parent, 0755) && mode(folder, root ? 0755 : 0555) && mode(file, root ? 0666 : 0644);
}

// Lets the test clean its folder again.
inline void MakeWritable(const QString& folder) {
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

}  // namespace testsupport
