// Log appends: O_APPEND puts every write at the end, and the whole-file lock keeps programs
// that write a line in more than one call (or rotate the log) from cutting into ours.
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/error_map.h"
#include "platform/paths.h"
#include "platform/syscalls.h"

namespace quillon::platform {

namespace {

constexpr mode_t logFileMode = 0644;

ErrorCode writeWhole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = syscalls().write(fd, text.data() + done, text.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            return put < 0 ? errorFromErrno(errno) : ErrorCode::diskFull;
        }
    }
    return ErrorCode::none;
}

// As long as every other lock of the system waits: 150 attempts 100 ms apart, about 15 s.
constexpr int lockAttempts = 150;
constexpr long lockPauseMilliseconds = 100;

// The classic lock, not an open-file-description one: the log's readers and the other
// FidoNet programs take classic locks, and this descriptor is the process's only one on
// the file, so closing it drops nothing else. Never an unbounded wait: a program that keeps
// the lock must not hang the run (lockViolation after the attempts). A file system that
// cannot lock is written without one (invalidFunction), as the bases are.
ErrorCode lockWholeFile(int fd, short type) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;  // to the end of the file, however long it grows
    for (int attempt = 1;; ++attempt) {
        if (syscalls().fcntlLock(fd, F_SETLK, &range) == 0) return ErrorCode::none;
        const int err = errno;
        if (err == EINTR) continue;
        const ErrorCode e = errorFromErrno(err, Operation::lock);
        if (e != ErrorCode::lockViolation || attempt == lockAttempts) return e;
        syscalls().sleep(lockPauseMilliseconds);
    }
}

// Opened like a text file: O_NONBLOCK so that a FIFO (or a device) in the log's place
// cannot hold the open, and kept only when it is an ordinary file.
Result<int> openLog(const std::string& path) {
    int fd = -1;
    do {
        fd = syscalls().open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK,
                             logFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) return ErrorCode::pathNotFound;
        // A FIFO without a reader refuses a non-blocking writer: not a file either way.
        if (errno == ENXIO) return ErrorCode::accessDenied;
        return errorFromErrno(errno);
    }
    struct stat info;
    ErrorCode e = ErrorCode::none;
    if (syscalls().fstat(fd, &info) != 0) {
        e = errorFromErrno(errno);
    } else if (!S_ISREG(info.st_mode)) {
        e = ErrorCode::accessDenied;
    }
    if (e == ErrorCode::none) return fd;
    (void)syscalls().close(fd);
    return e;
}

}  // namespace

ErrorCode appendLogLine(std::string_view name, std::string_view bytes) {
    const Result<std::string> path = hostPath(name);
    if (!path) return path.error();
    const Result<int> opened = openLog(*path);
    if (!opened) return opened.error();
    const int fd = *opened;
    ErrorCode result = lockWholeFile(fd, F_WRLCK);
    const bool locked = result == ErrorCode::none;
    if (result == ErrorCode::invalidFunction) result = ErrorCode::none;
    if (result == ErrorCode::none) {
        std::string line(bytes);
        line += '\n';
        result = writeWhole(fd, line);
        if (locked) (void)lockWholeFile(fd, F_UNLCK);
    }
    if (syscalls().close(fd) != 0 && result == ErrorCode::none) result = errorFromErrno(errno);
    return result;
}

long processId() { return static_cast<long>(::getpid()); }

void writeErrorLine(std::string_view bytes) {
    std::string line(bytes);
    line += '\n';
    (void)writeWhole(STDERR_FILENO, line);
}

}  // namespace quillon::platform
