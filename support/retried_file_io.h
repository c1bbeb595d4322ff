// The retried operations on a DosFile: opens, reads and writes refused with access denied (a
// program sharing the file holds it for a moment) are tried again, up to retryCount times.
// Each leaves its result in file.lastError().
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/error_code.h"
#include "support/dos_file.h"

namespace quillon {

// Retried operations; true on success, the error in file.lastError().
bool assignFile(DosFile& file, std::string_view name);
// fileOpen retried while accessDenied.
bool openExisting(DosFile& file, OpenMode mode, std::uint16_t recordSize);
// fileRead with a record count, retried while accessDenied; end of file is success.
bool readBlock(DosFile& file, std::span<std::uint8_t> destination, std::uint32_t& recordsRead);
// fileWrite retried while accessDenied; diskFull after a short write.
bool writeBlock(DosFile& file, std::span<const std::uint8_t> source);
// fileBind, then openExisting read/write deny-none with record size 1.
bool openShared(DosFile& file, std::string_view name);

// Positioned transfers for format code: fileSeek to the record (no system call: the
// position lives in the DosFile), then the retried read or write, one pread or pwrite; the
// result is the error itself (also left in file.lastError(), unless the seek failed) instead
// of a boolean.
// readBlockAt: recordsRead tells how many whole records arrived (fewer at end of file is no
// error). readExactlyAt: shortRead when the file ends before destination is full.
ErrorCode readBlockAt(DosFile& file, std::int64_t record, std::span<std::uint8_t> destination,
                      std::uint32_t& recordsRead);
ErrorCode readExactlyAt(DosFile& file, std::int64_t record, std::span<std::uint8_t> destination);
ErrorCode writeBlockAt(DosFile& file, std::int64_t record, std::span<const std::uint8_t> source);
// The pieces one after the other from the record on, one gathered write (pwritev).
ErrorCode writeBlockAt(DosFile& file, std::int64_t record,
                       std::span<const std::span<const std::uint8_t>> pieces);

}  // namespace quillon
