// Makes the nth write or fsync (counted from now on) of the descriptors a test picks fail
// with an errno, through the system-call table; every other call goes through. A
// SyscallGuard puts the table back.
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
        const auto real = platform::syscalls().write;
        platform::syscalls().write = [=](int fd, const void* bytes, size_t n) -> ssize_t {
            if (picks(fd) && ++*seen == nth) {
                errno = err;
                return -1;
            }
            return real(fd, bytes, n);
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
