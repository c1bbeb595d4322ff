// The removal of work files by the names a directory read found: dead ones of any work-file
// name go, a live one (its writer holds its lock) and every other name stay; the slots the
// process's own work files hold; the batch's choice between unnamed and named files.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "support/work_file.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

TEST(WorkFileBatchTest, StaleRemovalByNamesSparesLiveFilesAndOtherNames) {
    TempDir dir;
    dir.writeFile(".quillon-5.work", "dead");
    dir.writeFile(".quillon-00112233aabb.work", "dead");
    dir.writeFile(".quillon-x.work", "not a work-file name");
    dir.writeFile("1.msg", "a message");
    WorkFile live;
    ASSERT_EQ(live.create(dir.path()), ErrorCode::none);
    const std::vector<std::string> names = dir.list();
    EXPECT_EQ(removeStaleWorkFiles(dir.path(), names), 2);
    const std::string liveLeaf = live.name().substr(dir.path().size() + 1);
    std::vector<std::string> expected = {".quillon-x.work", "1.msg", liveLeaf};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.list(), expected);
}

// The slots the process's own work files hold are not tried again while they hold them
// (the k-th file of a batch would make k refused creates first); a slot another program's
// file takes is tried and refused; a slot given back is used again.
TEST(WorkFileBatchTest, OwnSlotsAreSkippedUntilTheirFilesAreGone) {
    TempDir dir;
    dir.writeFile(".quillon-0.work", "another writer's");
    struct Restore {
        ~Restore() { platform::restoreSyscalls(); }
    } restore;
    int creates = 0;
    const auto realOpen = platform::syscalls().open;
    platform::syscalls().open = [&](const char* path, int flags, mode_t mode) {
        if ((flags & O_CREAT) != 0) ++creates;
        return realOpen(path, flags, mode);
    };
    const auto leafOf = [&](const WorkFile& file) {
        return file.name().substr(dir.path().size() + 1);
    };
    WorkFile first;
    WorkFile second;
    WorkFile third;
    ASSERT_EQ(first.create(dir.path()), ErrorCode::none);
    EXPECT_EQ(leafOf(first), ".quillon-1.work");
    EXPECT_EQ(creates, 2);
    ASSERT_EQ(second.create(dir.path()), ErrorCode::none);
    EXPECT_EQ(leafOf(second), ".quillon-2.work");
    EXPECT_EQ(creates, 4);  // slot 0 refused again, slot 1 not tried
    EXPECT_EQ(first.discard(), ErrorCode::none);
    ASSERT_EQ(third.create(dir.path()), ErrorCode::none);
    EXPECT_EQ(leafOf(third), ".quillon-1.work");
    EXPECT_EQ(creates, 6);
}

// The batch's files are unnamed while the directory's file system has them; the first
// refusal (EOPNOTSUPP, as NFS answers) makes named work files of that and every later file in
// the directory without asking again, and a batch of both kinds commits as one. A real
// failure of the unnamed create is no reason to fall back: it fails its own file.
TEST(WorkFileBatchTest, UnnamedFilesUntilTheFileSystemRefusesThem) {
    TempDir dir;
    struct Restore {
        ~Restore() { platform::restoreSyscalls(); }
    } restore;
    int unnamedOpens = 0;
    int refuseWith = 0;
    const auto realOpen = platform::syscalls().open;
    platform::syscalls().open = [&](const char* path, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            ++unnamedOpens;
            if (refuseWith != 0) return errno = refuseWith, -1;
        }
        return realOpen(path, flags, mode);
    };
    const auto write = [](WorkFile& file, const std::string& text) {
        return file.append(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    WorkFileBatch batch;
    WorkFile file;
    ASSERT_EQ(batch.create(file, dir.path()), ErrorCode::none);
    ASSERT_EQ(write(file, "one"), ErrorCode::none);
    batch.add(std::move(file));
    EXPECT_TRUE(dir.list().empty());

    refuseWith = ENOSPC;
    EXPECT_EQ(batch.create(file, dir.path()), ErrorCode::diskFull);
    refuseWith = EOPNOTSUPP;
    for (const char* text : {"two", "three"}) {
        ASSERT_EQ(batch.create(file, dir.path()), ErrorCode::none);
        ASSERT_EQ(write(file, text), ErrorCode::none);
        batch.add(std::move(file));
    }
    EXPECT_EQ(unnamedOpens, 3);        // one, the failed create, the refusal
    EXPECT_EQ(dir.list().size(), 2u);  // two named work files

    const Result<std::vector<std::string>> leaves =
        batch.commit([](std::size_t index, int) { return std::to_string(index + 1) + ".msg"; });
    ASSERT_TRUE(leaves.ok());
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
    EXPECT_EQ(dir.readFile("1.msg"), "one");
    EXPECT_EQ(dir.readFile("3.msg"), "three");
}

}  // namespace
}  // namespace quillon
