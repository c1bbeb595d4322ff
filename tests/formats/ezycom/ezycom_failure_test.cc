// An Ezycom message is stored whole or not at all: failing writes injected at the platform
// seam, a writer lock held by another program, and writers in other processes at the same
// moment.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "support/byte_order.h"
#include "support/dos_file.h"
#include "support/region_locks.h"
#include "support/retry_policy.h"
#include "tests/formats/ezycom/ezycom_fixture.h"
#include "tests/util/plain_transfers.h"

namespace quillon {
namespace {

using testing::Post;
using testing::SyscallGuard;
using testing::TempDir;

std::uint16_t countOf(const TempDir& dir, std::uint16_t board) {
    const std::string file = dir.readFile("msgcount.bbs");
    return getLe16({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()},
                   2u * (board - 1));
}

struct Snapshot {
    std::string header, text, fast, count, exported;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const TempDir& dir) {
    return {dir.readFile("AREA1/msgh001.bbs"), dir.readFile("AREA1/msgt001.bbs"),
            dir.readFile("msgfast.bbs"), dir.readFile("msgcount.bbs"),
            dir.readFile("msgexprt.bbs")};
}

// Regression: when the header could not be written after its text, the text stayed in the
// text file without a header (and the writing handle stayed open); a fast index entry, count
// or export flag that could not be written was reported as success.
TEST(EzycomFailureTest, FailedWriteLeavesTheBoardAsItWas) {
    struct Case {
        const char* name;
        int failingWrite;  // in the write order: 1 the text, 2 the fast index entry, 3 the
                           // export flag, 4 the header, 5 the count
        bool partial;      // half of that write reaches the disk first
        ErrorCode expected;
    };
    const Case cases[] = {
        {"text", 1, false, ErrorCode::diskFull},
        {"text half written", 1, true, ErrorCode::diskFull},
        {"fast index entry", 2, false, ErrorCode::diskFull},
        {"fast index entry half written", 2, true, ErrorCode::diskFull},
        {"export flag", 3, false, ErrorCode::diskFull},
        {"header", 4, false, ErrorCode::diskFull},
        {"header half written", 4, true, ErrorCode::diskFull},
        {"count", 5, false, ErrorCode::diskFull},
        {"count half written", 5, true, ErrorCode::diskFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyscallGuard guard;
        TempDir dir;
        dir.makeDir("AREA1");
        auto base = testing::openEzycom(dir, 1);
        ASSERT_EQ(testing::postMessage(*base, {.lines = {"first"}}), ErrorCode::none);
        const Snapshot before = snapshot(dir);

        int writes = 0;
        const auto realWrite = platform::syscalls().write;
        quillon::testing::routePositionedThroughPlain();
        platform::syscalls().write = [&](int fd, const void* bytes, size_t count) -> ssize_t {
            ++writes;
            if (writes == c.failingWrite && c.partial) return realWrite(fd, bytes, count / 2);
            if (writes == c.failingWrite + (c.partial ? 1 : 0)) {
                errno = ENOSPC;
                return -1;
            }
            return realWrite(fd, bytes, count);
        };
        EXPECT_EQ(testing::postMessage(*base, {.lines = {"second", std::string(300, 'y')},
                                               .mailType = MailType::echo,
                                               .echoPending = true}),
                  c.expected);
        platform::restoreSyscalls();
        EXPECT_EQ(snapshot(dir), before);

        // The board takes the next message as if the failed one had never been tried.
        ASSERT_EQ(testing::postMessage(*base, {.lines = {"third"}}), ErrorCode::none);
        EXPECT_EQ(base->getMsgNum(), 2);
        const auto messages = testing::readBoard(*base);
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[1].lines, std::vector<std::string>{"third"});
        EXPECT_EQ(countOf(dir, 1), 2);
    }
}

// A read of MsgCount.Bbs that fails (EIO) fails the post: a count taken for 0 would store a
// wrong count and could not be put back. The base stays as it was.
TEST(EzycomFailureTest, CountReadErrorFailsThePost) {
    SyscallGuard guard;
    TempDir dir;
    dir.makeDir("AREA1");
    auto base = testing::openEzycom(dir, 1);
    ASSERT_EQ(testing::postMessage(*base, {.lines = {"first"}}), ErrorCode::none);
    ASSERT_EQ(testing::postMessage(*base, {.lines = {"second"}}), ErrorCode::none);
    const Snapshot before = snapshot(dir);

    std::set<int> countFds;
    int failedReads = 0;
    const auto realOpen = platform::syscalls().open;
    const auto realRead = platform::syscalls().read;
    platform::syscalls().open = [&](const char* path, int flags, mode_t mode) {
        const int fd = realOpen(path, flags, mode);
        if (fd >= 0 && std::string_view(path).ends_with("/msgcount.bbs")) countFds.insert(fd);
        return fd;
    };
    quillon::testing::routePositionedThroughPlain();
    platform::syscalls().read = [&](int fd, void* bytes, size_t count) -> ssize_t {
        if (countFds.count(fd) != 0) {
            ++failedReads;
            errno = EIO;
            return -1;
        }
        return realRead(fd, bytes, count);
    };
    EXPECT_EQ(toNumber(testing::postMessage(*base, {.lines = {"third"}})), 30);  // read fault
    platform::restoreSyscalls();
    EXPECT_GT(failedReads, 0);
    EXPECT_EQ(snapshot(dir), before);
    // The board's count (offset 0 for board 1) is still 2.
    EXPECT_EQ(before.count.substr(0, 2), std::string("\x02\x00", 2));

    ASSERT_EQ(testing::postMessage(*base, {.lines = {"third"}}), ErrorCode::none);
    EXPECT_EQ(countOf(dir, 1), 3);
}

TEST(EzycomFailureTest, WriterOfTheSameBoardWaitsForTheTextFileLock) {
    SyscallGuard guard;
    TempDir dir;
    dir.makeDir("AREA1");
    auto base = testing::openEzycom(dir, 1);

    // Another writer of board 1 holds the text file; the retries run without their pauses.
    int pauses = 0;
    platform::syscalls().sleep = [&](long) { ++pauses; };
    DosFile other;
    other.fileBind(dir.file("AREA1/msgt001.bbs"));
    ASSERT_EQ(other.fileOpen(OpenMode::readWriteDenyWrite, 1), ErrorCode::none);
    ASSERT_EQ(tryLockRange(other, ezycomTextLockOffset, ezycomTextLockLength), ErrorCode::none);

    EXPECT_EQ(testing::postMessage(*base, {}), ezycomTextFileBusy);
    EXPECT_EQ(pauses, retryCount);
    EXPECT_EQ(dir.readFile("AREA1/msgh001.bbs"), "");
    EXPECT_EQ(dir.readFile("AREA1/msgt001.bbs"), "");
    EXPECT_EQ(dir.readFile("msgfast.bbs"), "");

    // A writer of another board is not held up.
    auto board2 = testing::openEzycom(dir, 2);
    EXPECT_EQ(testing::postMessage(*board2, {}), ErrorCode::none);

    ASSERT_EQ(unlockRange(other, ezycomTextLockOffset, ezycomTextLockLength), ErrorCode::none);
    EXPECT_EQ(testing::postMessage(*base, {}), ErrorCode::none);
    EXPECT_EQ(base->getMsgNum(), 1);
    EXPECT_EQ(countOf(dir, 1), 1);
}

// Another program keeps the fast index locked: the post waits through the retries, then fails
// and leaves nothing behind.
TEST(EzycomFailureTest, FastIndexLockHeldElsewhereFailsThePost) {
    SyscallGuard guard;
    TempDir dir;
    dir.makeDir("AREA1");
    auto base = testing::openEzycom(dir, 1);
    ASSERT_EQ(testing::postMessage(*base, {.lines = {"first"}}), ErrorCode::none);
    const Snapshot before = snapshot(dir);

    platform::syscalls().sleep = [](long) {};
    DosFile other;
    other.fileBind(dir.file("msgfast.bbs"));
    ASSERT_EQ(other.fileOpen(OpenMode::readWriteDenyNone, 1), ErrorCode::none);
    ASSERT_EQ(tryLockRange(other, ezycomFastIndexLockOffset, ezycomFastIndexLockLength),
              ErrorCode::none);
    EXPECT_EQ(testing::postMessage(*base, {.mailType = MailType::echo, .echoPending = true}),
              ErrorCode::lockViolation);
    EXPECT_EQ(snapshot(dir), before);

    ASSERT_EQ(unlockRange(other, ezycomFastIndexLockOffset, ezycomFastIndexLockLength),
              ErrorCode::none);
    EXPECT_EQ(testing::postMessage(*base, {}), ErrorCode::none);
    EXPECT_EQ(base->getMsgNum(), 2);
    EXPECT_EQ(countOf(dir, 1), 2);
}

// Regression: the first posts into a new base lost their fast index entries and counts. The
// writer creating the base made the board files before the shared ones, and a second writer
// that found the board files in between posted without an entry or a count (it skipped the
// shared files it could not open, and reported success).
TEST(EzycomFailureTest, FirstPostsIntoANewBaseLoseNoFastIndexEntryOrCount) {
    const std::vector<std::string> sharedFiles = {"msgfast.bbs", "msgexprt.bbs", "msgcount.bbs"};
    {
        // The header file is the sign of a complete board: when it appears, the shared files
        // are there.
        SyscallGuard guard;
        TempDir dir;
        dir.makeDir("AREA1");
        std::vector<std::string> missingAtHeader;
        const auto realOpen = platform::syscalls().open;
        platform::syscalls().open = [&](const char* path, int flags, mode_t mode) {
            if ((flags & O_CREAT) != 0 && std::string_view(path).ends_with("/msgh001.bbs")) {
                for (const std::string& name : sharedFiles) {
                    if (!std::filesystem::exists(dir.file(name))) missingAtHeader.push_back(name);
                }
            }
            return realOpen(path, flags, mode);
        };
        auto creator = testing::openEzycom(dir, 1);
        platform::restoreSyscalls();
        EXPECT_TRUE(std::filesystem::exists(dir.file("AREA1/msgh001.bbs")));
        EXPECT_EQ(missingAtHeader, std::vector<std::string>{});
    }

    // A writer that finds the board files while some shared file is still missing (a base
    // made by another program, or one whose shared files were removed) creates what is
    // missing and stores everything; the creation another writer finishes later keeps it.
    for (const std::string& missing :
         {std::string("all"), sharedFiles[0], sharedFiles[1], sharedFiles[2]}) {
        SCOPED_TRACE(missing);
        TempDir dir;
        dir.writeFile("AREA1/msgh001.bbs", "");
        dir.writeFile("AREA1/msgt001.bbs", "");
        for (const std::string& name : sharedFiles) {
            if (missing != "all" && name != missing) {
                dir.writeFile(name, name == "msgfast.bbs" ? "" : std::string(1024, '\0'));
            }
        }
        auto writer = testing::openEzycom(dir, 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(
                testing::postMessage(*writer, {.mailType = MailType::echo, .echoPending = true}),
                ErrorCode::none);
        }
        auto lateCreator = testing::openEzycom(dir, 1);
        EXPECT_EQ(lateCreator->createBase(0, 0), ErrorCode::fileExists);

        EXPECT_EQ(dir.list(), (std::vector<std::string>{"AREA1", "msgcount.bbs", "msgexprt.bbs",
                                                        "msgfast.bbs"}));
        EXPECT_EQ(dir.readFile("msgfast.bbs").size(), 3u * ezycomFastIndexBytes);
        ASSERT_GE(dir.readFile("msgcount.bbs").size(), 2u);
        EXPECT_EQ(countOf(dir, 1), 3);
        ASSERT_GE(dir.readFile("msgexprt.bbs").size(), 1u);
        EXPECT_EQ(dir.readFile("msgexprt.bbs")[0], ezycomExportPending);
    }
}

TEST(EzycomFailureTest, BoardFullRefusesTheMessage) {
    TempDir dir;
    // 65535 headers: the 16-bit message numbers of the fast index have none left.
    dir.writeFile("AREA1/msgh001.bbs", std::string(65535u * ezycomHeaderBytes, '\0'));
    dir.writeFile("AREA1/msgt001.bbs", "");
    auto base = testing::openEzycom(dir, 1);
    EXPECT_EQ(testing::postMessage(*base, {}), ezycomBoardFull);
    EXPECT_EQ(dir.readFile("AREA1/msgt001.bbs"), "");
    EXPECT_EQ(dir.readFile("msgfast.bbs"), "");
}

// Writers in separate processes, some on one board and some on others, at the same moment:
// every message, fast index entry and count arrives.
TEST(EzycomFailureTest, ConcurrentWritersLoseNothing) {
    TempDir dir;
    dir.makeDir("AREA1");
    dir.makeDir("AREA2");
    constexpr int postsPerWriter = 25;
    const std::uint16_t writerBoards[] = {1, 1, 1, 2, 101, 101};
    {
        auto create = testing::openEzycom(dir, 1);  // the shared files exist beforehand
    }
    std::vector<pid_t> children;
    for (std::size_t w = 0; w < std::size(writerBoards); ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < postsPerWriter; ++i) {
                EzycomMsgBase base;
                base.setBasePath(testing::ezycomId(dir, writerBoards[w]));
                if (base.openBase() != ErrorCode::none) {
                    ++failures;
                    continue;
                }
                const std::string tag = "w" + std::to_string(w) + "-" + std::to_string(i);
                if (testing::postMessage(base, {.subject = tag, .lines = {tag}}) !=
                    ErrorCode::none) {
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const std::string fast = dir.readFile("msgfast.bbs");
    ASSERT_EQ(fast.size(), std::size(writerBoards) * postsPerWriter * ezycomFastIndexBytes);
    std::map<std::uint16_t, std::set<std::uint16_t>> indexed;
    for (std::size_t at = 0; at < fast.size(); at += ezycomFastIndexBytes) {
        const std::span<const std::uint8_t> entry(
            reinterpret_cast<const std::uint8_t*>(fast.data()) + at, ezycomFastIndexBytes);
        EXPECT_TRUE(indexed[getLe16(entry, 4)].insert(getLe16(entry, 6)).second);
    }
    for (const std::uint16_t board : {1, 2, 101}) {
        SCOPED_TRACE(board);
        const int writers =
            static_cast<int>(std::count(std::begin(writerBoards), std::end(writerBoards), board));
        const int expected = writers * postsPerWriter;
        EXPECT_EQ(countOf(dir, board), expected);
        EXPECT_EQ(indexed[board].size(), static_cast<std::size_t>(expected));
        auto base = testing::openEzycom(dir, board);
        const auto messages = testing::readBoard(*base);
        ASSERT_EQ(messages.size(), static_cast<std::size_t>(expected));
        std::set<std::string> tags;
        for (const auto& m : messages) {
            ASSERT_EQ(m.lines.size(), 1u);
            EXPECT_EQ(m.lines[0], m.subject);  // each header points at its own text
            tags.insert(m.subject);
        }
        EXPECT_EQ(tags.size(), static_cast<std::size_t>(expected));
    }
}

}  // namespace
}  // namespace quillon
