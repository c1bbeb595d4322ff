// AppendCheckpoint: the cut-back of grown files and overwritten records, created files
// removed, and the syncs of a commit in tracking order with the directory of a new file.
#include "support/append_checkpoint.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "support/sync_policy.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

struct SyscallGuard {
    SyscallGuard() = default;
    ~SyscallGuard() { platform::restoreSyscalls(); }
    SyscallGuard(const SyscallGuard&) = delete;
    SyscallGuard& operator=(const SyscallGuard&) = delete;
};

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
        platform::syscalls().write = [](int, const void*, size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
        EXPECT_EQ(checkpoint.rollBack(), ErrorCode::diskFull);
    }
    EXPECT_EQ(dir.readFile("x"), "AAAACCCC");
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

}  // namespace
}  // namespace quillon
