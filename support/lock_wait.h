// LockWait: how long a refused region lock is waited for, and who hears that a wait goes
// on. The file layer only counts and calls; what a long wait shows is the caller's affair.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "support/retry_policy.h"

namespace quillon {

struct LockWait {
    // The longest wait by default: retryCount pauses of lockRetryDelay, about 15 s.
    static constexpr std::chrono::milliseconds defaultLimit = retryCount * lockRetryDelay;
    // How long a wait lasts before onLongWait hears of it.
    static constexpr std::chrono::milliseconds noticeAfter{1000};

    // A refused lock is tried limit / lockRetryDelay times, each refusal followed by the
    // pause; a limit below one pause means a single attempt and no pause.
    std::chrono::milliseconds limit = defaultLimit;
    // Called at most once per wait, with the program name of the file, at the first refusal
    // after noticeAfter of pauses; the wait goes on afterwards. Empty: nobody is told.
    std::function<void(std::string_view fileName)> onLongWait;

    // How many attempts limit allows (at least one).
    int attempts() const {
        const auto count = limit / lockRetryDelay;
        return count < 1 ? 1 : static_cast<int>(count);
    }
};

}  // namespace quillon
