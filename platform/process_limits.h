// The process's resource limits that the program sizes its work by.
#pragma once

#include <cstdint>
#include <optional>

namespace quillon::platform {

// How many descriptors the process may hold open at once (the soft RLIMIT_NOFILE), or
// nullopt when there is no limit or it cannot be asked.
std::optional<std::uint64_t> openFileLimit();

}  // namespace quillon::platform
