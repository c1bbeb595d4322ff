// Case changes. Which bytes change, and to what, ends up in files and on the console.
#include "support/letter_case.h"

namespace quillon {

namespace {

// Upper-case forms of code page 437's 0x80..0xA5: accented small letters become their
// capital, or the plain capital where the code page has no accented one.
constexpr std::array<std::uint8_t, 38> defaultNationalUpper = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49,
    0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99,
    0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5};

constexpr std::uint8_t byteOf(char ch) { return static_cast<std::uint8_t>(ch); }

}  // namespace

std::array<std::uint8_t, 38> nationalUpperTable = defaultNationalUpper;

char lowerChar(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

std::string lowerStr(std::string_view s) {
    std::string result(s);
    for (char& ch : result) ch = lowerChar(ch);
    return result;
}

std::string upperStr(std::string_view s) {
    std::string result(s);
    for (char& ch : result) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    }
    return result;
}

char upperCharNational(char ch) {
    const std::uint8_t b = byteOf(ch);
    if (ch >= 'a' && ch <= 'z') return static_cast<char>(ch - 32);
    if (b >= 0x80 && b <= 0xA5) return static_cast<char>(nationalUpperTable[b - 0x80]);
    return ch;
}

std::string upperStrNational(std::string_view s) {
    std::string result(s);
    for (char& ch : result) ch = upperCharNational(ch);
    return result;
}

// There is no country information to ask on this system: the built-in table stays.
void initNationalCase() { nationalUpperTable = defaultNationalUpper; }

}  // namespace quillon
