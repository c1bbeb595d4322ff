// The program's title, as its PID control line and its banner give it.
#pragma once

#include <string_view>

namespace quillon {

inline constexpr std::string_view programTitle = "Quillon v1.11";

}  // namespace quillon
