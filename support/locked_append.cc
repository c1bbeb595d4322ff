// Appending to a shared file under a whole-file lock.
#include "support/locked_append.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/file_handle.h"
#include "support/range_lock.h"
#include "support/retried_file_io.h"

namespace quillon {

namespace {

// From the first byte through 4 GiB: every byte such a file can have, and the range a
// program locking "the whole file" (l_len 0) conflicts with.
constexpr std::uint32_t wholeFileOffset = 0;
constexpr std::uint32_t wholeFileLength = 0xFFFFFFFF;

std::span<const std::uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

ErrorCode openOrCreate(DosFile& file, std::string_view fileName) {
    file.fileBind(fileName);
    if (openExisting(file, OpenMode::readWriteDenyNone, 1)) return ErrorCode::none;
    // Only a missing file leads on to the create; any other error goes back to the caller.
    if (file.lastError() != ErrorCode::fileNotFound) return file.lastError();
    Result<platform::FileHandle> created = platform::createNewFile(fileName);
    if (created) {
        // The new handle only serves to make the file and is closed at once; the open below goes
        // by name and gives a new file the same mode as an old one.
        if (const ErrorCode e = created->close(); e != ErrorCode::none) return e;
    } else if (created.error() != ErrorCode::fileExists) {
        return created.error();
    }
    return openExisting(file, OpenMode::readWriteDenyNone, 1) ? ErrorCode::none : file.lastError();
}

ErrorCode LockedFileView::scan(const std::function<bool(std::string_view block)>& visit) {
    std::vector<std::uint8_t> block(blockBytes);
    for (std::int64_t at = 0; at < bytes;) {
        // The last block may be shorter: 150000 bytes come as 65536, 65536 and 18928. The buffer
        // is used again for each block, so visit must copy what it wants to keep, and a line may
        // be split between two calls.
        const auto count =
            static_cast<std::size_t>(std::min<std::int64_t>(bytes - at, std::int64_t{blockBytes}));
        const std::span<std::uint8_t> part(block.data(), count);
        // openOrCreate sets record size 1, so the record number asked for here is also the byte
        // offset.
        if (const ErrorCode e = readExactlyAt(file, at, part); e != ErrorCode::none) return e;
        at += static_cast<std::int64_t>(count);
        if (!visit(std::string_view(reinterpret_cast<const char*>(part.data()), count))) break;
    }
    return ErrorCode::none;
}

Result<std::optional<char>> LockedFileView::lastByte() {
    if (bytes == 0) return std::optional<char>();
    std::uint8_t last = 0;
    if (const ErrorCode e = readExactlyAt(file, bytes - 1, std::span(&last, 1));
        e != ErrorCode::none) {
        return e;
    }
    return std::optional<char>(static_cast<char>(last));
}

ErrorCode appendUnderLock(
    std::string_view fileName,
    const std::function<Result<std::string>(LockedFileView& current)>& addition,
    const LockWait& wait) {
    DosFile file;
    if (const ErrorCode e = openOrCreate(file, fileName); e != ErrorCode::none) return e;
    ErrorCode result = ErrorCode::none;
    {
        Result<RangeLock> lock = RangeLock::acquire(file, wholeFileOffset, wholeFileLength, wait);
        if (!lock) return lock.error();
        // The size is taken under the lock: another writer may have appended since the open.
        const std::int64_t size = file.fileSize();
        LockedFileView view(file, size);
        // Runs while the lock is held, so what it finds in the view still holds at the write, as
        // long as other writers take the lock too. Its error does not return here: unlock and
        // close still follow.
        const Result<std::string> added = addition(view);
        if (!added) {
            result = added.error();
        } else if (!added->empty()) {
            result = writeBlockAt(file, size, asBytes(*added));
            if (result == ErrorCode::none) result = platform::syncFile(file.platformHandle());
        }
        // Unlocked by hand because the destructor would drop the error, and before fileClose
        // because unlock does nothing once the file is closed. An earlier error is kept over this
        // one.
        const ErrorCode unlocked = lock->unlock();
        if (result == ErrorCode::none) result = unlocked;
    }
    const ErrorCode closed = file.fileClose();
    return result != ErrorCode::none ? result : closed;
}

}  // namespace quillon
