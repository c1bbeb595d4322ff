// For the tests that watch file transfers through the read and write entries of the
// system-call table (to fail the nth write, log what reached a file, count calls): makes the
// positioned entries (pread, pwrite, pwritev) go through the table's read and write entries,
// looked up at each call, so such a test sees every transfer in one place and in order, with
// the descriptor's position at the transfer's offset while it runs (a hook that asks
// ::lseek(fd, 0, SEEK_CUR) learns where the bytes go). The position is put back afterwards,
// as a positioned call leaves it. The crash harness, its power-loss recorder and fail_nth.h
// wrap the positioned entries themselves; this is for tests about what is written, not how.
// A SyscallGuard (or restoreSyscalls) puts the real entries back.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/syscalls.h"

namespace quillon::testing {

namespace plain_transfers_detail {

// Runs transfer with the descriptor's position at offset, then puts the position back.
template <class Transfer>
ssize_t atOffset(int fd, off_t offset, Transfer transfer) {
    const off_t was = ::lseek(fd, 0, SEEK_CUR);
    if (was < 0 || ::lseek(fd, offset, SEEK_SET) < 0) return -1;
    const ssize_t r = transfer();
    const int err = errno;
    (void)::lseek(fd, was, SEEK_SET);
    errno = err;
    return r;
}

}  // namespace plain_transfers_detail

inline void routePositionedThroughPlain() {
    using plain_transfers_detail::atOffset;
    platform::Syscalls& table = platform::syscalls();
    table.pread = [](int fd, void* buffer, size_t n, off_t at) {
        return atOffset(fd, at, [&] { return platform::syscalls().read(fd, buffer, n); });
    };
    table.pwrite = [](int fd, const void* bytes, size_t n, off_t at) {
        return atOffset(fd, at, [&] { return platform::syscalls().write(fd, bytes, n); });
    };
    table.pwritev = [](int fd, const struct iovec* pieces, int count, off_t at) {
        std::string joined;
        for (int i = 0; i < count; ++i) {
            joined.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
        }
        return atOffset(
            fd, at, [&] { return platform::syscalls().write(fd, joined.data(), joined.size()); });
    };
}

}  // namespace quillon::testing
