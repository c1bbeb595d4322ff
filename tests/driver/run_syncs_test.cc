// The syncs of a run with its base kept open: the last sync of each message is left to the
// end of the run (or to the erase of its text file), one sync per file of the base, and a
// failure of that sync is reported, keeps the text files and ends the run with code 5.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "platform/syscalls.h"
#include "tests/driver/in_process.h"
#include "tests/util/inode_of.h"
#include "tests/util/syscall_guard.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using testing::TempDir;

const std::string banner =
    "Quillon v1.11 - Message Base Posting Tool for JAM/HUDSON/FIDO/EZYCOM/SQUISH/PKT";

using testing::SyscallGuard;

struct Fixture {
    TempDir dir;
    FormatRegistry registry;
    std::string area;  // J + base path
    Fixture() {
        EXPECT_EQ(registerAllFormats(registry), ErrorCode::none);
        area = "J" + dir.makeDir("jam") + "/bench";
        AreaHandle handle;
        EXPECT_TRUE(createArea(handle, registry, area));
        EXPECT_EQ(handle.get().createBase(0, 0), ErrorCode::none);
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            dir.writeFile("texts/" + std::string(name), "Line of " + std::string(name) + "\r\n");
        }
    }
    std::uint64_t indexEntries() const {
        return std::filesystem::file_size(dir.file("jam/bench.jdx")) / 8;
    }
};

using testing::inodeOf;

TEST(RunSyncsTest, TheCommitRecordOfARunIsSyncedOnceAtItsEnd) {
    SyscallGuard guard;
    Fixture f;
    struct stat index {};
    ASSERT_EQ(::stat(f.dir.file("jam/bench.jdx").c_str(), &index), 0);
    std::vector<std::uint64_t> synced;
    auto realSync = platform::syscalls().fsync;
    platform::syscalls().fsync = [&](int fd) {
        synced.push_back(inodeOf(fd));
        return realSync(fd);
    };
    const auto run = testing::runInProcess(
        {"/A" + f.area, "/O2:250/10", "/R" + f.dir.file("texts/*.txt")}, f.registry);
    platform::restoreSyscalls();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(f.indexEntries(), 4u);
    // Four index entries, one sync of the index file, and that one after the last message.
    EXPECT_EQ(std::count(synced.begin(), synced.end(), index.st_ino), 1);
    ASSERT_FALSE(synced.empty());
    EXPECT_EQ(synced.back(), index.st_ino);
}

// *.MSG: each message's work file is synced before its rename (the barrier), the directory
// that holds the new names once, at the end.
TEST(RunSyncsTest, TheMsgDirectoryOfARunIsSyncedOnceAtItsEnd) {
    SyscallGuard guard;
    Fixture f;
    const std::string area = f.dir.makeDir("msg");
    struct stat directory {};
    ASSERT_EQ(::stat(area.c_str(), &directory), 0);
    std::vector<std::uint64_t> synced;
    auto realSync = platform::syscalls().fsync;
    platform::syscalls().fsync = [&](int fd) {
        synced.push_back(inodeOf(fd));
        return realSync(fd);
    };
    const auto run = testing::runInProcess(
        {"/AF" + area, "/O2:250/10", "/R" + f.dir.file("texts/*.txt")}, f.registry);
    platform::restoreSyscalls();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(f.dir.list("msg").size(), 4u);
    EXPECT_EQ(std::count(synced.begin(), synced.end(), directory.st_ino), 1);
    ASSERT_FALSE(synced.empty());
    EXPECT_EQ(synced.back(), directory.st_ino);
}

TEST(RunSyncsTest, FailedFinalSyncKeepsTheTextsAndEndsWithCode5) {
    struct Case {
        const char* name;
        bool erase;
    };
    for (const Case& c : {Case{"WithErase", true}, Case{"WithoutErase", false}}) {
        SCOPED_TRACE(c.name);
        SyscallGuard guard;
        Fixture f;
        // Only the deferred syncs fail: they go through the duplicated descriptors.
        std::set<int> copies;
        auto realFcntl = platform::syscalls().fcntlFlags;
        platform::syscalls().fcntlFlags = [&](int fd, int command, int flags) {
            const int result = realFcntl(fd, command, flags);
            if (command == F_DUPFD_CLOEXEC && result >= 0) copies.insert(result);
            return result;
        };
        auto realSync = platform::syscalls().fsync;
        platform::syscalls().fsync = [&](int fd) {
            if (copies.erase(fd) == 0) return realSync(fd);
            errno = EIO;
            return -1;
        };
        std::vector<std::string> args = {"/A" + f.area, "/O2:250/10",
                                         "/R" + f.dir.file("texts/*.txt")};
        if (c.erase) args.push_back("/E");
        const auto run = testing::runInProcess(args, f.registry);
        platform::restoreSyscalls();
        EXPECT_EQ(run.exitCode, 5);
        EXPECT_EQ(f.indexEntries(), 4u);  // saved: readers see every message
        EXPECT_THAT(f.dir.list("texts"), ElementsAre("a.txt", "b.txt", "c.txt", "d.txt"));
        std::vector<std::string> expected = {"", banner};
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            expected.push_back("■ Posting: " + f.dir.file("texts/" + std::string(name)));
            expected.push_back("■ Message Saved to JAM Area: " + f.area.substr(1));
            if (c.erase) {
                expected.push_back("■ Error writing saved messages to disk");
                expected.push_back("reason");
            }
        }
        if (!c.erase) {
            expected.push_back("■ Error writing saved messages to disk");
            expected.push_back("reason");
        }
        // A message whose sync failed is not counted saved: its text is kept to post again.
        expected.push_back("■ 0 of 4 messages saved");
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            expected.push_back("■ Not saved: " + f.dir.file("texts/" + std::string(name)));
        }
        ASSERT_EQ(run.lines.size(), expected.size()) << ::testing::PrintToString(run.lines);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (expected[i] == "reason") {
                EXPECT_THAT(run.lines[i],
                            StartsWith("■ Reason: the sync of the message base failed"));
            } else {
                EXPECT_EQ(run.lines[i], expected[i]);
            }
        }
    }
}

}  // namespace
}  // namespace quillon
