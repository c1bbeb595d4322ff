/*
 * Converts between strings and fixed-width byte fields whose text ends at the first 0 byte.
 */
#include "support/asciiz_field.h"

#include <algorithm>

namespace quillon {

std::string fromAsciiz(std::span<const std::uint8_t> field) {
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return std::string(field.begin(), end);
}

void toAsciiz(std::string_view s, std::span<std::uint8_t> field) {
    if (field.empty()) return;
    // An 8-byte field takes at most 7 characters; the empty field, already excluded, would make
    // this subtraction wrap.
    const std::size_t count = std::min(s.size(), field.size() - 1);
    std::copy_n(s.begin(), count, field.begin());
    field[count] = 0;
}

}  // namespace quillon
