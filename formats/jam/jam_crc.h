// The JAM name checksum: CRC-32 of the lower-cased text, used for the index's recipient CRC
// and the header's MSGID and REPLY CRCs.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillon {

// From 0xFFFFFFFF, every byte lower-cased (A-Z only) before it is fed in, no final
// inversion. An empty text yields 0xFFFFFFFF.
std::uint32_t jamCrc(std::string_view text);

}  // namespace quillon
