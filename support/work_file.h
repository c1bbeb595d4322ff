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
#include <vector>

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
//   writeAt / append    through that descriptor only, positioned writes (pwrite) at 64-bit
//                       offsets, every result checked;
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
    friend class WorkFileBatch;

    // An unnamed file in the directory instead of a named work file (for WorkFileBatch):
    // nobody can see it, so it takes no lock; name() is the directory. invalidFunction when
    // the directory's file system has no unnamed files.
    ErrorCode createUnnamed(std::string_view directory);

    // The no-replace step of publish, without its syncs: the rename of the work file (the
    // link of an unnamed file); on success the work name is gone, the file has the leaf
    // returned, and the descriptor (with its lock) stays open.
    Result<std::string> renameToFirstFree(const NameGenerator& names);

    platform::FileHandle handle;
    std::string directory;  // as the caller named it
    std::string leaf;
    std::string workName;
    bool unnamed = false;  // an unnamed file not linked yet
    std::uint64_t written = 0;
};

// Removes from the directory every slot work file that no process holds (its lock can be
// taken): the leftovers of killed posts. Only the eight slot names are looked at, so the
// cost does not depend on the directory's size (a killed post that had to take a random
// name, with eight others busy, leaves its file for quillon-base check to report). The lock decides
// alone, without waiting for the file to age: a writer that finds the lock of its brand-new file
// taken by a cleaner gives that file up. Returns how many were removed; errors are skipped (the
// next open tries again).
int removeStaleWorkFiles(std::string_view directory);
// The same for the work files among the given leaves of the directory (any work-file name,
// the random ones included; other leaves are skipped): for a writer that has read the
// directory anyway, or that leaves more than the eight slot names behind when killed.
int removeStaleWorkFiles(std::string_view directory, std::span<const std::string> leaves);

// A group commit of work files in one directory, for a run that publishes many messages at
// once. Its files are unnamed (platform::createUnnamedFileIn) where the file system has them:
// no directory entry until the commit gives each its final name with a link that refuses a
// taken name, one directory operation per file where a named work file costs a create and a
// rename, and a kill leaves nothing of them. Elsewhere they are named work files as
// WorkFile::create makes them. Each file is written whole and handed over open: a named one's
// descriptor keeps its in-use lock, so a cleaner never takes a pending file for a killed
// post's. That costs one descriptor per
// pending file; the callers cap a batch at 256 files, which suits the usual limit of 1 024
// open files per process. A create past a lower limit fails its own message with
// tooManyOpenFiles and leaves the batch as it was; the run then commits the batch, which
// gives its descriptors back, and writes that message again (driver/post.h).
//
// commit() is the commit point of every file: one barrier for all their data (an fsync of
// each while the batch holds at most fsyncEachUpTo files, else one syncfs of the file
// system, which costs one journal commit instead of one per file; none under
// SyncPolicy::unsafeNoSync), then each file linked (unnamed) or renamed, in the order added,
// to the first free name offered (no-replace, as publish), then one sync of the directory
// (recorded for flushPendingSyncs() while final syncs are deferred). A kill before a file's
// link leaves nothing of it, before a named file's rename its work file for the cleaner; a
// power cut keeps of the batch only files whose data the barrier made durable, whole.
class WorkFileBatch final {
  public:
    // Offers the leaf for the file at index (in the order added) at attempt 0, 1, 2, ...,
    // or nullopt when there is none left; called again for the same index only when the
    // leaf it gave was taken, and for the next index only after the previous file was
    // renamed, so it may read the directory again and number on from the last name given.
    using NameGenerator = std::function<std::optional<std::string>(std::size_t index, int attempt)>;
    // Up to this many files the barrier is an fsync each; from one more on, a syncfs.
    static constexpr std::size_t fsyncEachUpTo = 2;

    WorkFileBatch() = default;
    WorkFileBatch(const WorkFileBatch&) = delete;
    WorkFileBatch& operator=(const WorkFileBatch&) = delete;
    ~WorkFileBatch() { discard(); }

    // Creates a file for the batch in the directory: an unnamed one while the directory's
    // file system has them, else a named work file (WorkFile::create, with its cleanup). The
    // first create in a directory finds out; after invalidFunction from the unnamed create the
    // batch makes named work files in that directory for as long as it lives (the formats
    // keep one batch per open base). Any other failure of the unnamed create is the result.
    [[nodiscard]] ErrorCode create(WorkFile& file, std::string_view directory,
                                   WorkFile::Cleanup cleanup = WorkFile::Cleanup::keep);

    // Takes over an open work file that holds its whole message. The files of one batch
    // share their directory.
    void add(WorkFile file);
    std::size_t size() const { return files.size(); }
    bool empty() const { return files.empty(); }

    // Publishes every file (see the class comment). The result is the leaf of each file in
    // the order added; the batch is empty afterwards. On a failure of the barrier, a rename
    // (fileExists when every name offered for a file was taken) or the directory sync the
    // whole batch is undone: work files not yet renamed are removed, and every file already
    // renamed or linked is removed again under its new name while that name still leads to it (the
    // same device and inode as the open descriptor; a file another program has since
    // renamed or replaced is left alone). Then the error is the result. A failed close after
    // all that (which local file systems never report) is reported too; the files stay then,
    // as for a single publish.
    [[nodiscard]] Result<std::vector<std::string>> commit(const NameGenerator& names);

    // Removes every work file of the batch (nothing is published).
    void discard();

  private:
    // Removes the renamed files [0, published) again where their names are still theirs,
    // and every work file after them; the batch is empty afterwards.
    void undo(std::size_t published, const std::vector<std::string>& leaves);

    std::vector<WorkFile> files;
    // The directory whose file system has no unnamed files, once an unnamed create said so.
    std::optional<std::string> namedOnlyIn;
};

}  // namespace quillon
