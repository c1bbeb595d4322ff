// The table through which every wrapper of platform/ calls the operating system. Tests
// replace entries to inject failures (the nth write fails with ENOSPC, a lock is refused);
// product code never touches it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>

namespace quillon::platform {

struct Syscalls {
    std::function<int(const char*, int, mode_t)> open;
    std::function<ssize_t(int, void*, size_t)> read;
    std::function<ssize_t(int, const void*, size_t)> write;
    std::function<off_t(int, off_t, int)> lseek;
    std::function<int(int, off_t)> ftruncate;
    std::function<int(int)> fsync;
    std::function<int(int)> close;
    std::function<int(int, int, struct flock*)> fcntlLock;
    std::function<int(const char*, const char*)> renameNoReplace;
    std::function<int(const char*)> unlink;
    std::function<void(long milliseconds)> sleep;
    // Entries added after the first set; the same rules apply (errno as the system sets it).
    std::function<int(int, struct stat*)> fstat;
    std::function<int(const char*, const char*)> link;
    std::function<int(const char*, const char*)> rename;  // may replace: fallback only
    std::function<int(const char*, mode_t)> mkdir;
};

// The table in use. Starts with the real system calls.
Syscalls& syscalls();

// Puts the real system calls back (for tests, after an injection).
void restoreSyscalls();

}  // namespace quillon::platform
