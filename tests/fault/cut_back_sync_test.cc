// A write that fails after it grew the base's files (the disk refuses its first sync): the
// files are cut back to their sizes before the write, and the cut itself is synced after
// the last cut of each file, so that a power cut after the failure was reported cannot bring
// back half of the abandoned message. The base is then as it was, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "tests/fault/fault_base.h"
#include "tests/util/inode_of.h"
#include "tests/util/syscall_guard.h"
#include "tests/util/temp_dir.h"

namespace quillon::stress {
namespace {

using testing::TempDir;

using testing::inodeOf;
using testing::SyscallGuard;

struct FileEvent {
    bool cut = false;  // an ftruncate; else an fsync that succeeded
    std::uint64_t inode = 0;
};

class CutBackSyncTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CutBackSyncTest, EveryCutOfAFailedWriteIsSyncedAfterIt) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const std::string baseDir = dir.file("base");
    const std::string id = prepareBase(c, baseDir, 3);
    const auto before = snapshotTree(baseDir);

    SyscallGuard guard;
    std::vector<FileEvent> events;
    bool refused = false;
    platform::Syscalls& table = platform::syscalls();
    const auto realFsync = table.fsync;
    table.fsync = [&](int fd) {
        if (!refused) {
            refused = true;
            errno = EIO;
            return -1;
        }
        const int r = realFsync(fd);
        if (r == 0) events.push_back({.cut = false, .inode = inodeOf(fd)});
        return r;
    };
    const auto realTruncate = table.ftruncate;
    table.ftruncate = [&](int fd, off_t size) {
        events.push_back({.cut = true, .inode = inodeOf(fd)});
        return realTruncate(fd, size);
    };
    EXPECT_NE(postInProcess(id, serialLine("late", 0)), ErrorCode::none);
    platform::restoreSyscalls();
    ASSERT_TRUE(refused);

    std::set<std::uint64_t> cutFiles;
    for (const FileEvent& e : events) {
        if (e.cut) cutFiles.insert(e.inode);
    }
    ASSERT_FALSE(cutFiles.empty()) << "the write grew no file before its first sync";
    for (const std::uint64_t inode : cutFiles) {
        bool syncedSinceCut = false;
        for (const FileEvent& e : events) {
            if (e.inode != inode) continue;
            syncedSinceCut = !e.cut;
        }
        EXPECT_TRUE(syncedSinceCut) << "inode " << inode << " not synced after its last cut";
    }
    EXPECT_EQ(snapshotTree(baseDir), before);
    const Holding h = holding(c, baseDir);
    EXPECT_TRUE(h.opened);
    EXPECT_EQ(h.serials, serialsBefore(3));
    EXPECT_TRUE(h.problems.empty()) << h.problems.front();
}

// The formats that grow several files in place under one commit point; *.MSG files and
// packets are written whole into files of their own and never cut back.
std::vector<FormatCase> formatsWithCutBack() {
    std::vector<FormatCase> cases;
    for (const FormatCase& c : allFormatCases()) {
        if (c.format != 'F' && c.format != 'P') cases.push_back(c);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, CutBackSyncTest, ::testing::ValuesIn(formatsWithCutBack()),
                         caseName);

}  // namespace
}  // namespace quillon::stress
