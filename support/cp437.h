// Code page 437, the character set of message texts, against Unicode both ways, and the
// UTF-8 form of a code-page-437 text for output that must be UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// The character a code-page-437 byte stands for. Bytes below 0x80 are ASCII and map to
// themselves, control characters included (texts use them as controls, not as the glyphs the
// PC showed for them); 0x80-0xFF map to the letters, box-drawing and symbol characters.
char32_t cp437ToUnicode(std::uint8_t byte);

// The code-page-437 byte of a character, or nullopt when the code page has none. Every
// result of cp437ToUnicode maps back to its byte.
std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint);

// Appends the UTF-8 encoding of a code point (at most U+10FFFF; surrogates are not checked).
void appendUtf8(std::string& out, char32_t codePoint);

// The UTF-8 form of a code-page-437 text, byte by byte.
std::string cp437ToUtf8(std::string_view bytes);

}  // namespace quillon
