// An open file of the operating system and the one-call operations on it: read, write,
// positioned read and write, seek, size, truncate, sync and byte-range locks. Each wraps one
// system call, retries EINTR and finishes short transfers; errno becomes an ErrorCode in
// platform/error_map.cc.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/error_code.h"
#include "platform/result.h"

namespace quillon::platform {

enum class Access : std::uint8_t { readOnly, readWrite };

// Move-only owner of a descriptor; the destructor closes it silently. Use close() where the
// result matters.
class FileHandle final {
  public:
    FileHandle() = default;
    explicit FileHandle(int descriptor) : descriptor(descriptor) {}
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    bool isOpen() const { return descriptor >= 0; }
    int fd() const { return descriptor; }

    // Closes the descriptor; the handle is closed afterwards whatever the result.
    ErrorCode close();

  private:
    int descriptor = -1;
};

// Opens an existing file (no creation). Names are program names: DOS or POSIX form, looked
// up without regard to case (platform/paths.h). fileNotFound or pathNotFound when missing.
// Only an ordinary file (or a link to one) opens: a directory, FIFO, socket or device is
// accessDenied, at once and without waiting for a writer (the open does not block).
Result<FileHandle> openFile(std::string_view name, Access access);
// openFile, but never through a symbolic link at the name's place (dangling or not): that
// is accessDenied, so that a file the program does not own is never written through it.
Result<FileHandle> openFileNoFollow(std::string_view name, Access access);

// Creates the file, or empties an existing one, opened read/write (DOS "create"). An
// existing name that is not an ordinary file is accessDenied, as for openFile.
Result<FileHandle> createFile(std::string_view name);

// Creates a file that must not exist yet (O_EXCL, never following a symbolic link);
// fileExists when the name is taken.
Result<FileHandle> createNewFile(std::string_view name);

// Reads up to buffer.size() bytes at the current position; fewer only at end of file.
Result<std::size_t> readSome(const FileHandle& file, std::span<std::uint8_t> buffer);

// Writes all bytes at the current position. A write that cannot finish (no space) is
// diskFull; nothing is reported as written when an error is returned.
ErrorCode writeAll(const FileHandle& file, std::span<const std::uint8_t> bytes);

// Positioned transfers (pread, pwrite, pwritev): at a byte offset from the start of the
// file. The descriptor's file position is neither used nor moved, so a transfer at a known
// place is one system call. EINTR is retried and short transfers are finished, as above.
// Never on a descriptor opened with O_APPEND: Linux would append whatever the offset (none
// of the opens of this header makes one; platform/syscalls.h lists the pitfalls).
// readSomeAt: up to buffer.size() bytes; fewer only at end of file.
Result<std::size_t> readSomeAt(const FileHandle& file, std::uint64_t offset,
                               std::span<std::uint8_t> buffer);
// writeAllAt: all bytes at offset. diskFull when a write cannot finish; on any error some of
// the bytes may be in the file, and none is reported as written.
ErrorCode writeAllAt(const FileHandle& file, std::uint64_t offset,
                     std::span<const std::uint8_t> bytes);
// The pieces one after the other from offset, as one gathered write (pwritev) where the
// kernel takes them all, so a record and what follows it cost one call; short writes are
// finished from the byte where they stopped. Empty pieces are skipped.
ErrorCode writeAllAt(const FileHandle& file, std::uint64_t offset,
                     std::span<const std::span<const std::uint8_t>> pieces);

// Positions at a byte offset from the start; returns the new position.
Result<std::uint64_t> seekTo(const FileHandle& file, std::uint64_t offset);
Result<std::uint64_t> currentPosition(const FileHandle& file);
Result<std::uint64_t> sizeOf(const FileHandle& file);
// How many names the open file has (0 once it has been removed while open).
Result<std::uint64_t> linkCountOf(const FileHandle& file);
// The size and the identity of the open file (its device and inode), from one fstat.
struct FileStatus {
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
Result<FileStatus> statusOf(const FileHandle& file);
// A second descriptor of the same open file (close-on-exec, F_DUPFD_CLOEXEC): a sync through
// it syncs the file, also after the first descriptor has been closed.
Result<FileHandle> duplicateHandle(const FileHandle& file);

// Cuts (or extends with zeros) the file to size bytes; the position is not changed.
ErrorCode truncateTo(const FileHandle& file, std::uint64_t size);

// Forces data and metadata to disk (fsync); DOS's commit.
ErrorCode syncFile(const FileHandle& file);
// Forces every file of the file system that holds the file to disk (syncfs), data,
// metadata and directory entries alike: one journal commit for a batch of new files where
// one fsync each would cost a commit each. It waits for other programs' unwritten data on
// that file system as well, so it pays off for many files, not for one.
ErrorCode syncFileSystemOf(const FileHandle& file);

// Forces the directory that holds the named (existing) file to disk, so that a file created,
// renamed or linked into it survives a power cut under its name. Like syncFile, a file system
// that has nothing to commit (EINVAL, EROFS) counts as done.
ErrorCode syncDirectoryOf(std::string_view name);
// The same for the named directory itself (an empty name is the current directory).
ErrorCode syncDirectory(std::string_view directory);

// One attempt at an exclusive lock of [offset, offset + length); never waits.
// lockViolation when another open file description holds a conflicting lock;
// invalidFunction when the file system cannot lock at all (the DOS "sharing not installed").
// Locks are open-file-description locks where available, so closing another descriptor of
// the same file does not drop them, and two handles of one process do conflict. On a handle
// opened read-only the lock is a shared one (it still excludes every writer). An empty range
// locks nothing. unlockRegion releases a range taken through the same handle.
ErrorCode lockRegion(const FileHandle& file, std::uint64_t offset, std::uint64_t length);
ErrorCode unlockRegion(const FileHandle& file, std::uint64_t offset, std::uint64_t length);

}  // namespace quillon::platform
