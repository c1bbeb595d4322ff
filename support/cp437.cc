// The table of the upper half of code page 437, and its reverse lookup.
#include "support/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillon {

namespace {

// Unicode of the bytes 0x80-0xFF, in byte order (the IBM PC character set).
constexpr std::array<char32_t, 128> upperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

using ReverseEntry = std::pair<char32_t, std::uint8_t>;

// The upper half sorted by code point, for a binary search; made once at compile time.
constexpr std::array<ReverseEntry, 128> makeReverse() {
    std::array<ReverseEntry, 128> reverse{};
    for (std::size_t i = 0; i < upperHalf.size(); ++i) {
        reverse[i] = {upperHalf[i], static_cast<std::uint8_t>(0x80 + i)};
    }
    // Pairs compare by code point first. The 128 code points are all different, so the byte never
    // decides the order, and the sort gives the strictly ascending keys that unicodeToCp437
    // searches.
    std::sort(reverse.begin(), reverse.end());
    return reverse;
}

constexpr std::array<ReverseEntry, 128> reverseTable = makeReverse();

}  // namespace

char32_t cp437ToUnicode(std::uint8_t byte) {
    // This test also keeps the index below from going negative: 0x80 is entry 0 and 0xFF is entry
    // 127.
    if (byte < 0x80) return byte;
    return upperHalf[byte - 0x80];
}

// Inverts cp437ToUnicode: ASCII is answered directly, the rest by binary search in reverseTable.
// U+00E9 is entry 2 of upperHalf, so it comes back as 0x82.
std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint) {
    if (codePoint < 0x80) return static_cast<std::uint8_t>(codePoint);
    const auto found = std::lower_bound(
        reverseTable.begin(), reverseTable.end(), codePoint,
        [](const ReverseEntry& entry, char32_t value) { return entry.first < value; });
    // lower_bound gives the first entry not below the code point, which may be a larger one.
    // U+0080 lands on U+00A0, so equality has to be checked before the byte is used.
    if (found == reverseTable.end() || found->first != codePoint) return std::nullopt;
    return found->second;
}

// The value picks a length of one to four bytes; the lead byte takes the top bits and each
// following byte takes six more. U+00E9 becomes C3 A9, and U+2500 becomes E2 94 80.
void appendUtf8(std::string& out, char32_t codePoint) {
    const auto add = [&out](std::uint32_t value) { out += static_cast<char>(value); };
    const auto cp = static_cast<std::uint32_t>(codePoint);
    if (cp < 0x80) {
        add(cp);
    } else if (cp < 0x800) {
        add(0xC0 | (cp >> 6));
        add(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        add(0xE0 | (cp >> 12));
        add(0x80 | ((cp >> 6) & 0x3F));
        add(0x80 | (cp & 0x3F));
    } else {
        // Text from cp437ToUtf8 does not get here, because upperHalf has no entry above U+FFFF;
        // this branch serves direct callers.
        add(0xF0 | (cp >> 18));
        add(0x80 | ((cp >> 12) & 0x3F));
        add(0x80 | ((cp >> 6) & 0x3F));
        add(0x80 | (cp & 0x3F));
    }
}

std::string cp437ToUtf8(std::string_view bytes) {
    std::string out;
    // Exact for pure ASCII. Bytes from 0x80 up need two or three bytes each, so the string may
    // still grow.
    out.reserve(bytes.size());
    for (char c : bytes) appendUtf8(out, cp437ToUnicode(static_cast<std::uint8_t>(c)));
    return out;
}

}  // namespace quillon
