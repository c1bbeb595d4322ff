// The JAM name checksum.
#include "formats/jam/jam_crc.h"

#include "support/crc32.h"
#include "support/letter_case.h"

namespace quillon {

std::uint32_t jamCrc(std::string_view text) {
    std::uint32_t crc = 0xFFFFFFFF;
    // The cast keeps bytes above 0x7F from being passed as negative values where char is signed.
    for (const char ch : text) crc = crc32Update(static_cast<std::uint8_t>(lowerChar(ch)), crc);
    return crc;
}

}  // namespace quillon
