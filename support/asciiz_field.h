// Fixed-width record fields holding a zero-terminated text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

// The text up to the first 0 byte (or the whole field).
std::string fromAsciiz(std::span<const std::uint8_t> field);
// s cut to leave room for its 0 byte; the bytes after the 0 stay as they are.
void toAsciiz(std::string_view s, std::span<std::uint8_t> field);

}  // namespace quillon
