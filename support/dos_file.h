// DosFile: an untyped file bound to a name, with a record size, and its single-call
// primitives. The retried operations, locks, name-based and whole-file operations built on it
// have headers of their own.
#pragma once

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

// A file bound to a name, closed or open, with a record size. Positions, sizes and counts
// are in records of that size. Move-only; the destructor closes an open file silently.
// The primitives make one attempt each and do not touch the file's last error.
// The last error is a word of the object, not of the process: the retried operations of
// support/retried_file_io.h (assignFile, openExisting, readBlock, writeBlock and the
// positioned transfers) leave their result in lastError() of the file they worked on, so two
// bases used on two threads never see each other's errors. Format classes copy it into
// their own last-error word.
// The file position is a value of the object, not of the descriptor: a seek only sets it,
// a position query only reads it, and every transfer is a positioned one (pread, pwrite,
// pwritev) at that value, which it then moves by what was transferred. A seek, a tell and a
// transfer at a known place therefore cost one system call together, the transfer. A
// failed transfer leaves the position where the transfer began (a retry starts there). The
// descriptor's own position is never used, so the descriptor must never be in append mode
// (Linux appends a pwrite to an O_APPEND file whatever its offset); platformHandle() users
// only size, truncate, sync and lock it.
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
    // For the retried operations (support/retried_file_io.h), the word's only writers.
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
    // Writes the pieces one after the other as one gathered write (pwritev): the records of
    // their bytes together (a part record at the end is left out, as above).
    ErrorCode fileWrite(std::span<const std::span<const std::uint8_t>> pieces);
    // Erases the bound (closed) file.
    ErrorCode fileErase();
    // Renames the bound (closed) file, never replacing an existing one (accessDenied), and
    // binds the new name.
    ErrorCode fileRename(std::string_view newName);

  private:
    std::string boundName;
    platform::FileHandle handle;
    std::uint16_t recordBytes = 1;
    // The byte offset of the next transfer. A fresh open is at 0.
    std::uint64_t position = 0;
    ErrorCode lastErrorWord = ErrorCode::none;
};

// Shorthands of the primitives for callers that only need to know whether they worked.
void closeQuietly(DosFile& file);
bool seekFile(DosFile& file, std::int64_t position);
// Forces the file's data to disk (fsync); reports nothing.
void commitHandle(DosFile& file);

}  // namespace quillon
