// The real system calls behind the Syscalls table, and the table itself.
#include "platform/syscalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace quillon::platform {

namespace {

// renameat2 with RENAME_NOREPLACE: atomic, and refuses (EEXIST) when the target exists.
// Kernels or file systems without it answer EINVAL, ENOSYS or EOPNOTSUPP; the caller in
// file_system.cc then falls back to link + unlink.
int realRenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// nanosleep until the whole time has passed, also when a signal interrupts it.
void realSleep(long milliseconds) {
    // Zero or less returns at once; a negative time would only make nanosleep fail with EINVAL.
    if (milliseconds <= 0) return;
    // Split because nanosleep refuses a tv_nsec of a whole second or more: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec remaining{.tv_sec = milliseconds / 1000, .tv_nsec = (milliseconds % 1000) * 1000000L};
    // An interrupted call writes the unslept time back into remaining, so the retry sleeps only
    // the rest and signals do not lengthen the pause. Any error other than EINTR ends the loop.
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// Each entry passes its arguments on and returns the system's own result, leaving errno as the
// call set it. Callers such as writeWhole and lockWholeFile depend on that: they read errno
// straight after a failure and do their own EINTR retries.
Syscalls realSyscalls() {
    Syscalls table;
    table.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
    table.read = [](int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); };
    table.write = [](int fd, const void* bytes, size_t count) { return ::write(fd, bytes, count); };
    table.lseek = [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); };
    table.ftruncate = [](int fd, off_t size) { return ::ftruncate(fd, size); };
    table.fsync = [](int fd) { return ::fsync(fd); };
    table.syncfs = [](int fd) { return ::syncfs(fd); };
    table.close = [](int fd) { return ::close(fd); };
    // The variadic fcntl takes a pointer for lock commands and an int for flag commands, so each
    // form has its own entry with a typed argument.
    table.fcntlLock = [](int fd, int command, struct flock* range) {
        return ::fcntl(fd, command, range);
    };
    table.renameNoReplace = realRenameNoReplace;
    table.unlink = [](const char* path) { return ::unlink(path); };
    table.sleep = realSleep;
    table.fstat = [](int fd, struct stat* info) { return ::fstat(fd, info); };
    table.link = [](const char* from, const char* to) { return ::link(from, to); };
    table.rename = [](const char* from, const char* to) { return ::rename(from, to); };
    table.mkdir = [](const char* path, mode_t mode) { return ::mkdir(path, mode); };
    table.stat = [](const char* path, struct stat* info) { return ::stat(path, info); };
    table.lstat = [](const char* path, struct stat* info) { return ::lstat(path, info); };
    table.opendir = [](const char* path) { return ::opendir(path); };
    table.readdir = [](DIR* stream) { return ::readdir(stream); };
    table.closedir = [](DIR* stream) { return ::closedir(stream); };
    // F_GETFL takes no third argument, so flags is ignored for it; every other command gets flags
    // as its int.
    table.fcntlFlags = [](int fd, int command, int flags) {
        return command == F_GETFL ? ::fcntl(fd, F_GETFL) : ::fcntl(fd, command, flags);
    };
    table.linkat = [](int fromDir, const char* from, int toDir, const char* to, int flags) {
        return ::linkat(fromDir, from, toDir, to, flags);
    };
    table.pread = [](int fd, void* buffer, size_t count, off_t offset) {
        return ::pread(fd, buffer, count, offset);
    };
    table.pwrite = [](int fd, const void* bytes, size_t count, off_t offset) {
        return ::pwrite(fd, bytes, count, offset);
    };
    table.pwritev = [](int fd, const struct iovec* pieces, int count, off_t offset) {
        return ::pwritev(fd, pieces, count, offset);
    };
    return table;
}

}  // namespace

// The table is built on the first call and handed out by mutable reference, so an entry replaced
// through it changes what all later callers reach.
Syscalls& syscalls() {
    static Syscalls table = realSyscalls();
    return table;
}

// Assigns into the same object rather than making a new one, so references taken earlier stay
// valid and see the real calls again.
void restoreSyscalls() { syscalls() = realSyscalls(); }

}  // namespace quillon::platform
