// The process's resource limits.
#include "platform/process_limits.h"

#include <sys/resource.h>

namespace quillon::platform {

std::optional<std::uint64_t> openFileLimit() {
    struct rlimit limit {};
    // RLIM_INFINITY is itself a number, so it is caught here: cast below, it would pass for a huge
    // real limit.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace quillon::platform
