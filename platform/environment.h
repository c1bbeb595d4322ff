// Environment variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon::platform {

// The value of the variable, or nullopt when it is not set.
std::optional<std::string> environmentVariable(std::string_view name);

}  // namespace quillon::platform
