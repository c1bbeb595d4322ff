// Operations on names: attributes, directory searches with DOS wildcards and attribute masks,
// erase, no-replace rename, unique files, directories. Names are program names (DOS or POSIX
// form, see platform/paths.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error_code.h"
#include "platform/file_handle.h"
#include "platform/result.h"

namespace quillon::platform {

// DOS attribute bits as they are emulated here: an ordinary file has archive; a file without
// owner write permission is readOnly; a name beginning with "." is hidden; directories are
// directory. There are no system files or volume labels.
namespace attr {
constexpr std::uint8_t readOnly = 0x01;
constexpr std::uint8_t hidden = 0x02;
constexpr std::uint8_t system = 0x04;
constexpr std::uint8_t volumeLabel = 0x08;
constexpr std::uint8_t directory = 0x10;
constexpr std::uint8_t archive = 0x20;
}  // namespace attr

struct FileInfo {
    std::uint8_t attributes = 0;
    std::uint32_t packedTime = 0;  // DOS packed date/time of the last change, local time
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;  // the last change, seconds since the epoch
};

struct FindEntry {
    std::string name;  // the name as it is on disk, whole (never cut to 8.3)
    FileInfo info;
};

// Attributes of the exact name (no wildcards).
Result<FileInfo> queryFile(std::string_view name);

// Whether a host path names something, spelled exactly as given (no drive letters, no
// lookup in other cases): one stat, for a hint that must cost next to nothing.
bool hostPathExists(std::string_view path);

// Entries of the pattern's directory whose names match its last component under DOS wildcard
// rules (* and ?, "*.*" matches every name), without regard to case, sorted by name in byte
// order. Like DOS find-first, ordinary files always match; hidden, system and directory
// entries only when their bits are in attributeMask. An empty vector when nothing matches;
// pathNotFound when the directory does not exist. A pattern without wildcards finds only the
// entry that opening the name would reach (exact spelling, else the first case-folded match).
// "." and ".." are never returned. Waits for nothing; the directory's listing is cached.
Result<std::vector<FindEntry>> findFiles(std::string_view pattern, std::uint8_t attributeMask);

// The names findFiles would return for the same pattern and mask, in the same byte order,
// for callers that need no sizes or times. The directory, hidden and system bits are decided
// from the directory entry itself (its type as the directory read reports it, and the
// leading-dot rule), so a search of a large directory costs its read and no stat per entry.
// Only a symbolic link (followed, as findFiles follows it; a dangling one is left out) and
// an entry whose type the file system does not report cost a stat. Cached like findFiles.
Result<std::vector<std::string>> findFileNames(std::string_view pattern,
                                               std::uint8_t attributeMask);

// The names findFileNames would return for the same pattern and mask, handed to visit one at
// a time with their attributes (the name valid during its call only) in the order the
// directory gives them, from one read of the directory that is neither cached nor sorted and
// keeps nothing: for a caller that wants a figure from a large directory (its highest
// message number) rather than a list. A pattern without wildcards is looked up as findFileNames
// does. Errors as there.
ErrorCode visitFileNames(
    std::string_view pattern, std::uint8_t attributeMask,
    const std::function<void(std::string_view name, std::uint8_t attributes)>& visit);

// True when the DOS wildcard pattern matches the name (case-insensitive, DOS rules): name and
// extension are matched separately at the last dot; '*' matches any run, '?' one character or
// nothing at the end of a field. A pattern without a dot is matched against the whole name.
bool matchesWildcard(std::string_view pattern, std::string_view name);

ErrorCode removeFile(std::string_view name);

// Renames without ever replacing: accessDenied when the target exists (as DOS refuses).
ErrorCode renameNoReplace(std::string_view from, std::string_view to);

ErrorCode makeDirectory(std::string_view name);

// Names the program generates itself (work files, the next message or packet name), in a
// directory. The directory is looked up as any program name is; the leaf is used exactly as
// written, without the case-folded lookup of the other operations, because a generated name
// has one spelling and probing its case variants would cost a call per variant. An empty
// directory is the current one.
// createNewFileIn: as createNewFile (O_EXCL, never through a symbolic link).
Result<FileHandle> createNewFileIn(std::string_view directory, std::string_view leaf);
// renameNoReplaceIn: renames within the directory, never replacing: fileExists when the
// target name is taken (by anything, a dangling link included).
ErrorCode renameNoReplaceIn(std::string_view directory, std::string_view fromLeaf,
                            std::string_view toLeaf);
ErrorCode removeFileIn(std::string_view directory, std::string_view leaf);
// True when the name in the directory leads to the open file itself (the same inode).
bool isNamedBy(const FileHandle& file, std::string_view directory, std::string_view leaf);
// Opens an existing ordinary file (as openFile), never through a symbolic link.
Result<FileHandle> openFileIn(std::string_view directory, std::string_view leaf, Access access);

// Unnamed files: a file created in the directory without any name (O_TMPFILE), written
// through its descriptor, and given its name in one step, which refuses a taken name. No
// other program can see or open it before that; a kill or a power cut before the link leaves
// nothing at all (the file system frees it). The traps:
//   - The open must not carry O_EXCL, which would make the file unlinkable for ever.
//   - The link names the descriptor itself (AT_EMPTY_PATH) where the process may (it needs
//     CAP_DAC_READ_SEARCH; the kernel answers ENOENT without it), else it goes through
//     /proc/self/fd/N with AT_SYMLINK_FOLLOW, which costs the kernel a walk through /proc.
//     The first refusal makes the process use /proc from then on. Without /proc a process
//     without the capability could write the file but never name it, so
//     createUnnamedFileIn checks /proc/self/fd before the first unnamed file of the process
//     and refuses (invalidFunction) while it is missing.
//   - A kernel without O_TMPFILE reads the flags as a directory opened for writing (EISDIR);
//     a file system without it answers EOPNOTSUPP (NFS, FAT, many FUSE ones) or EINVAL. Each
//     is invalidFunction: the caller falls back to named work files.
//   - The new name reaches the disk with the directory's sync, as a rename's does; the data
//     needs its own barrier before the link.
// createUnnamedFileIn: a new unnamed file, read-write, mode 0644 before the umask, in the
// directory (looked up as any program name, as written first). invalidFunction when the
// system or the directory's file system has no unnamed files; any other error is a real
// failure (a missing directory, no permission, no space, too many open files).
Result<FileHandle> createUnnamedFileIn(std::string_view directory);
// linkUnnamedFileIn: gives the unnamed file the leaf (exactly as written) in the directory
// it was created in; fileExists when the name is taken (by anything, a dangling link
// included), and nothing is replaced.
ErrorCode linkUnnamedFileIn(const FileHandle& file, std::string_view directory,
                            std::string_view leaf);

// Creates a new empty file with a unique name in the directory (exclusively, never through
// a symbolic link) and returns it open with its full program name: the directory as given,
// a separator of its form ('\\' for DOS names, '/' otherwise), eight decimal digits. An empty
// directory is the current one (a bare name). cannotMake when no free name was found.
struct UniqueFile {
    FileHandle handle;
    std::string name;
};
Result<UniqueFile> createUniqueFile(std::string_view directory);

// The directory for temporary files of this run ($TMPDIR, else /tmp).
std::string temporaryDirectory();

}  // namespace quillon::platform
