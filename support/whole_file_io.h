// Whole-file operations at an offset: each opens and closes its own file (with the retried
// operations) and returns the first error met.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/error_code.h"

namespace quillon {

// readFileMissing when the file does not exist; a read that stops at the end of the file is
// success and the rest of destination keeps its old contents.
ErrorCode readFileAt(std::string_view name, std::span<std::uint8_t> destination,
                     std::uint32_t offset = 0);
// Writes at the offset, creating the file when it does not exist.
ErrorCode writeFileAt(std::string_view name, std::span<const std::uint8_t> source,
                      std::uint32_t offset = 0);
// Makes the file at least size bytes long by appending zeros (8000 at a time); creates it
// when missing, also for size 0.
ErrorCode growFile(std::string_view name, std::uint32_t size);

}  // namespace quillon
