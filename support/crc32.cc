// The reflected CRC-32 table, made once at compile time.
#include "support/crc32.h"

#include <array>

namespace quillon {

namespace {

constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // Bits leave at the low end. For n = 128, seven plain shifts bring the bit down to 1 and
        // the eighth round leaves the polynomial itself.
        for (int round = 0; round < 8; ++round) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> crc32Table = makeTable();

}  // namespace

std::uint32_t crc32Update(std::uint8_t byte, std::uint32_t crc) {
    // Starting from 0xFFFFFFFF, byte 0xFF selects entry 0 and gives 0x00FFFFFF.
    return crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

std::uint32_t crc32Of(std::string_view text) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : text) crc = crc32Update(static_cast<std::uint8_t>(c), crc);
    return crc;
}

}  // namespace quillon
