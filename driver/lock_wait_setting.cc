// The LOCK_WAIT setting and the line of a long lock wait.
#include "driver/lock_wait_setting.h"

#include <chrono>
#include <optional>
#include <string>

#include "driver/console_lines.h"
#include "platform/environment.h"
#include "platform/paths.h"

namespace quillon {

void applyLockWait(PostSettings& settings, std::string_view seconds, std::string_view where) {
    std::uint64_t value = 0;
    bool valid = !seconds.empty() && seconds.size() <= 6;
    for (const char c : seconds) {
        if (c < '0' || c > '9') valid = false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (valid && value <= maxLockWaitSeconds) {
        settings.lockWaitSeconds = static_cast<std::uint32_t>(value);
        return;
    }
    writeWarning(std::string(where) + ": lock wait \"" + std::string(seconds) +
                 "\" is no number of seconds from 0 to " + std::to_string(maxLockWaitSeconds) +
                 "; the wait stays " + std::to_string(settings.lockWaitSeconds) + " seconds");
}

void applyLockWaitFromEnvironment(PostSettings& settings) {
    const std::optional<std::string> value = platform::environmentVariable(lockWaitVariable);
    if (value && !value->empty()) applyLockWait(settings, *value, lockWaitVariable);
}

LockWait runLockWait(const PostSettings& settings) {
    return {.limit = std::chrono::seconds(settings.lockWaitSeconds),
            .onLongWait = [](std::string_view file) {
                // The name as it is on disk, as the reason line of a failure gives it (a
                // format may build its names the DOS way).
                const Result<std::string> path = platform::hostPath(file);
                writeNotice("Waiting for " + (path ? *path : std::string(file)) +
                            ": locked by another program");
            }};
}

}  // namespace quillon
