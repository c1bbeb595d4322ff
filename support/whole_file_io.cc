/*
 * Reads, writes or extends a file by name in one call, each through a local DosFile. After a
 * successful open, every later step runs only while no error is set, and the file is closed on
 * success and failure alike. Both writing functions open through openForWriting, which keeps the
 * contents of an existing file.
 */
#include "support/whole_file_io.h"

#include <algorithm>
#include <vector>

#include "support/dos_file.h"
#include "support/files_by_name.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

constexpr std::size_t growBlockBytes = 8000;

// The callers pass fileClose() as second, and arguments are evaluated before the call, so the
// close happens even when first already holds an error; that earlier error is the one returned.
ErrorCode firstError(ErrorCode first, ErrorCode second) {
    return first != ErrorCode::none ? first : second;
}

}  // namespace

ErrorCode readFileAt(std::string_view name, std::span<std::uint8_t> destination,
                     std::uint32_t offset) {
    // Tested before the open so that a missing file gets its own code.
    if (!fileExists(name)) return ErrorCode::readFileMissing;
    DosFile file;
    assignFile(file, name);
    if (!openExisting(file, OpenMode::readOnlyDenyNone, 1)) return file.lastError();
    ErrorCode error = file.fileSeek(offset);
    if (error == ErrorCode::none) {
        std::uint32_t got = 0;
        if (!readBlock(file, destination, got)) error = file.lastError();
    }
    return firstError(error, file.fileClose());
}

namespace {

// Opens a file for a whole-file write: the existing one (retried), or a new one.
ErrorCode openForWriting(DosFile& file, std::string_view name) {
    assignFile(file, name);
    if (fileExists(name)) {
        return openExisting(file, OpenMode::readWriteDenyNone, 1) ? ErrorCode::none : file.lastError();
    }
    return file.fileCreate(1);
}

}  // namespace

ErrorCode writeFileAt(std::string_view name, std::span<const std::uint8_t> source,
                      std::uint32_t offset) {
    DosFile file;
    if (const ErrorCode e = openForWriting(file, name); e != ErrorCode::none) return e;
    ErrorCode error = file.fileSeek(offset);
    // An empty source skips the write, yet the file has been created by then if it was missing.
    if (error == ErrorCode::none && !source.empty() && !writeBlock(file, source)) {
        error = file.lastError();
    }
    return firstError(error, file.fileClose());
}

ErrorCode growFile(std::string_view name, std::uint32_t size) {
    const std::vector<std::uint8_t> zeros(growBlockBytes, 0);
    DosFile file;
    if (const ErrorCode e = openForWriting(file, name); e != ErrorCode::none) return e;
    ErrorCode error = file.fileSeek(file.fileSize());
    // Signed, because target minus a block is negative for sizes below 8000; unsigned arithmetic
    // would wrap and keep the loop running.
    const std::int64_t target = size;
    // Full blocks stop while at most one block is still missing: growing from 0 to 20000 writes at
    // 0 and 8000, ends at 16000 since that is not below 12000, and leaves 4000 for the step below.
    while (error == ErrorCode::none &&
           file.fileSize() < target - static_cast<std::int64_t>(growBlockBytes)) {
        if (!writeBlock(file, zeros)) error = file.lastError();
    }
    // A file already at or above the target gets nothing and is never shortened.
    if (error == ErrorCode::none && file.fileSize() < target) {
        const auto rest = static_cast<std::size_t>(target - file.fileSize());
        if (!writeBlock(file, std::span(zeros).first(std::min(rest, growBlockBytes)))) {
            error = file.lastError();
        }
    }
    return firstError(error, file.fileClose());
}

}  // namespace quillon
