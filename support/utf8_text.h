// UTF-8 as the program takes it in: the check of well-formed input, its conversion to code
// page 437, and where a cut in bytes falls between characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// The offset of the first byte of the first ill-formed UTF-8 sequence (a byte that cannot
// begin a character, a sequence cut short, an overlong form, a surrogate, a code point above
// U+10FFFF), or nullopt when every byte is well-formed.
std::optional<std::size_t> firstInvalidUtf8(std::string_view bytes);

// The length of the longest prefix of bytes made of whole well-formed sequences, for a text
// checked block by block. bad tells what stops it: true, an ill-formed sequence begins
// there; false, the bytes end there or inside a sequence that more bytes may complete.
std::size_t wholeUtf8Prefix(std::string_view bytes, bool& bad);

// Well-formed UTF-8 as code page 437: ASCII (controls included) as it is, every other
// character as its code-page byte, "?" for a character the code page does not have.
std::string utf8ToCp437(std::string_view utf8);

// The text without an incomplete UTF-8 sequence at its very end (what cutting a field to its
// length in bytes may leave).
std::string_view withoutCutSequence(std::string_view utf8);

}  // namespace quillon
