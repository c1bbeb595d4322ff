// Upper and lower case of code page 437 bytes: a-z only, or with the national letters
// (0x80..0xA5) too. File names, tags and keywords are compared through these.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

char lowerChar(char ch);
std::string lowerStr(std::string_view s);
std::string upperStr(std::string_view s);
char upperCharNational(char ch);
std::string upperStrNational(std::string_view s);
// Upper-case forms of 0x80..0xA5; filled by initNationalCase.
extern std::array<std::uint8_t, 38> nationalUpperTable;
void initNationalCase();

}  // namespace quillon
