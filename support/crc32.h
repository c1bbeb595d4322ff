// The CRC-32 step (reflected, polynomial 0xEDB88320) used for name and tag checksums.
// Callers start from 0xFFFFFFFF and keep the result without a final inversion.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillon {

std::uint32_t crc32Update(std::uint8_t byte, std::uint32_t crc);

// The running CRC of every byte of text, from 0xFFFFFFFF, no final inversion.
std::uint32_t crc32Of(std::string_view text);

}  // namespace quillon
