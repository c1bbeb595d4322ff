// Small fixtures for the platform tests: scoped environment variables, a guard that puts
// the real system calls back, and directory timestamps moved into the past.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <optional>
#include <string>

#include "platform/syscalls.h"
#include "tests/util/syscall_guard.h"

namespace quillon::testing {

// Sets (or unsets, with nullopt) a variable for the life of the object.
class ScopedEnv final {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name(std::move(name)) {
        if (const char* old = ::getenv(this->name.c_str())) saved = old;
        if (value) {
            ::setenv(this->name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(this->name.c_str());
        }
    }
    ~ScopedEnv() {
        if (saved) {
            ::setenv(name.c_str(), saved->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name;
    std::optional<std::string> saved;
};

// Makes the table's open answer an O_TMPFILE open as a file system without unnamed files
// does (EOPNOTSUPP), so that a writer falls back to named work files; other opens pass.
inline void refuseUnnamedFiles() {
    platform::Syscalls& table = platform::syscalls();
    table.open = [real = table.open](const char* path, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
        return real(path, flags, mode);
    };
}

// Moves a directory's modification time an hour back, so that a listing read afterwards is
// trusted by the lookup cache (a very recent change would make it read the directory again).
inline void ageDirectory(const std::string& path) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace quillon::testing
