// The run's lock wait: how long a post waits for a lock another program holds (LOCK_WAIT,
// QUILLON_LOCK_WAIT), and the console line that says a post is waiting.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/post_settings.h"
#include "support/lock_wait.h"

namespace quillon {

// The environment variable of the lock wait; the LOCK_WAIT keyword overrides it.
constexpr std::string_view lockWaitVariable = "QUILLON_LOCK_WAIT";
// The longest wait a setting may ask for: a day.
constexpr std::uint32_t maxLockWaitSeconds = 24 * 60 * 60;

// The wait in whole seconds from decimal digits (0: a lock is tried once); anything else, or
// more than maxLockWaitSeconds, leaves the setting as it was and writes a warning line
// naming where the value came from.
void applyLockWait(PostSettings& settings, std::string_view seconds, std::string_view where);

// applyLockWait of QUILLON_LOCK_WAIT when it is set and not empty.
void applyLockWaitFromEnvironment(PostSettings& settings);

// The LockWait of the run's bases and marker files: settings.lockWaitSeconds, and after a
// second of waiting the line "■ Waiting for <file>: locked by another program", once per
// wait (shown as warnings are: on standard error in a quiet run).
LockWait runLockWait(const PostSettings& settings);

}  // namespace quillon
