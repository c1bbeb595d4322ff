// AppendCheckpoint: the cut-back of grown files and overwritten records, created files
// removed, and the syncs of a commit in tracking order with the directory of a new file.
#include "support/append_checkpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "support/retried_file_io.h"
#include "support/sync_policy.h"
#include "tests/util/syscall_guard.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

using testing::SyscallGuard;

DosFile openForUpdate(const std::string& name) {
    DosFile file;
    file.fileBind(name);
    EXPECT_EQ(file.fileOpen(OpenMode::readWriteDenyNone, 1), ErrorCode::none);
    return file;
}

TEST(AppendCheckpointTest, AbandonedWriteRestoresEveryFile) {
    TempDir dir;
    DosFile text = openForUpdate(dir.writeFile("t", "old text"));
    DosFile index = openForUpdate(dir.writeFile("i", "AAAABBBB"));
    DosFile created;
    created.fileBind(dir.file("new"));
    {
        AppendCheckpoint checkpoint;
        ASSERT_EQ(checkpoint.track(text), ErrorCode::none);
        ASSERT_EQ(checkpoint.saveRegion(index, 4, 8), ErrorCode::none);  // 4 bytes exist
        ASSERT_EQ(created.fileCreate(1), ErrorCode::none);
        ASSERT_EQ(checkpoint.trackNewFile(created), ErrorCode::none);
        EXPECT_EQ(checkpoint.sizeBefore(text), 8u);
        ASSERT_EQ(writeBlockAt(text, 8, bytesOf(" and more")), ErrorCode::none);
        ASSERT_EQ(writeBlockAt(index, 4, bytesOf("CCCCDDDD")), ErrorCode::none);
        ASSERT_EQ(writeBlockAt(created, 0, bytesOf("x")), ErrorCode::none);
    }  // never committed
    EXPECT_EQ(dir.readFile("t"), "old text");
    EXPECT_EQ(dir.readFile("i"), "AAAABBBB");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"i", "t"}));
}

TEST(AppendCheckpointTest, CommitSyncsInTrackingOrderThenTheNewFilesDirectory) {
    SyscallGuard guard;
    TempDir dir;
    DosFile header = openForUpdate(dir.writeFile("h", ""));
    DosFile index = openForUpdate(dir.writeFile("x", ""));
    DosFile created;
    created.fileBind(dir.file("n"));
    ASSERT_EQ(created.fileCreate(1), ErrorCode::none);

    std::vector<int> synced;
    auto realSync = platform::syscalls().fsync;
    platform::syscalls().fsync = [&](int fd) {
        synced.push_back(fd);
        return realSync(fd);
    };
    AppendCheckpoint checkpoint;
    ASSERT_EQ(checkpoint.track(header), ErrorCode::none);
    ASSERT_EQ(checkpoint.track(index), ErrorCode::none);
    ASSERT_EQ(checkpoint.trackNewFile(created), ErrorCode::none);
    ASSERT_EQ(writeBlockAt(index, 0, bytesOf("entry")), ErrorCode::none);
    ASSERT_EQ(checkpoint.commit(), ErrorCode::none);
    EXPECT_FALSE(checkpoint.isArmed());
    ASSERT_EQ(synced.size(), 4u);  // header, index, new file, then its directory
    EXPECT_EQ(synced[0], header.platformHandle().fd());
    EXPECT_EQ(synced[1], index.platformHandle().fd());
    EXPECT_EQ(synced[2], created.platformHandle().fd());
    EXPECT_EQ(dir.readFile("x"), "entry");  // committed: kept after the checkpoint ends
}

// A file settled after its last write is synced by the next barrier only; the commit syncs
// what was written after that barrier. A region given by the caller is put back like a read one.
TEST(AppendCheckpointTest, SettledFileIsSyncedOnceAndGivenRegionIsRestored) {
    SyscallGuard guard;
    TempDir dir;
    DosFile text = openForUpdate(dir.writeFile("t", "old"));
    DosFile header = openForUpdate(dir.writeFile("h", "HEAD"));
    std::vector<int> synced;
    auto realSync = platform::syscalls().fsync;
    platform::syscalls().fsync = [&](int fd) {
        synced.push_back(fd);
        return realSync(fd);
    };
    {
        AppendCheckpoint checkpoint;
        ASSERT_EQ(checkpoint.track(text), ErrorCode::none);
        ASSERT_EQ(checkpoint.saveRegion(header, 0, bytesOf("HEAD")), ErrorCode::none);
        ASSERT_EQ(writeBlockAt(text, 3, bytesOf(" new")), ErrorCode::none);
        ASSERT_EQ(writeBlockAt(header, 0, bytesOf("head")), ErrorCode::none);
        checkpoint.settle(text);
        ASSERT_EQ(checkpoint.barrier(), ErrorCode::none);
        ASSERT_EQ(synced.size(), 2u);
        ASSERT_EQ(writeBlockAt(header, 4, bytesOf("+")), ErrorCode::none);
        ASSERT_EQ(checkpoint.barrier(), ErrorCode::none);
        ASSERT_EQ(synced.size(), 3u);  // the header again, not the settled text
        EXPECT_EQ(synced[2], header.platformHandle().fd());
        // Abandoned: both files as they were.
    }
    EXPECT_EQ(dir.readFile("t"), "old");
    EXPECT_EQ(dir.readFile("h"), "HEAD");
}

TEST(AppendCheckpointTest, FailedFinalSyncRollsBackAndIsReported) {
    SyscallGuard guard;
    TempDir dir;
    DosFile index = openForUpdate(dir.writeFile("x", "old"));
    platform::syscalls().fsync = [](int) {
        errno = EIO;
        return -1;
    };
    AppendCheckpoint checkpoint;
    ASSERT_EQ(checkpoint.track(index), ErrorCode::none);
    ASSERT_EQ(writeBlockAt(index, 3, bytesOf("new")), ErrorCode::none);
    EXPECT_NE(checkpoint.commit(), ErrorCode::none);
    EXPECT_EQ(dir.readFile("x"), "old");
}

// A write that shortened a file (an index cut to fewer records) and whose saved records cannot
// be written back (the disk refuses every write): the roll-back must not extend the file with
// zeros, which readers would take for records.
TEST(AppendCheckpointTest, RollBackNeverExtendsAShortenedFile) {
    SyscallGuard guard;
    TempDir dir;
    DosFile index = openForUpdate(dir.writeFile("x", "AAAABBBBCCCC"));
    {
        AppendCheckpoint checkpoint;
        ASSERT_EQ(checkpoint.saveRegion(index, 4, 8), ErrorCode::none);
        ASSERT_EQ(writeBlockAt(index, 4, bytesOf("CCCC")), ErrorCode::none);
        ASSERT_EQ(platform::truncateTo(index.platformHandle(), 8), ErrorCode::none);
        platform::syscalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
        EXPECT_EQ(checkpoint.rollBack(), ErrorCode::diskFull);
    }
    EXPECT_EQ(dir.readFile("x"), "AAAACCCC");
}

// One message of a group commit fails: its bytes go, the batch's earlier ones stay, the
// checkpoint still undoes the whole batch. A cut never goes below the recorded size, never
// extends the file, and needs a tracked file of an armed checkpoint.
TEST(AppendCheckpointTest, CutBackUndoesOneMessageAndKeepsTheCheckpointArmed) {
    TempDir dir;
    DosFile text = openForUpdate(dir.writeFile("t", "old"));
    DosFile other = openForUpdate(dir.writeFile("o", "other"));
    {
        AppendCheckpoint checkpoint;
        ASSERT_EQ(checkpoint.track(text), ErrorCode::none);
        EXPECT_EQ(checkpoint.cutBack(other, 0), ErrorCode::invalidFunction);
        ASSERT_EQ(writeBlockAt(text, 3, bytesOf("+first")), ErrorCode::none);
        ASSERT_EQ(writeBlockAt(text, 9, bytesOf("+second")), ErrorCode::none);
        EXPECT_EQ(checkpoint.cutBack(text, 9), ErrorCode::none);
        EXPECT_EQ(dir.readFile("t"), "old+first");
        EXPECT_EQ(checkpoint.cutBack(text, 20), ErrorCode::none);  // longer than the file
        EXPECT_EQ(dir.readFile("t"), "old+first");
        EXPECT_EQ(checkpoint.cutBack(text, 1), ErrorCode::none);  // below the recorded size
        EXPECT_EQ(dir.readFile("t"), "old");
        ASSERT_EQ(writeBlockAt(text, 3, bytesOf("+again")), ErrorCode::none);
        EXPECT_TRUE(checkpoint.isArmed());
        EXPECT_EQ(checkpoint.rollBack(), ErrorCode::none);
        EXPECT_EQ(checkpoint.cutBack(text, 3), ErrorCode::invalidFunction);
    }
    EXPECT_EQ(dir.readFile("t"), "old");
    EXPECT_EQ(dir.readFile("o"), "other");
}

TEST(AppendCheckpointTest, UnsafeNoSyncSkipsTheBarriers) {
    SyscallGuard guard;
    TempDir dir;
    DosFile index = openForUpdate(dir.writeFile("x", ""));
    int syncs = 0;
    platform::syscalls().fsync = [&](int) {
        ++syncs;
        return 0;
    };
    setSyncPolicy(SyncPolicy::unsafeNoSync);
    AppendCheckpoint checkpoint;
    ASSERT_EQ(checkpoint.track(index), ErrorCode::none);
    EXPECT_EQ(checkpoint.commit(), ErrorCode::none);
    setSyncPolicy(SyncPolicy::durable);
    EXPECT_EQ(syncs, 0);
}

// Turns deferred final syncs on for one test and leaves nothing pending behind it.
struct DeferredGuard {
    DeferredGuard() { setFinalSyncsDeferred(true); }
    ~DeferredGuard() {
        (void)flushPendingSyncs();
        setFinalSyncsDeferred(false);
    }
    DeferredGuard(const DeferredGuard&) = delete;
    DeferredGuard& operator=(const DeferredGuard&) = delete;
};

std::uint64_t inodeOfDescriptor(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}

std::uint64_t inodeOfName(const std::string& name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Three messages, each with its barrier before the commit record: the barriers sync as
// always, the commits sync nothing, and the flush syncs each file once (also one whose
// descriptor was closed meanwhile), the created file and its directory.
TEST(AppendCheckpointTest, DeferredCommitsLeaveOneSyncPerFileToTheFlush) {
    SyscallGuard guard;
    DeferredGuard deferred;
    TempDir dir;
    DosFile text = openForUpdate(dir.writeFile("t", ""));
    DosFile index = openForUpdate(dir.writeFile("x", ""));
    DosFile created;
    created.fileBind(dir.file("n"));
    std::vector<std::uint64_t> synced;  // inodes
    auto realSync = platform::syscalls().fsync;
    platform::syscalls().fsync = [&](int fd) {
        synced.push_back(inodeOfDescriptor(fd));
        return realSync(fd);
    };
    for (int message = 0; message < 3; ++message) {
        AppendCheckpoint checkpoint;
        ASSERT_EQ(checkpoint.track(text), ErrorCode::none);
        ASSERT_EQ(writeBlockAt(text, message, bytesOf("t")), ErrorCode::none);
        if (message == 0) {
            ASSERT_EQ(created.fileCreate(1), ErrorCode::none);
            ASSERT_EQ(checkpoint.trackNewFile(created), ErrorCode::none);
        }
        checkpoint.settle(text);
        ASSERT_EQ(checkpoint.barrier(), ErrorCode::none);
        ASSERT_EQ(checkpoint.track(index), ErrorCode::none);
        ASSERT_EQ(writeBlockAt(index, message, bytesOf("i")), ErrorCode::none);
        ASSERT_EQ(checkpoint.commit(), ErrorCode::none);
        EXPECT_FALSE(checkpoint.isArmed());
    }
    // The first barrier synced the text, the created file and its directory; the others the
    // text alone. Nothing of the index yet.
    ASSERT_EQ(synced.size(), 5u);
    EXPECT_EQ(std::count(synced.begin(), synced.end(), inodeOfName(dir.file("x"))), 0);
    EXPECT_TRUE(hasPendingSyncs());
    EXPECT_EQ(dir.readFile("x"), "iii");  // saved: readers see every message already
    ASSERT_EQ(index.fileClose(), ErrorCode::none);
    ASSERT_EQ(created.fileClose(), ErrorCode::none);
    synced.clear();
    ASSERT_EQ(flushPendingSyncs(), ErrorCode::none);
    EXPECT_FALSE(hasPendingSyncs());
    // The created file and the index once each, in the order they were tracked, then the
    // created file's directory.
    ASSERT_EQ(synced.size(), 3u);
    EXPECT_EQ(synced[0], inodeOfName(dir.file("n")));
    EXPECT_EQ(synced[1], inodeOfName(dir.file("x")));
    EXPECT_EQ(synced[2], inodeOfName(dir.path()));
    synced.clear();
    EXPECT_EQ(flushPendingSyncs(), ErrorCode::none);  // nothing left
    EXPECT_TRUE(synced.empty());
}

// A failed flush is reported, empties the set (the lost write is not hidden by a retry that
// the kernel would answer with success), and a commit after it is pending again.
TEST(AppendCheckpointTest, FailedFlushIsReportedAndTheSetStartsAgain) {
    SyscallGuard guard;
    DeferredGuard deferred;
    TempDir dir;
    DosFile index = openForUpdate(dir.writeFile("x", ""));
    bool failing = true;
    auto realSync = platform::syscalls().fsync;
    platform::syscalls().fsync = [&](int fd) {
        if (!failing) return realSync(fd);
        errno = EIO;
        return -1;
    };
    const auto commitOne = [&] {
        AppendCheckpoint checkpoint;
        ASSERT_EQ(checkpoint.track(index), ErrorCode::none);
        ASSERT_EQ(writeBlockAt(index, 0, bytesOf("i")), ErrorCode::none);
        ASSERT_EQ(checkpoint.commit(), ErrorCode::none);  // no sync made, none failed
    };
    commitOne();
    EXPECT_NE(flushPendingSyncs(), ErrorCode::none);
    EXPECT_FALSE(hasPendingSyncs());
    EXPECT_EQ(dir.readFile("x"), "i");  // committed, not rolled back
    failing = false;
    commitOne();
    EXPECT_TRUE(hasPendingSyncs());
    EXPECT_EQ(flushPendingSyncs(), ErrorCode::none);
}

// No descriptor left for the duplicate: the commit syncs at once, as without deferral.
// Under unsafeNoSync nothing is deferred and nothing synced.
TEST(AppendCheckpointTest, DeferredCommitFallsBackToItsOwnSync) {
    SyscallGuard guard;
    DeferredGuard deferred;
    TempDir dir;
    DosFile index = openForUpdate(dir.writeFile("x", ""));
    int syncs = 0;
    auto realSync = platform::syscalls().fsync;
    platform::syscalls().fsync = [&](int fd) {
        ++syncs;
        return realSync(fd);
    };
    auto realFcntl = platform::syscalls().fcntlFlags;
    platform::syscalls().fcntlFlags = [&](int fd, int command, int flags) {
        if (command == F_DUPFD_CLOEXEC) {
            errno = EMFILE;
            return -1;
        }
        return realFcntl(fd, command, flags);
    };
    {
        AppendCheckpoint checkpoint;
        ASSERT_EQ(checkpoint.track(index), ErrorCode::none);
        ASSERT_EQ(checkpoint.commit(), ErrorCode::none);
    }
    EXPECT_EQ(syncs, 1);
    EXPECT_FALSE(hasPendingSyncs());

    setSyncPolicy(SyncPolicy::unsafeNoSync);
    {
        AppendCheckpoint checkpoint;
        ASSERT_EQ(checkpoint.track(index), ErrorCode::none);
        ASSERT_EQ(checkpoint.commit(), ErrorCode::none);
    }
    setSyncPolicy(SyncPolicy::durable);
    EXPECT_EQ(syncs, 1);
    EXPECT_FALSE(hasPendingSyncs());
}

}  // namespace
}  // namespace quillon
