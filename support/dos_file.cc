// DosFile's primitives: one system call (or none, when the remembered position answers) each.
#include "support/dos_file.h"

#include "platform/file_system.h"

namespace quillon {

void DosFile::fileBind(std::string_view name) {
    (void)handle.close();
    boundName.assign(name);
}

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

ErrorCode DosFile::fileClose() {
    if (!handle.isOpen()) return ErrorCode::invalidHandle;
    return handle.close();
}

ErrorCode DosFile::fileSeek(std::int64_t record) {
    if (record < 0) return ErrorCode::invalidParameter;
    return seekToByte(static_cast<std::uint64_t>(record) * recordBytes);
}

ErrorCode DosFile::seekToByte(std::uint64_t offset) {
    if (handle.isOpen() && offset == position) return ErrorCode::none;
    position = unknownPosition;
    const Result<std::uint64_t> moved = platform::seekTo(handle, offset);
    if (moved) position = *moved;
    return moved.error();
}

Result<std::uint64_t> DosFile::bytePosition() const {
    if (handle.isOpen() && position != unknownPosition) return position;
    const Result<std::uint64_t> at = platform::currentPosition(handle);
    if (at) position = *at;
    return at;
}

std::int64_t DosFile::filePosition() const {
    const Result<std::uint64_t> at = bytePosition();
    return at ? static_cast<std::int64_t>(*at / recordBytes) : 0;
}

std::int64_t DosFile::fileSize() const {
    if (!handle.isOpen()) return 0;
    const Result<std::uint64_t> size = platform::sizeOf(handle);
    return size ? static_cast<std::int64_t>(*size / recordBytes) : 0;
}

bool DosFile::fileAtEnd() const { return filePosition() >= fileSize(); }

ErrorCode DosFile::fileTruncate() {
    // ftruncate leaves the position alone, also when it is now past the end.
    const Result<std::uint64_t> at = bytePosition();
    if (!at) return at.error();
    return platform::truncateTo(handle, *at);
}

// A transfer forgets the position before the call, so that whatever stops it half-way (an
// error after some bytes moved, an exception out of an injected call) leaves it unknown.
ErrorCode DosFile::fileRead(std::span<std::uint8_t> destination, std::uint32_t* recordsRead) {
    if (recordsRead != nullptr) *recordsRead = 0;
    const std::size_t wanted = destination.size() / recordBytes * recordBytes;
    const std::uint64_t start = position;
    position = unknownPosition;
    const Result<std::size_t> got = platform::readSome(handle, destination.first(wanted));
    if (!got) return got.error();
    if (start != unknownPosition) position = start + *got;
    if (recordsRead != nullptr) {
        *recordsRead = static_cast<std::uint32_t>(*got / recordBytes);
        return ErrorCode::none;
    }
    return *got < wanted ? ErrorCode::shortRead : ErrorCode::none;
}

ErrorCode DosFile::fileWrite(std::span<const std::uint8_t> source) {
    const std::size_t wanted = source.size() / recordBytes * recordBytes;
    const std::uint64_t start = position;
    position = unknownPosition;
    const ErrorCode e = platform::writeAll(handle, source.first(wanted));
    if (e == ErrorCode::none && start != unknownPosition) position = start + wanted;
    return e;
}

ErrorCode DosFile::fileErase() { return platform::removeFile(boundName); }

ErrorCode DosFile::fileRename(std::string_view newName) {
    const ErrorCode e = platform::renameNoReplace(boundName, newName);
    if (e == ErrorCode::none) boundName.assign(newName);
    return e;
}

void closeQuietly(DosFile& file) { (void)file.fileClose(); }

bool seekFile(DosFile& file, std::int64_t position) {
    return file.fileSeek(position) == ErrorCode::none;
}

void commitHandle(DosFile& file) { (void)platform::syncFile(file.platformHandle()); }

}  // namespace quillon
