// Small helpers of the benchmark driver: a counter on every entry of the platform's system
// call table, a wall clock, and running a program with its output thrown away.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/syscalls.h"

extern char** environ;

namespace quillon::bench {

// Counts every call through platform::syscalls() and the bytes its write entries (write,
// pwrite, pwritev) moved. The
// platform's stat/lstat of names and its directory reads do not go through the table; the
// whole-process cases count those with strace instead.
struct CallCounter {
    std::uint64_t calls = 0;
    std::uint64_t bytesWritten = 0;

    void reset() { calls = bytesWritten = 0; }
};

// Wraps each entry of the table in a counting lambda; the wrapped calls stay in place until
// platform::restoreSyscalls().
inline void countSyscalls(CallCounter& counter) {
    platform::Syscalls& table = platform::syscalls();
    const auto wrap = [&counter](auto& entry) {
        auto real = entry;
        entry = [&counter, real](auto... args) {
            ++counter.calls;
            return real(args...);
        };
    };
    wrap(table.open);
    wrap(table.read);
    wrap(table.lseek);
    wrap(table.ftruncate);
    wrap(table.fsync);
    wrap(table.close);
    wrap(table.fcntlLock);
    wrap(table.renameNoReplace);
    wrap(table.unlink);
    wrap(table.sleep);
    wrap(table.fstat);
    wrap(table.link);
    wrap(table.rename);
    wrap(table.mkdir);
    wrap(table.pread);
    auto realWrite = table.write;
    table.write = [&counter, realWrite](int fd, const void* bytes, size_t count) {
        ++counter.calls;
        const ssize_t put = realWrite(fd, bytes, count);
        if (put > 0) counter.bytesWritten += static_cast<std::uint64_t>(put);
        return put;
    };
    auto realPwrite = table.pwrite;
    table.pwrite = [&counter, realPwrite](int fd, const void* bytes, size_t count, off_t at) {
        ++counter.calls;
        const ssize_t put = realPwrite(fd, bytes, count, at);
        if (put > 0) counter.bytesWritten += static_cast<std::uint64_t>(put);
        return put;
    };
    auto realPwritev = table.pwritev;
    table.pwritev = [&counter, realPwritev](int fd, const struct iovec* pieces, int n, off_t at) {
        ++counter.calls;
        const ssize_t put = realPwritev(fd, pieces, n, at);
        if (put > 0) counter.bytesWritten += static_cast<std::uint64_t>(put);
        return put;
    };
}

class Stopwatch final {
  public:
    Stopwatch() : start(std::chrono::steady_clock::now()) {}
    double micros() const {
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count();
    }

  private:
    std::chrono::steady_clock::time_point start;
};

// Runs argv[0] (searched in PATH) with stdin, stdout and stderr on /dev/null, in the given
// directory when it is not empty; the exit status, or -1 when it could not run.
inline int runQuiet(const std::vector<std::string>& argv, const std::string& directory = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quillon::bench
