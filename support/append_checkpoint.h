// AppendCheckpoint: the commit point of one message in a base made of several files. It
// records what a write is about to change, puts it all back when the write fails or is
// abandoned, and makes the change durable in the format's order when it succeeds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/error_code.h"
#include "platform/file_handle.h"
#include "support/dos_file.h"

namespace quillon {

// How a format uses it, under the base's lock:
//   AppendCheckpoint checkpoint;
//   track() every file the message will grow, saveRegion() every record it will overwrite in
//   place, trackNewFile() every file it creates;
//   write the data (texts, headers) ...;  checkpoint.barrier();
//   write the commit record (the index entry that makes the message visible) ...;
//   write derived records (counts, info records) ...;  return checkpoint.commit();
// Until commit() has succeeded, a failure anywhere is undone by rollBack() or the destructor:
// saved regions are written back newest first, grown files cut back to their recorded sizes
// newest first (a file shorter than recorded is never extended), created files removed. A crash
// before the barrier leaves only bytes past the recorded sizes, which a format ignores and
// overwrites; a crash after it leaves data whose commit record may be missing, which is the old
// base again.
//
// Files are referenced, not owned: each must stay open until commit() or rollBack() returns.
// Not copyable; single-threaded, like the base that uses it.
class AppendCheckpoint final {
  public:
    AppendCheckpoint() = default;
    AppendCheckpoint(const AppendCheckpoint&) = delete;
    AppendCheckpoint& operator=(const AppendCheckpoint&) = delete;
    // rollBack() when still armed; its errors are dropped (call rollBack() where they matter).
    ~AppendCheckpoint();

    // Records the open file's present size in bytes. A file tracked twice keeps its first
    // size. The error of reading the size; the file is not tracked then.
    [[nodiscard]] ErrorCode track(DosFile& file);
    // track() for a file this write has just created (exclusively): a rollback closes and
    // removes it, and barrier() also syncs the directory that holds it.
    [[nodiscard]] ErrorCode trackNewFile(DosFile& file);
    // Keeps the present bytes [offset, offset + length) of the file so that a rollback writes
    // them back; bytes past the end of the file are not kept (the cut-back removes them). The
    // file is tracked as well.
    [[nodiscard]] ErrorCode saveRegion(DosFile& file, std::uint64_t offset, std::size_t length);
    // saveRegion() of bytes the caller has just read from the file under the same lock (a
    // base header, say), without reading them again. The file is tracked as well.
    [[nodiscard]] ErrorCode saveRegion(DosFile& file, std::uint64_t offset,
                                       std::span<const std::uint8_t> present);
    // Says that the tracked file gets no further writes in this checkpoint: once a barrier has
    // synced it, later barriers (commit() among them) skip it. A format that finishes a file
    // before its commit record saves a sync per file that way. No effect on a file that is not
    // tracked.
    void settle(const DosFile& file);
    // The size track() recorded, in bytes; 0 for a file that is not tracked.
    std::uint64_t sizeBefore(const DosFile& file) const;

    // Forces every tracked file to stable storage, in the order they were tracked (a settled
    // file that an earlier barrier synced is skipped), and the directories of created files
    // after them. Nothing under SyncPolicy::unsafeNoSync. The
    // first error; the checkpoint stays armed.
    [[nodiscard]] ErrorCode barrier();
    // Ends the write: barrier(), then the checkpoint is disarmed. When that last barrier
    // fails, the change is rolled back instead (the message might not survive a power cut,
    // so it is not reported saved) and the barrier's error is the result.
    // While final syncs are deferred (setFinalSyncsDeferred, support/sync_policy.h) this last
    // barrier syncs nothing: the files it would sync, and the directories of created files,
    // go to the process-wide pending set, which flushPendingSyncs() syncs later. A file that
    // cannot be put there (no descriptor left for its duplicate) makes it an ordinary
    // barrier.
    [[nodiscard]] ErrorCode commit();
    // Puts every tracked file back now and disarms. The first error; every step is tried.
    ErrorCode rollBack();
    // Cuts the tracked file back to size, but never below the size track() recorded and never
    // longer than it is: undoes one message of a group commit that wrote past the messages
    // before it, when only that message fails. The checkpoint stays armed, and the cut is
    // synced by the next barrier or rollBack(). invalidFunction for a file that is not
    // tracked or a checkpoint no longer armed; otherwise the error of the size or the cut.
    [[nodiscard]] ErrorCode cutBack(DosFile& file, std::uint64_t size);

    bool isArmed() const { return armed; }

  private:
    struct Tracked {
        DosFile* file = nullptr;
        std::uint64_t size = 0;
        platform::FileStatus identity;  // from track(); a created file's is read at commit()
        bool created = false;
        bool settled = false;  // no more writes: see settle()
        bool synced = false;   // a barrier synced it after it was settled
    };
    struct SavedRegion {
        DosFile* file = nullptr;
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };

    const Tracked* find(const DosFile& file) const;
    Tracked* find(const DosFile& file);
    // commit()'s last barrier while final syncs are deferred.
    ErrorCode deferLastBarrier();

    std::vector<Tracked> files;
    std::vector<SavedRegion> regions;
    bool armed = true;
};

}  // namespace quillon
