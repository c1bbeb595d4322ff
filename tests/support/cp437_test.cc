// Code page 437 against Unicode: known characters of the table, the round trip of every byte,
// and the UTF-8 bytes of a text.
#include "support/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quillon {
namespace {

TEST(Cp437Test, KnownBytesMapToTheirCharacters) {
    struct Case {
        std::uint8_t byte;
        char32_t codePoint;
    };
    const Case cases[] = {
        {0x01, 0x0001},                                  // control characters stay controls
        {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x00C7},  // C cedilla
        {0x81, 0x00FC},                                  // u umlaut
        {0x85, 0x00E0},                                  // a grave, not U+0085
        {0x9E, 0x20A7},                                  // peseta sign
        {0xB0, 0x2591},                                  // light shade
        {0xC4, 0x2500},                                  // box horizontal
        {0xE1, 0x00DF},                                  // sharp s
        {0xE3, 0x03C0},                                  // pi
        {0xFE, 0x25A0},                                  // black square
        {0xFF, 0x00A0},                                  // no-break space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(cp437ToUnicode(c.byte), c.codePoint);
    }
}

TEST(Cp437Test, EveryByteMapsBackAndOthersHaveNone) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        EXPECT_EQ(unicodeToCp437(cp437ToUnicode(byte)), std::optional<std::uint8_t>(byte)) << b;
    }
    for (char32_t missing :
         {char32_t{0x80}, char32_t{0x85}, char32_t{0xA4}, char32_t{0x20AC}, char32_t{0x1F600}}) {
        EXPECT_EQ(unicodeToCp437(missing), std::nullopt) << static_cast<std::uint32_t>(missing);
    }
}

TEST(Cp437Test, TextBecomesUtf8) {
    EXPECT_EQ(cp437ToUtf8("Gr\x81\xE1 \xC4\xFE!"), "Gr\xC3\xBC\xC3\x9F \xE2\x94\x80\xE2\x96\xA0!");
    std::string astral;
    appendUtf8(astral, 0x1F600);
    EXPECT_EQ(astral, "\xF0\x9F\x98\x80");
    EXPECT_EQ(cp437ToUtf8(""), "");
}

}  // namespace
}  // namespace quillon
