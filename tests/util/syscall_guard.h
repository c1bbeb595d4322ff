// SyscallGuard: puts the real system-call table back when a test that replaced entries of it
// ends, also when an assertion ends the test early.
#pragma once

#include "platform/syscalls.h"

namespace quillon::testing {

struct SyscallGuard {
    SyscallGuard() = default;
    ~SyscallGuard() { platform::restoreSyscalls(); }
    SyscallGuard(const SyscallGuard&) = delete;
    SyscallGuard& operator=(const SyscallGuard&) = delete;
};

}  // namespace quillon::testing
