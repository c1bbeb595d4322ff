// The recipient-name hash of the Squish index.
#include "formats/squish/squish_hash.h"

#include "support/letter_case.h"

namespace quillon {

std::uint32_t squishHash(std::string_view name) {
    std::uint32_t h = 0;
    for (char ch : name) {
        h = (h << 4) + static_cast<std::uint8_t>(lowerChar(ch));
        const std::uint32_t g = h & 0xF0000000u;
        if (g != 0) h |= (g >> 24) | g;
    }
    return h & 0x7FFFFFFFu;
}

}  // namespace quillon
