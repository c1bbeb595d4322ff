// Numbers to texts and back, as the configuration, the bases and the console write them.
#include "support/number_text.h"

#include "support/trim_pad.h"

namespace quillon {

std::string longToStr(std::int32_t n) { return std::to_string(n); }

namespace {

const char hexDigits[] = "0123456789ABCDEF";

// The number in s (blanks trimmed): optional sign, then decimal digits or $ and hex digits.
// The magnitude is kept modulo 2^64 with an overflow mark, so strToWord can keep the low
// bits of any value and strToLong can refuse what does not fit.
struct ParsedNumber {
    bool valid = false;
    bool overflow = false;
    bool negative = false;
    std::uint64_t magnitude = 0;
};

ParsedNumber parseNumber(std::string_view text) {
    ParsedNumber parsed;
    const std::string trimmed = trimChar(text, ' ');
    std::string_view s = trimmed;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        parsed.negative = s.front() == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    if (s.empty()) return parsed;
    for (char ch : s) {
        unsigned digit = 0;
        if (ch >= '0' && ch <= '9') {
            digit = static_cast<unsigned>(ch - '0');
        } else if (base == 16 && ch >= 'a' && ch <= 'f') {
            digit = static_cast<unsigned>(ch - 'a' + 10);
        } else if (base == 16 && ch >= 'A' && ch <= 'F') {
            digit = static_cast<unsigned>(ch - 'A' + 10);
        } else {
            return parsed;
        }
        if (parsed.magnitude > (0xFFFFFFFFFFull)) parsed.overflow = true;
        parsed.magnitude = parsed.magnitude * base + digit;
    }
    parsed.valid = true;
    return parsed;
}

}  // namespace

std::int32_t strToLong(std::string_view s) {
    const ParsedNumber parsed = parseNumber(s);
    if (!parsed.valid || parsed.overflow) return 0;
    if (parsed.negative) {
        if (parsed.magnitude > 0x80000000ull) return 0;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(parsed.magnitude));
    }
    if (parsed.magnitude > 0x7FFFFFFFull) return 0;
    return static_cast<std::int32_t>(parsed.magnitude);
}

std::uint16_t strToWord(std::string_view s) {
    const ParsedNumber parsed = parseNumber(s);
    if (!parsed.valid) return 0;
    const std::uint64_t value = parsed.negative ? 0 - parsed.magnitude : parsed.magnitude;
    return static_cast<std::uint16_t>(value);
}

std::string hexByte(std::uint8_t b) { return std::string{hexDigits[b >> 4], hexDigits[b & 0x0F]}; }

std::string hexWord(std::uint16_t w) {
    return hexByte(static_cast<std::uint8_t>(w >> 8)) + hexByte(static_cast<std::uint8_t>(w));
}

std::string hexLong(std::uint32_t v) {
    return hexWord(static_cast<std::uint16_t>(v >> 16)) + hexWord(static_cast<std::uint16_t>(v));
}

}  // namespace quillon
