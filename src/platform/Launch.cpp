#include "platform/Launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <vector>

namespace platform {

namespace {

void MarkCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Runs in the child between fork and exec: only async-signal-safe calls, no allocation.
void MarkAllCloseOnExec() {
    // Linux 5.11 and later do it in one call.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Else the descriptors that are open, read from /proc with the raw system call (readdir
    // may allocate).
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                int fd = 0;
                bool number = entry->d_name[0] != '\0';
                for (const char* c = entry->d_name; *c && number; ++c) {
                    number = *c >= '0' && *c <= '9';
                    fd = fd * 10 + (*c - '0');
                }
                if (number && fd > 2 && fd != dir) MarkCloseOnExec(fd);
            }
        }
        ::close(dir);
        return;
    }
    // Without /proc: every number up to the limit.
    struct rlimit limit {};
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? limit.rlim_cur
                            : 65536;
    for (rlim_t fd = 3; fd < last; ++fd) MarkCloseOnExec(static_cast<int>(fd));
}

}  // namespace

void KeepDescriptorsFromChild(QProcess& process) {
    process.setChildProcessModifier(MarkAllCloseOnExec);
}

bool StartDetached(const QString& program, const QStringList& arguments, const QString& folder) {
    // Qt's own detached start (6.4) does not run the child set-up, so this one forks twice
    // itself: the grandchild, a child of init once its parent is gone, runs the program. What it
    // needs is made before the fork; between fork and exec only async-signal-safe calls run.
    const QByteArray path = QFile::encodeName(program);
    const QByteArray dir = QFile::encodeName(folder);
    std::vector<QByteArray> words{path};
    for (const QString& a : arguments) words.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The grandchild writes errno here when it cannot run the program; a successful exec
    // closes it empty.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::close(report[0]);
            MarkAllCloseOnExec();
            ::signal(SIGPIPE, SIG_DFL);
            int error = 0;
            if (!dir.isEmpty() && ::chdir(dir.constData()) != 0) {
                error = errno;
            } else {
                ::execv(argv[0], argv.data());
                error = errno;
            }
            while (::write(report[1], &error, sizeof error) < 0 && errno == EINTR) {
            }
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

}  // namespace platform
