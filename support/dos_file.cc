// DosFile and the share-aware file operations built on it. The retry policy lives here and
// nowhere else: access denied on open, read and write is retried back to back; a refused
// region lock is retried with a pause after every refusal.
#include "support/dos_file.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace quillon {

namespace {

// The directory-search masks of the name-based operations: ordinary, read-only and hidden
// files for existence; every kind of entry for a size.
constexpr std::uint8_t existenceMask =
    platform::attr::readOnly | platform::attr::hidden | platform::attr::archive;
constexpr std::uint8_t anyEntryMask = 0x3F;

constexpr std::size_t growBlockBytes = 8000;

ErrorCode firstError(ErrorCode first, ErrorCode second) {
    return first != ErrorCode::none ? first : second;
}

}  // namespace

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

bool assignFile(DosFile& file, std::string_view name) {
    file.fileBind(name);
    file.setLastError(ErrorCode::none);
    return true;
}

bool openExisting(DosFile& file, OpenMode mode, std::uint16_t recordSize) {
    ErrorCode error = ErrorCode::accessDenied;
    for (int tries = retryCount; tries > 0 && error == ErrorCode::accessDenied; --tries) {
        error = file.fileOpen(mode, recordSize);
    }
    file.setLastError(error);
    return error == ErrorCode::none;
}

namespace {

// A transfer refused half-way may already have moved the file position; every retry starts
// again where the first attempt started, so no byte is skipped or written twice elsewhere.
template <class Attempt>
bool retryTransfer(DosFile& file, Attempt attempt) {
    const Result<std::uint64_t> start = file.bytePosition();
    ErrorCode error = ErrorCode::accessDenied;
    for (int tries = retryCount; tries > 0 && error == ErrorCode::accessDenied; --tries) {
        if (tries != retryCount && start) (void)file.seekToByte(*start);
        error = attempt();
    }
    file.setLastError(error);
    return error == ErrorCode::none;
}

}  // namespace

bool readBlock(DosFile& file, std::span<std::uint8_t> destination, std::uint32_t& recordsRead) {
    return retryTransfer(file, [&] { return file.fileRead(destination, &recordsRead); });
}

bool writeBlock(DosFile& file, std::span<const std::uint8_t> source) {
    return retryTransfer(file, [&] { return file.fileWrite(source); });
}

namespace {

// retryTransfer for a transfer at a known record: each attempt seeks there first (no call
// when the file is there already, as after the previous transfer that ended there; a real
// seek after a refused attempt, which forgot the position).
template <class Attempt>
ErrorCode retryTransferAt(DosFile& file, std::int64_t record, Attempt attempt) {
    ErrorCode error = ErrorCode::accessDenied;
    for (int tries = retryCount; tries > 0 && error == ErrorCode::accessDenied; --tries) {
        if (const ErrorCode e = file.fileSeek(record); e != ErrorCode::none) return e;
        error = attempt();
    }
    file.setLastError(error);
    return error;
}

}  // namespace

ErrorCode readBlockAt(DosFile& file, std::int64_t record, std::span<std::uint8_t> destination,
                      std::uint32_t& recordsRead) {
    recordsRead = 0;
    return retryTransferAt(file, record, [&] { return file.fileRead(destination, &recordsRead); });
}

ErrorCode readExactlyAt(DosFile& file, std::int64_t record, std::span<std::uint8_t> destination) {
    std::uint32_t got = 0;
    if (const ErrorCode e = readBlockAt(file, record, destination, got); e != ErrorCode::none) {
        return e;
    }
    return got * std::size_t{file.recordSize()} == destination.size() ? ErrorCode::none
                                                                      : ErrorCode::shortRead;
}

ErrorCode writeBlockAt(DosFile& file, std::int64_t record, std::span<const std::uint8_t> source) {
    return retryTransferAt(file, record, [&] { return file.fileWrite(source); });
}

ErrorCode tryLockRange(DosFile& file, std::uint32_t offset, std::uint32_t length) {
    const ErrorCode e = platform::lockRegion(file.platformHandle(), offset, length);
    return e == ErrorCode::invalidFunction ? ErrorCode::none : e;
}

ErrorCode lockRange(DosFile& file, std::uint32_t offset, std::uint32_t length) {
    ErrorCode error = ErrorCode::lockViolation;
    for (int tries = retryCount; tries > 0 && error == ErrorCode::lockViolation; --tries) {
        error = tryLockRange(file, offset, length);
        // The pause follows every refusal, the last one included.
        if (error == ErrorCode::lockViolation) platform::sleepFor(lockRetryDelay);
    }
    return error;
}

ErrorCode unlockRange(DosFile& file, std::uint32_t offset, std::uint32_t length) {
    const ErrorCode e = platform::unlockRegion(file.platformHandle(), offset, length);
    return e == ErrorCode::invalidFunction ? ErrorCode::none : e;
}

void commitHandle(DosFile& file) { (void)platform::syncFile(file.platformHandle()); }

std::int64_t getFileSize(std::string_view name) {
    const auto found = platform::findFiles(name, anyEntryMask);
    if (!found || found->empty()) return -1;
    return static_cast<std::int64_t>(found->front().info.size);
}

bool fileExists(std::string_view name) {
    if (name.empty()) return false;
    const auto found = platform::findFiles(name, existenceMask);
    return found && !found->empty();
}

bool pathExists(std::string_view name) {
    if (name.empty()) return false;
    const auto info = platform::queryFile(name);
    return info &&
           (info->attributes & (platform::attr::directory | platform::attr::volumeLabel)) == 0;
}

ErrorCode makeParentDirectory(std::string_view fileName) {
    const std::size_t separator = fileName.find_last_of("/\\");
    if (separator == std::string_view::npos || separator == 0) return ErrorCode::none;
    const std::string_view directory = fileName.substr(0, separator);
    if (directory.back() == ':') return ErrorCode::none;
    const Result<platform::FileInfo> there = platform::queryFile(directory);
    if (there) {
        return (there->attributes & platform::attr::directory) != 0 ? ErrorCode::none
                                                                    : ErrorCode::pathNotFound;
    }
    return platform::makeDirectory(directory);
}

ErrorCode makeParentDirectories(std::string_view fileName) {
    const std::size_t lastSeparator = fileName.find_last_of("/\\");
    if (lastSeparator == std::string_view::npos || lastSeparator == 0) return ErrorCode::none;
    const std::string_view parent = fileName.substr(0, lastSeparator);
    // Every prefix ending before a separator, then the parent itself; directories that
    // already exist refuse the make, which is no error here.
    for (std::size_t at = parent.find_first_of("/\\", 1);;
         at = parent.find_first_of("/\\", at + 1)) {
        const std::string_view prefix = parent.substr(0, at);
        if (!prefix.empty() && prefix.back() != ':') (void)platform::makeDirectory(prefix);
        if (at == std::string_view::npos) break;
    }
    const Result<platform::FileInfo> info = platform::queryFile(parent);
    if (!info) return info.error();
    return (info->attributes & platform::attr::directory) != 0 ? ErrorCode::none
                                                               : ErrorCode::pathNotFound;
}

bool eraseFile(std::string_view name) {
    DosFile file;
    file.fileBind(name);
    return file.fileErase() == ErrorCode::none;
}

std::string makeTempName(std::string_view directory) {
    Result<platform::UniqueFile> unique = platform::createUniqueFile(directory);
    if (!unique) return {};
    if (unique->handle.close() != ErrorCode::none) return {};
    if (platform::removeFile(unique->name) != ErrorCode::none) return {};
    return unique->name;
}

bool openShared(DosFile& file, std::string_view name) {
    file.fileBind(name);
    return openExisting(file, OpenMode::readWriteDenyNone, 1);
}

void closeQuietly(DosFile& file) { (void)file.fileClose(); }

bool seekFile(DosFile& file, std::int64_t position) {
    return file.fileSeek(position) == ErrorCode::none;
}

ErrorCode readFileAt(std::string_view name, std::span<std::uint8_t> destination,
                     std::uint32_t offset) {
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
    const std::int64_t target = size;
    while (error == ErrorCode::none &&
           file.fileSize() < target - static_cast<std::int64_t>(growBlockBytes)) {
        if (!writeBlock(file, zeros)) error = file.lastError();
    }
    if (error == ErrorCode::none && file.fileSize() < target) {
        const auto rest = static_cast<std::size_t>(target - file.fileSize());
        if (!writeBlock(file, std::span(zeros).first(std::min(rest, growBlockBytes)))) {
            error = file.lastError();
        }
    }
    return firstError(error, file.fileClose());
}

}  // namespace quillon
