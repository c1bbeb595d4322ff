// The index window.
#include "formats/jam/jam_index_window.h"

#include <algorithm>
#include <span>

#include "support/byte_order.h"
#include "support/dos_file.h"
#include "support/retried_file_io.h"

namespace quillon {

ErrorCode JamIndexWindow::load(DosFile& indexFile, std::int64_t entry, std::int64_t lookBehind) {
    if (holds(entry)) return ErrorCode::none;
    // Emptied before the read, so a failed load leaves nothing held instead of old entries under a
    // new start.
    length = 0;
    if (entry < 0) return ErrorCode::none;
    // Entry 1000 with a lookBehind of 499 loads 501 to 1000, which suits a downward scan.
    // lookBehind must stay below capacity, or the block ends before the entry.
    start = std::max<std::int64_t>(0, entry - lookBehind);
    std::uint32_t got = 0;
    if (const ErrorCode e = readBlockAt(indexFile, start, entries, got); e != ErrorCode::none) {
        return e;
    }
    // Near the end of the file fewer entries arrive, and holds then refuses those beyond them.
    length = got;
    return ErrorCode::none;
}

JamIndexEntry JamIndexWindow::get(std::int64_t entry) const {
    const std::span<const std::uint8_t> record(
        entries.data() + (entry - start) * JamIndexLayout::sizeBytes, JamIndexLayout::sizeBytes);
    return {getLe32(record, JamIndexLayout::recipientCrc),
            getLe32(record, JamIndexLayout::headerOffset)};
}

// Changes the copy in memory only; the index file is not written here.
void JamIndexWindow::set(std::int64_t entry, const JamIndexEntry& value) {
    const std::span<std::uint8_t> record(
        entries.data() + (entry - start) * JamIndexLayout::sizeBytes, JamIndexLayout::sizeBytes);
    putLe32(record, JamIndexLayout::recipientCrc, value.recipientCrc);
    putLe32(record, JamIndexLayout::headerOffset, value.headerOffset);
}

}  // namespace quillon
