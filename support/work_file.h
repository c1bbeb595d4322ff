// WorkFile: a file written under a private name in the directory it is meant for, and then
// published under the first free final name in one step. It is how a *.MSG message and a
// packet come into being, so that no other program ever sees half of one and no existing
// file is ever replaced or reached through a planted link.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error_code.h"
#include "platform/file_handle.h"
#include "platform/result.h"

namespace quillon {

// Work files are named ".quillon-" + a slot digit 0-7 + ".work", or, when eight writers are
// busy in one directory at once, ".quillon-" + 12 lower-case hex digits + ".work": hidden,
// and with an extension no tosser or reader looks for.
bool isWorkFileName(std::string_view leaf);

// The life of one work file:
//   create(directory)   a new name, created O_EXCL | O_NOFOLLOW and locked (an fcntl lock
//                       through the creating descriptor marks it as in use; a file whose
//                       lock a cleaner took first is given up for another name);
//   writeAt / append    through that descriptor only, 64-bit offsets, every result checked;
//   publish(names)      sync (SyncPolicy), then a no-replace rename to the first free name
//                       the generator offers, then the directory synced (SyncPolicy); the
//                       descriptor is closed last, which releases the lock;
//   discard()           or the destructor: the unpublished work file is removed.
// The work file is never reopened by name, so a link planted under its name (or a file
// swapped in) after the create is never written through.
class WorkFile final {
  public:
    // Offers the final name for attempt 0, 1, 2, ... (a leaf in the work file's directory),
    // or nullopt when there is no further name to try. It is called again only when the
    // name it gave was taken, so it may read the directory again before it answers.
    using NameGenerator = std::function<std::optional<std::string>(int attempt)>;

    WorkFile() = default;
    WorkFile(WorkFile&& other) noexcept;
    WorkFile& operator=(WorkFile&& other) noexcept;
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    ~WorkFile();

    // Creates the work file in the directory (a program name, DOS or POSIX form, with or
    // without its trailing separator; empty for the current directory). With
    // removeStale, the work files that killed posts left there are removed first
    // (removeStaleWorkFiles): a format asks for it on the first write after opening a base,
    // so that it costs one directory search per open base, not one per message. A work file
    // still open is discarded first.
    enum class Cleanup : std::uint8_t { keep, removeStale };
    [[nodiscard]] ErrorCode create(std::string_view directory, Cleanup cleanup = Cleanup::keep);
    bool isOpen() const { return handle.isOpen(); }
    // The program name of the open work file (directory and leaf), or empty.
    const std::string& name() const { return workName; }

    // Writes all bytes at the byte offset; a short write is finished or is an error.
    [[nodiscard]] ErrorCode writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Writes at the end of what was written so far.
    [[nodiscard]] ErrorCode append(std::span<const std::uint8_t> bytes);
    // The end of the furthest write so far.
    std::uint64_t size() const { return written; }

    // Publishes the work file. On success the result is the leaf it now has, the directory
    // entry is durable (unless SyncPolicy::unsafeNoSync, or, while final syncs are deferred,
    // once flushPendingSyncs() has run) and the object is closed. fileExists
    // when every name offered was taken; the work file is then kept, as on every other error,
    // for another publish or discard().
    [[nodiscard]] Result<std::string> publish(const NameGenerator& names);

    // Closes and removes the unpublished work file (nothing after a publish). The error of
    // the removal; the object is closed in any case.
    ErrorCode discard();

  private:
    platform::FileHandle handle;
    std::string directory;  // as the caller named it
    std::string leaf;
    std::string workName;
    std::uint64_t written = 0;
    std::uint64_t position = 0;  // of the descriptor, as far as known
};

// Removes from the directory every slot work file that no process holds (its lock can be
// taken): the leftovers of killed posts. Only the eight slot names are looked at, so the
// cost does not depend on the directory's size (a killed post that had to take a random
// name, with eight others busy, leaves its file for quillon-base check to report). The lock decides
// alone, without waiting for the file to age: a writer that finds the lock of its brand-new file
// taken by a cleaner gives that file up. Returns how many were removed; errors are skipped (the
// next open tries again).
int removeStaleWorkFiles(std::string_view directory);

}  // namespace quillon
