// Makes the nth write or fsync (counted from now on) of the descriptors a test picks fail
// with an errno, through the system-call table; every other call goes through. A write is
// any of write, pwrite and pwritev, counted together in the order they are made, so a
// failure can be injected at every write whichever form the code uses. A SyscallGuard puts
// the table back.
#pragma once

#include <cerrno>
#include <functional>
#include <memory>

#include "platform/syscalls.h"

namespace quillon::testing {

enum class FailedCall { write, fsync };

inline void failNthCall(FailedCall call, std::function<bool(int fd)> picks, int nth, int err) {
    auto seen = std::make_shared<int>(0);
    if (call == FailedCall::write) {
        platform::Syscalls& table = platform::syscalls();
        const auto fails = [=](int fd) {
            if (!picks(fd) || ++*seen != nth) return false;
            errno = err;
            return true;
        };
        const auto realWrite = table.write;
        table.write = [=](int fd, const void* bytes, size_t n) -> ssize_t {
            return fails(fd) ? -1 : realWrite(fd, bytes, n);
        };
        const auto realPwrite = table.pwrite;
        table.pwrite = [=](int fd, const void* bytes, size_t n, off_t at) -> ssize_t {
            return fails(fd) ? -1 : realPwrite(fd, bytes, n, at);
        };
        const auto realPwritev = table.pwritev;
        table.pwritev = [=](int fd, const struct iovec* pieces, int count, off_t at) -> ssize_t {
            return fails(fd) ? -1 : realPwritev(fd, pieces, count, at);
        };
    } else {
        const auto real = platform::syscalls().fsync;
        platform::syscalls().fsync = [=](int fd) {
            if (picks(fd) && ++*seen == nth) {
                errno = err;
                return -1;
            }
            return real(fd);
        };
    }
}

}  // namespace quillon::testing
