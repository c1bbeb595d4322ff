// Byte builders for the configuration files of the area lookups, and the set-up both lookup
// targets share: no RA or GE variable and a current directory of their own, so that only the
// files of the input can be found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/util/le_bytes.h"

namespace quillon::fuzz {

inline void putByte(std::string& b, std::size_t at, std::uint8_t v) {
    if (b.size() < at + 1) b.resize(at + 1, '\0');
    b[at] = static_cast<char>(v);
}
using testing::putLe16;
using testing::putLe32;
// A count byte, then the text.
inline void putCounted(std::string& b, std::size_t at, std::string_view text) {
    putByte(b, at, static_cast<std::uint8_t>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
        putByte(b, at + 1 + i, static_cast<std::uint8_t>(text[i]));
    }
}
// The text, then a NUL.
inline void putNulTerminated(std::string& b, std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        putByte(b, at + i, static_cast<std::uint8_t>(text[i]));
    }
    putByte(b, at + text.size(), 0);
}

// Unsets RA and GE and enters the scratch directory; once per process.
void isolateLookups();

}  // namespace quillon::fuzz
