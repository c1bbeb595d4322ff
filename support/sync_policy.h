// When message data is forced to stable storage. The default keeps the promise that a message
// reported saved survives a power cut; the other setting trades that promise for speed.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error_code.h"
#include "platform/file_handle.h"

namespace quillon {

enum class SyncPolicy : std::uint8_t {
    // Every sync barrier of a format's write order is an fsync (the default).
    durable,
    // Barriers are skipped: a crash of the machine (not of the program) may lose or damage
    // recently saved messages. Only for bulk loads that can be repeated.
    unsafeNoSync,
};

// The policy of this process; durable until changed. Set once, by the program's start-up,
// before any base is written.
SyncPolicy syncPolicy();
void setSyncPolicy(SyncPolicy policy);

// Deferred final syncs, for a run of many messages. A message is saved (readers see it
// whole) once it has passed its commit point; it is on stable storage once its files have
// been synced after that. Off (the default), the last barrier of every message
// (AppendCheckpoint::commit()) syncs at once. On, that last barrier only records what it
// would have synced: a duplicate descriptor of each file (one per file, however many
// messages wrote it) and the directories of files it created, in a process-wide pending
// set; the barriers before the commit point stay as they are, so every message still reaches
// the disk in its format's order. flushPendingSyncs() then syncs the whole set at once. The
// caller decides when: before it erases a message's text, and before it reports the run
// done. Under SyncPolicy::unsafeNoSync nothing is recorded.
void setFinalSyncsDeferred(bool deferred);
bool finalSyncsDeferred();

// Adds the file (its device and inode: the identity that keeps one entry per file) to the
// pending set, through a duplicate of its descriptor. The error of the duplicate (no
// descriptor left, say); the caller then syncs the file itself.
[[nodiscard]] ErrorCode deferFileSync(const platform::FileHandle& file,
                                      const platform::FileStatus& identity);
// Adds the directory that holds the named file (a program name) to the pending set.
void deferDirectorySyncOf(std::string_view fileName);
// Adds the named directory itself (a program name; empty: the current directory).
void deferDirectorySync(std::string_view directory);
// True while the pending set holds something.
bool hasPendingSyncs();
// Syncs every file of the pending set, then every directory, closes the duplicates and
// empties the set. The first error; every sync is tried. none for an empty set.
[[nodiscard]] ErrorCode flushPendingSyncs();

}  // namespace quillon
