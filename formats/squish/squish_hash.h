// The recipient-name hash stored in every Squish index record, which lets a scan for a
// user's mail skip the messages addressed to others without reading their headers.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillon {

// Hash of the name with A-Z folded to a-z; 0x6783 for "abc" in either case. Never has the
// top bit set.
std::uint32_t squishHash(std::string_view name);

}  // namespace quillon
