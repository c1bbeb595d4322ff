// The standard descriptors filled at start, the way database engines guard their files.
#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quillon::platform {

namespace {

bool inputClosed = false;

bool isClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

bool fillClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!isClosed(fd)) continue;
        if (fd == STDIN_FILENO) inputClosed = true;
        // The lowest free number is taken: this one, as every lower one is open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened == fd) continue;
        if (opened >= 0) (void)::close(opened);
        return false;
    }
    return true;
}

bool standardInputWasClosed() { return inputClosed; }

}  // namespace quillon::platform
