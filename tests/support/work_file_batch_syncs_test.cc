// The syncs of a batch of work files as the system calls show them: the barrier before the
// first name (an fsync of every file for one or two files, one syncfs from three on), the
// directory after the names, and a batch undone after some of its files got names: those
// files removed again and the directory synced after the removals, so that a power cut
// cannot bring back a message reported not saved.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "support/sync_policy.h"
#include "support/work_file.h"
#include "tests/util/inode_of.h"
#include "tests/util/syscall_guard.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

using testing::inodeOf;
using testing::SyscallGuard;

// Final syncs deferred (or not) for one case, nothing left pending after it.
struct DeferralGuard {
    explicit DeferralGuard(bool deferred) { setFinalSyncsDeferred(deferred); }
    ~DeferralGuard() {
        (void)flushPendingSyncs();
        setFinalSyncsDeferred(false);
    }
    DeferralGuard(const DeferralGuard&) = delete;
    DeferralGuard& operator=(const DeferralGuard&) = delete;
};

// What the batch asked of the system, in order: syncs by inode, names given and removed.
struct Event {
    enum class Kind { fsync, syncfs, name, unlink } kind;
    std::uint64_t inode = 0;  // of fsync and syncfs
};

class Recorder {
  public:
    // The first `failures` fsyncs of failingInode fail with EIO.
    explicit Recorder(std::uint64_t failingInode = 0, int failures = 0)
        : failingInode(failingInode), failuresLeft(failures) {
        platform::Syscalls& table = platform::syscalls();
        const auto realFsync = table.fsync;
        table.fsync = [this, realFsync](int fd) {
            const std::uint64_t inode = inodeOf(fd);
            events.push_back({Event::Kind::fsync, inode});
            if (inode == this->failingInode && failuresLeft > 0) {
                --failuresLeft;
                errno = EIO;
                return -1;
            }
            return realFsync(fd);
        };
        const auto realSyncfs = table.syncfs;
        table.syncfs = [this, realSyncfs](int fd) {
            events.push_back({Event::Kind::syncfs, inodeOf(fd)});
            return realSyncfs(fd);
        };
        const auto realLinkat = table.linkat;
        table.linkat = [this, realLinkat](int fromDir, const char* from, int toDir, const char* to,
                                          int flags) {
            const int r = realLinkat(fromDir, from, toDir, to, flags);
            if (r == 0) events.push_back({Event::Kind::name});
            return r;
        };
        const auto realRename = table.renameNoReplace;
        table.renameNoReplace = [this, realRename](const char* from, const char* to) {
            const int r = realRename(from, to);
            if (r == 0) events.push_back({Event::Kind::name});
            return r;
        };
        const auto realUnlink = table.unlink;
        table.unlink = [this, realUnlink](const char* path) {
            const int r = realUnlink(path);
            if (r == 0) events.push_back({Event::Kind::unlink});
            return r;
        };
    }

    std::vector<Event> events;

    // Index of the first event of the kind, or events.size().
    std::size_t first(Event::Kind kind) const {
        const auto at = std::find_if(events.begin(), events.end(),
                                     [&](const Event& e) { return e.kind == kind; });
        return static_cast<std::size_t>(at - events.begin());
    }
    std::size_t last(Event::Kind kind) const {
        for (std::size_t i = events.size(); i > 0; --i) {
            if (events[i - 1].kind == kind) return i - 1;
        }
        return events.size();
    }
    // Whether an fsync of the inode comes after event index.
    bool syncedAfter(std::uint64_t inode, std::size_t index) const {
        for (std::size_t i = index + 1; i < events.size(); ++i) {
            if (events[i].kind == Event::Kind::fsync && events[i].inode == inode) return true;
        }
        return false;
    }

  private:
    std::uint64_t failingInode;
    int failuresLeft;
};

// A batch of count files in the directory, each holding its own text.
void fill(WorkFileBatch& batch, const std::string& directory, int count) {
    for (int n = 0; n < count; ++n) {
        WorkFile file;
        ASSERT_EQ(batch.create(file, directory), ErrorCode::none);
        const std::string text = "message " + std::to_string(n);
        ASSERT_EQ(
            file.append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
            ErrorCode::none);
        batch.add(std::move(file));
    }
}

std::optional<std::string> numbered(std::size_t index, int attempt) {
    if (attempt > 0) return std::nullopt;
    return std::to_string(index + 1) + ".msg";
}

// One or two files: an fsync of each, every one before the first name; from three on one
// syncfs instead. The directory once, after the last name.
TEST(WorkFileBatchSyncsTest, TheBarrierSyncsEveryFileOrTheFileSystemBeforeAnyName) {
    for (const int count : {1, 2, 3, 5}) {
        SCOPED_TRACE(count);
        SyscallGuard guard;
        TempDir dir;
        const std::uint64_t directory = inodeOf(dir.path());
        WorkFileBatch batch;
        fill(batch, dir.path(), count);
        Recorder recorder;
        const Result<std::vector<std::string>> leaves = batch.commit(numbered);
        platform::restoreSyscalls();
        ASSERT_TRUE(leaves.ok());
        ASSERT_EQ(leaves->size(), static_cast<std::size_t>(count));

        std::multiset<std::uint64_t> expected;  // the files, by the names they now have
        for (const std::string& leaf : *leaves) expected.insert(inodeOf(dir.file(leaf)));
        ASSERT_EQ(expected.size(),
                  std::set<std::uint64_t>(expected.begin(), expected.end()).size());
        const std::size_t firstName = recorder.first(Event::Kind::name);
        ASSERT_LT(firstName, recorder.events.size());
        std::multiset<std::uint64_t> syncedFiles;
        int syncfsCalls = 0;
        for (std::size_t i = 0; i < firstName; ++i) {
            const Event& e = recorder.events[i];
            if (e.kind == Event::Kind::fsync) syncedFiles.insert(e.inode);
            if (e.kind == Event::Kind::syncfs) ++syncfsCalls;
        }
        if (count <= 2) {
            EXPECT_EQ(syncedFiles, expected);
            EXPECT_EQ(syncfsCalls, 0);
        } else {
            EXPECT_TRUE(syncedFiles.empty());
            EXPECT_EQ(syncfsCalls, 1);
        }
        // Nothing of the barrier after a name, the directory after the last one.
        for (std::size_t i = firstName; i < recorder.events.size(); ++i) {
            const Event& e = recorder.events[i];
            EXPECT_NE(e.kind, Event::Kind::syncfs);
            if (e.kind == Event::Kind::fsync) {
                EXPECT_EQ(e.inode, directory);
            }
        }
        EXPECT_TRUE(recorder.syncedAfter(directory, recorder.last(Event::Kind::name)));
    }
}

// A batch undone after names were given: the named files are removed again and the
// directory is synced after the last removal, at once or (final syncs deferred) by the
// run's flush.
TEST(WorkFileBatchSyncsTest, AnUndoAfterNamesSyncsTheDirectoryAfterTheRemovals) {
    struct Case {
        const char* name;
        bool deferred;
        bool secondNameTaken;  // else: the directory sync after the names fails
    };
    const Case cases[] = {
        {"SecondNameTaken", false, true},
        {"DirectorySyncFails", false, false},
        {"SecondNameTakenDeferred", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyscallGuard guard;
        DeferralGuard deferral(c.deferred);
        TempDir dir;
        const std::uint64_t directory = inodeOf(dir.path());
        WorkFileBatch batch;
        fill(batch, dir.path(), 3);
        Recorder recorder(c.secondNameTaken ? 0 : directory, 1);
        const Result<std::vector<std::string>> leaves =
            batch.commit([&](std::size_t index, int attempt) -> std::optional<std::string> {
                if (c.secondNameTaken && index == 1) return std::nullopt;
                return numbered(index, attempt);
            });
        EXPECT_FALSE(leaves.ok());
        if (c.secondNameTaken) {
            EXPECT_EQ(leaves.error(), ErrorCode::fileExists);
        }
        if (c.deferred) {
            EXPECT_EQ(flushPendingSyncs(), ErrorCode::none);
        }
        platform::restoreSyscalls();
        EXPECT_TRUE(dir.list().empty());
        const std::size_t lastUnlink = recorder.last(Event::Kind::unlink);
        ASSERT_LT(lastUnlink, recorder.events.size());  // a named file was removed again
        EXPECT_LT(recorder.last(Event::Kind::name), lastUnlink);
        EXPECT_TRUE(recorder.syncedAfter(directory, lastUnlink));
    }
}

}  // namespace
}  // namespace quillon
