// Log appends: O_APPEND puts every write at the end, and the whole-file lock keeps programs
// that write a line in more than one call (or rotate the log) from cutting into ours.
#include "platform/log_file.h"

#include <fcntl.h>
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

// The classic lock, not an open-file-description one: the log's readers and the other
// FidoNet programs take classic locks, and this descriptor is the process's only one on
// the file, so closing it drops nothing else.
ErrorCode lockWholeFile(int fd, short type) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;  // to the end of the file, however long it grows
    while (syscalls().fcntlLock(fd, F_SETLKW, &range) != 0) {
        if (errno != EINTR) return errorFromErrno(errno);
    }
    return ErrorCode::none;
}

}  // namespace

ErrorCode appendLogLine(std::string_view name, std::string_view bytes) {
    const Result<std::string> path = hostPath(name);
    if (!path) return path.error();
    int fd = -1;
    do {
        fd = syscalls().open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, logFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT ? ErrorCode::pathNotFound : errorFromErrno(errno);
    ErrorCode result = lockWholeFile(fd, F_WRLCK);
    if (result == ErrorCode::none) {
        std::string line(bytes);
        line += '\n';
        result = writeWhole(fd, line);
        (void)lockWholeFile(fd, F_UNLCK);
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
