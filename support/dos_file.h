// DosFile: an untyped file with a record size, and the share-aware operations on it:
// single-call primitives, the retried operations (access denied on open/read/write, lock
// violation on locks), name-based conveniences and whole-file operations at an offset.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error_code.h"
#include "platform/file_handle.h"
#include "platform/result.h"

namespace quillon {

// Access and sharing mode of an open. Linux has no sharing modes: deny-none is the
// ordinary open; deny-write is realised by the one caller (Ezycom) with a lock.
enum class OpenMode : std::uint8_t {
    readOnlyDenyNone = 0x40,
    readWriteDenyNone = 0x42,
    readWriteDenyWrite = 0x22,
};

// Attempts of every retried operation, and the pause after a refused lock.
constexpr int retryCount = 150;
constexpr std::chrono::milliseconds lockRetryDelay{100};

// A file bound to a name, closed or open, with a record size. Positions, sizes and counts
// are in records of that size. Move-only; the destructor closes an open file silently.
// The primitives make one attempt each and do not touch the file's last error.
// The last error is a word of the object, not of the process: the retried operations below
// (assignFile, openExisting, readBlock, writeBlock and the positioned transfers) leave their
// result in lastError() of the file they worked on, so two bases used on two threads never
// see each other's errors. Format classes copy it into their own last-error word.
// The object remembers the file position: a seek to where the file already is and a
// position query cost no system call. Every transfer goes through the object, which moves
// the memory by what was transferred; a failed seek or transfer forgets it, so the next
// seek is made for real. The descriptor is never shared with another position (no append
// mode; platformHandle() users only size, truncate, sync and lock it).
class DosFile final {
  public:
    DosFile() = default;
    DosFile(DosFile&&) noexcept = default;
    DosFile& operator=(DosFile&&) noexcept = default;
    DosFile(const DosFile&) = delete;
    DosFile& operator=(const DosFile&) = delete;
    ~DosFile() = default;

    const std::string& name() const { return boundName; }
    bool isOpen() const { return handle.isOpen(); }
    std::uint16_t recordSize() const { return recordBytes; }
    const platform::FileHandle& platformHandle() const { return handle; }
    // Error of the last retried operation on this object (none after its success).
    ErrorCode lastError() const { return lastErrorWord; }
    // For the retried operations of this header, which are the word's only writers.
    void setLastError(ErrorCode error) { lastErrorWord = error; }

    // Stores the name; no I/O; the file is closed afterwards.
    void fileBind(std::string_view name);
    // Opens the existing bound file (an open file is closed first). fileNotFound if missing.
    ErrorCode fileOpen(OpenMode mode, std::uint16_t recordSize);
    // fileOpen read/write deny-none, never through a symbolic link at the name's place (that
    // is accessDenied): for a file of the program's own that a link must not redirect.
    ErrorCode fileOpenNoFollow(std::uint16_t recordSize);
    // Creates the bound file, or empties an existing one, open read/write.
    ErrorCode fileCreate(std::uint16_t recordSize);
    // Creates the bound file, which must not exist yet (exclusively, never through a symbolic
    // link, dangling or not), open read/write. fileExists when the name is taken.
    ErrorCode fileCreateNew(std::uint16_t recordSize);
    ErrorCode fileClose();
    ErrorCode fileSeek(std::int64_t record);
    std::int64_t filePosition() const;
    // The same in bytes, for the retried transfers that return to where a refused attempt
    // started (a short read at the end may leave the position inside a record).
    ErrorCode seekToByte(std::uint64_t offset);
    Result<std::uint64_t> bytePosition() const;
    // Size in whole records; 0 when not open.
    std::int64_t fileSize() const;
    bool fileAtEnd() const;
    // Cuts the file at the current position.
    ErrorCode fileTruncate();
    // Reads destination.size() / recordSize records. With recordsRead, a short read at end
    // of file is no error and recordsRead tells how many whole records arrived; without it a
    // short read is shortRead.
    ErrorCode fileRead(std::span<std::uint8_t> destination, std::uint32_t* recordsRead = nullptr);
    // Writes all records of source; a short write is diskFull.
    ErrorCode fileWrite(std::span<const std::uint8_t> source);
    // Erases the bound (closed) file.
    ErrorCode fileErase();
    // Renames the bound (closed) file, never replacing an existing one (accessDenied), and
    // binds the new name.
    ErrorCode fileRename(std::string_view newName);

  private:
    static constexpr std::uint64_t unknownPosition = UINT64_MAX;

    std::string boundName;
    platform::FileHandle handle;
    std::uint16_t recordBytes = 1;
    // Where the descriptor's file position is, or unknownPosition. A fresh open is at 0.
    mutable std::uint64_t position = unknownPosition;
    ErrorCode lastErrorWord = ErrorCode::none;
};

// Retried operations; true on success, the error in file.lastError().
bool assignFile(DosFile& file, std::string_view name);
// fileOpen retried while accessDenied.
bool openExisting(DosFile& file, OpenMode mode, std::uint16_t recordSize);
// fileRead with a record count, retried while accessDenied; end of file is success.
bool readBlock(DosFile& file, std::span<std::uint8_t> destination, std::uint32_t& recordsRead);
// fileWrite retried while accessDenied; diskFull after a short write.
bool writeBlock(DosFile& file, std::span<const std::uint8_t> source);

// Positioned transfers for format code: fileSeek to the record, then the retried read or
// write; the result is the error itself (also left in file.lastError(), unless the seek
// failed) instead of a boolean.
// readBlockAt: recordsRead tells how many whole records arrived (fewer at end of file is no
// error). readExactlyAt: shortRead when the file ends before destination is full.
ErrorCode readBlockAt(DosFile& file, std::int64_t record, std::span<std::uint8_t> destination,
                      std::uint32_t& recordsRead);
ErrorCode readExactlyAt(DosFile& file, std::int64_t record, std::span<std::uint8_t> destination);
ErrorCode writeBlockAt(DosFile& file, std::int64_t record, std::span<const std::uint8_t> source);

// One lock attempt of the byte range (not records); invalidFunction (no locking on this
// file system) is reported as none.
ErrorCode tryLockRange(DosFile& file, std::uint32_t offset, std::uint32_t length);
// tryLockRange retried while lockViolation, pausing lockRetryDelay after each refusal: up to
// retryCount attempts, about 15 s, before lockViolation is returned.
ErrorCode lockRange(DosFile& file, std::uint32_t offset, std::uint32_t length);
// One unlock call, not retried; invalidFunction reported as none.
ErrorCode unlockRange(DosFile& file, std::uint32_t offset, std::uint32_t length);
// Forces the file's data to disk (fsync); reports nothing.
void commitHandle(DosFile& file);

// Name-based operations.
// Size of the first entry matching the name (any attribute), or -1 when nothing matches.
std::int64_t getFileSize(std::string_view name);
// True when an ordinary, read-only or hidden file matches (wildcards allowed).
bool fileExists(std::string_view name);
// True when the exact name exists and is not a directory; false for an empty name.
bool pathExists(std::string_view name);
bool eraseFile(std::string_view name);
// Makes the directory that holds the named file when it does not exist (one level: its own
// parent must exist). none when it exists afterwards; a name without a directory part, or
// one whose directory is a drive's root, needs nothing.
ErrorCode makeParentDirectory(std::string_view fileName);
// Creates every missing directory above the file (as "mkdir -p" of its parent). none when
// the parent exists afterwards; otherwise the error of the first directory that could not
// be made.
ErrorCode makeParentDirectories(std::string_view fileName);
// A full name for a new file in the directory that does not exist when the routine returns
// (the file is created exclusively and removed again), or empty on failure.
std::string makeTempName(std::string_view directory);
// fileBind, then openExisting read/write deny-none with record size 1.
bool openShared(DosFile& file, std::string_view name);
void closeQuietly(DosFile& file);
bool seekFile(DosFile& file, std::int64_t position);

// Whole-file operations; each opens and closes its own file. Result: the first error met.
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
