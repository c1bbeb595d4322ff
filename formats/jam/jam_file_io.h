// Positioned reads and writes of the JAM files through the retried operations of
// support/dos_file.h, returning the error instead of leaving it in lastFileError.
#pragma once

#include <cstdint>
#include <span>

#include "platform/error_code.h"
#include "platform/result.h"
#include "support/dos_file.h"

namespace quillon {

// Reads whole records at a record position; recordsRead tells how many arrived (fewer at
// the end of the file is no error).
ErrorCode jamReadAt(DosFile& file, std::int64_t record, std::span<std::uint8_t> destination,
                    std::uint32_t& recordsRead);
// Reads exactly destination.size() bytes (record size 1 files); shortRead when the file
// ends first.
ErrorCode jamReadExactly(DosFile& file, std::int64_t offset, std::span<std::uint8_t> destination);
// Writes all records at a record position.
ErrorCode jamWriteAt(DosFile& file, std::int64_t record, std::span<const std::uint8_t> source);
// Size of the open file in bytes, whatever its record size.
Result<std::uint64_t> jamByteSize(const DosFile& file);

}  // namespace quillon
