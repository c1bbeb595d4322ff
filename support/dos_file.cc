// DosFile's primitives: one system call each, none for a seek or a position query (the
// position lives in the object; the transfers are positioned ones).
#include "support/dos_file.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/file_system.h"

namespace quillon {

// Record size and position keep their old values here; the next successful open or create sets
// both afresh.
void DosFile::fileBind(std::string_view name) {
    (void)handle.close();
    boundName.assign(name);
}

// The old handle is closed before the new open is tried, so a failed call leaves the object closed
// rather than on its former file. Record size and position change only after success.
ErrorCode DosFile::fileOpen(OpenMode mode, std::uint16_t recordSize) {
    if (handle.isOpen()) (void)handle.close();
    // Linux has no sharing modes: deny-none is the ordinary open, and the one deny-write
    // user excludes other writers with a lock of its own.
    const platform::Access access = mode == OpenMode::readOnlyDenyNone
                                        ? platform::Access::readOnly
                                        : platform::Access::readWrite;
    Result<platform::FileHandle> opened = platform::openFile(boundName, access);
    if (!opened) return opened.error();
    handle = std::move(opened.value());
    // A record size of 0 becomes 1 because the size is a divisor in the position, size and
    // transfer arithmetic.
    recordBytes = recordSize == 0 ? 1 : recordSize;
    position = 0;
    return ErrorCode::none;
}

ErrorCode DosFile::fileOpenNoFollow(std::uint16_t recordSize) {
    if (handle.isOpen()) (void)handle.close();
    Result<platform::FileHandle> opened =
        platform::openFileNoFollow(boundName, platform::Access::readWrite);
    if (!opened) return opened.error();
    handle = std::move(opened.value());
    recordBytes = recordSize == 0 ? 1 : recordSize;
    position = 0;
    return ErrorCode::none;
}

ErrorCode DosFile::fileCreate(std::uint16_t recordSize) {
    if (handle.isOpen()) (void)handle.close();
    Result<platform::FileHandle> created = platform::createFile(boundName);
    if (!created) return created.error();
    handle = std::move(created.value());
    recordBytes = recordSize == 0 ? 1 : recordSize;
    position = 0;
    return ErrorCode::none;
}

ErrorCode DosFile::fileCreateNew(std::uint16_t recordSize) {
    if (handle.isOpen()) (void)handle.close();
    Result<platform::FileHandle> created = platform::createNewFile(boundName);
    if (!created) return created.error();
    handle = std::move(created.value());
    recordBytes = recordSize == 0 ? 1 : recordSize;
    position = 0;
    return ErrorCode::none;
}

// Closing a file that is not open is reported as invalidHandle, so a second close in a row does
// not return none.
ErrorCode DosFile::fileClose() {
    if (!handle.isOpen()) return ErrorCode::invalidHandle;
    return handle.close();
}

ErrorCode DosFile::fileSeek(std::int64_t record) {
    // Tested before the cast, which would turn -1 into a huge unsigned record number.
    if (record < 0) return ErrorCode::invalidParameter;
    return seekToByte(static_cast<std::uint64_t>(record) * recordBytes);
}

ErrorCode DosFile::seekToByte(std::uint64_t offset) {
    if (!handle.isOpen()) return ErrorCode::invalidHandle;
    // What lseek would refuse: an offset beyond what off_t holds. Past the end is fine, as
    // on DOS; a write there extends the file.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return ErrorCode::invalidParameter;
    }
    position = offset;
    return ErrorCode::none;
}

// Unlike filePosition, this tells a closed file (an error) from an open one standing at byte 0.
Result<std::uint64_t> DosFile::bytePosition() const {
    if (!handle.isOpen()) return ErrorCode::invalidHandle;
    return position;
}

std::int64_t DosFile::filePosition() const {
    // Rounds down inside a record: byte 300 with 128-byte records is record 2.
    return handle.isOpen() ? static_cast<std::int64_t>(position / recordBytes) : 0;
}

std::int64_t DosFile::fileSize() const {
    if (!handle.isOpen()) return 0;
    const Result<std::uint64_t> size = platform::sizeOf(handle);
    // A failed size query also gives 0, so 0 alone does not prove that the file is empty.
    return size ? static_cast<std::int64_t>(*size / recordBytes) : 0;
}

// Compares whole records, so a part record at the end counts as the end: in a 300-byte file of
// 128-byte records this is true from byte 256 on. A closed file gives 0 >= 0, also true, which
// ends a loop that reads until the end.
bool DosFile::fileAtEnd() const { return filePosition() >= fileSize(); }

ErrorCode DosFile::fileTruncate() {
    if (!handle.isOpen()) return ErrorCode::invalidHandle;
    // The cut is at the exact byte position, not rounded to a record.
    return platform::truncateTo(handle, position);
}

// A transfer moves the position only once it has succeeded; whatever stops it half-way (an
// error after some bytes moved, an exception out of an injected call) leaves it where the
// transfer began.
ErrorCode DosFile::fileRead(std::span<std::uint8_t> destination, std::uint32_t* recordsRead) {
    // Cleared first, so that a caller sees 0 records when the read fails.
    if (recordsRead != nullptr) *recordsRead = 0;
    // Rounded down to whole records: a 300-byte buffer with 128-byte records asks for 256 bytes,
    // and the last 44 are left untouched.
    const std::size_t wanted = destination.size() / recordBytes * recordBytes;
    const Result<std::size_t> got =
        platform::readSomeAt(handle, position, destination.first(wanted));
    if (!got) return got.error();
    // Moves by the bytes that arrived, even when shortRead is returned below. With 384 wanted and
    // 300 received, the position advances 300 while recordsRead becomes 2.
    position += *got;
    if (recordsRead != nullptr) {
        *recordsRead = static_cast<std::uint32_t>(*got / recordBytes);
        return ErrorCode::none;
    }
    return *got < wanted ? ErrorCode::shortRead : ErrorCode::none;
}

ErrorCode DosFile::fileWrite(std::span<const std::uint8_t> source) {
    const std::size_t wanted = source.size() / recordBytes * recordBytes;
    const ErrorCode e = platform::writeAllAt(handle, position, source.first(wanted));
    if (e == ErrorCode::none) position += wanted;
    return e;
}

ErrorCode DosFile::fileWrite(std::span<const std::span<const std::uint8_t>> pieces) {
    std::size_t total = 0;
    for (const std::span<const std::uint8_t> piece : pieces) total += piece.size();
    // Bytes still to be handed out, counted over all pieces together, so a record may straddle two
    // pieces. With 128-byte records, pieces of 100 and 200 bytes give 256, passed on as 100 and
    // 156.
    std::size_t left = total / recordBytes * recordBytes;
    std::vector<std::span<const std::uint8_t>> whole;
    whole.reserve(pieces.size());
    for (const std::span<const std::uint8_t> piece : pieces) {
        if (left == 0) break;
        whole.push_back(piece.first(std::min(piece.size(), left)));
        left -= whole.back().size();
    }
    // Worked out again because the loop has counted left down to 0.
    const std::size_t wanted = total / recordBytes * recordBytes;
    const ErrorCode e = platform::writeAllAt(handle, position, whole);
    if (e == ErrorCode::none) position += wanted;
    return e;
}

ErrorCode DosFile::fileErase() { return platform::removeFile(boundName); }

ErrorCode DosFile::fileRename(std::string_view newName) {
    const ErrorCode e = platform::renameNoReplace(boundName, newName);
    // The name changes only after success; after a refused rename the object still names the old
    // file.
    if (e == ErrorCode::none) boundName.assign(newName);
    return e;
}

// Also fits a file that is already closed, since the invalidHandle result is dropped.
void closeQuietly(DosFile& file) { (void)file.fileClose(); }

// The position is a record number, scaled by the file's record size; a closed file or a negative
// number gives false.
bool seekFile(DosFile& file, std::int64_t position) {
    return file.fileSeek(position) == ErrorCode::none;
}

void commitHandle(DosFile& file) { (void)platform::syncFile(file.platformHandle()); }

}  // namespace quillon
