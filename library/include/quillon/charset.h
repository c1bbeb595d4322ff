// quillon::Charset: what a post's text, names and subject are written in, and the CHRS
// control line that tells readers so.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillon {

enum class Charset : std::uint8_t {
    cp437,        // bytes stored as they are, no CHRS line (the default)
    utf8,         // UTF-8 stored as it is, "CHRS: UTF-8 4"
    utf8ToCp437,  // UTF-8 converted to code page 437, "CHRS: IBMPC 2"
};

// The value of the CHRS control line for the set, empty for cp437 (no line).
constexpr std::string_view chrsValue(Charset charset) {
    switch (charset) {
        case Charset::utf8:
            return "UTF-8 4";
        case Charset::utf8ToCp437:
            return "IBMPC 2";
        case Charset::cp437:
            break;
    }
    return {};
}

}  // namespace quillon
