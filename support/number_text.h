// Numbers as texts and back: decimal, and hexadecimal with upper-case digits. Parsing takes
// blanks around, a sign and "$" for hexadecimal; anything else gives 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

std::string longToStr(std::int32_t n);
std::int32_t strToLong(std::string_view s);
std::uint16_t strToWord(std::string_view s);
std::string hexByte(std::uint8_t b);
std::string hexWord(std::uint16_t w);
std::string hexLong(std::uint32_t v);

}  // namespace quillon
