// Positioned reads and writes.
#include "formats/jam/jam_file_io.h"

namespace quillon {

// Each read or write seeks first, so none depends on where the previous one left the file.
// Positions count records of the file's own record size, and the exact read builds on the plain
// one, turning a short count into an error.
ErrorCode jamReadAt(DosFile& file, std::int64_t record, std::span<std::uint8_t> destination,
                    std::uint32_t& recordsRead) {
    recordsRead = 0;
    if (const ErrorCode e = file.fileSeek(record); e != ErrorCode::none) return e;
    return readBlock(file, destination, recordsRead) ? ErrorCode::none : lastFileError;
}

ErrorCode jamReadExactly(DosFile& file, std::int64_t offset, std::span<std::uint8_t> destination) {
    std::uint32_t got = 0;
    if (const ErrorCode e = jamReadAt(file, offset, destination, got); e != ErrorCode::none) {
        return e;
    }
    // got counts records, so it is scaled to bytes before the comparison.
    return got * std::size_t{file.recordSize()} == destination.size() ? ErrorCode::none
                                                                      : ErrorCode::shortRead;
}

ErrorCode jamWriteAt(DosFile& file, std::int64_t record, std::span<const std::uint8_t> source) {
    if (const ErrorCode e = file.fileSeek(record); e != ErrorCode::none) return e;
    return writeBlock(file, source) ? ErrorCode::none : lastFileError;
}

Result<std::uint64_t> jamByteSize(const DosFile& file) {
    return platform::sizeOf(file.platformHandle());
}

}  // namespace quillon
