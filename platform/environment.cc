// Environment variables.
#include "platform/environment.h"

#include <cstdlib>

namespace quillon::platform {

// Asks getenv and returns the value as a copy the caller owns.
std::optional<std::string> environmentVariable(std::string_view name) {
    // A string_view may lack the terminating null getenv needs.
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace quillon::platform
