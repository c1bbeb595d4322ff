// An Ezycom message is stored whole or not at all: failing writes injected at the platform
// seam, a writer lock held by another program, and writers in other processes at the same
// moment.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "support/byte_order.h"
#include "support/dos_file.h"
#include "tests/formats/ezycom/ezycom_fixture.h"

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
// text file without a header (and the writing handle stayed open).
TEST(EzycomFailureTest, FailedWriteLeavesTheBoardAsItWas) {
    struct Case {
        const char* name;
        int failingWrite;  // 1: the text, 2: the header
        bool partial;      // half of that write reaches the disk first
        ErrorCode expected;
    };
    const Case cases[] = {
        {"text", 1, false, ErrorCode::diskFull},
        {"text half written", 1, true, ErrorCode::diskFull},
        {"header", 2, false, ErrorCode::diskFull},
        {"header half written", 2, true, ErrorCode::diskFull},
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

TEST(EzycomFailureTest, BoardFullRefusesTheMessage) {
    TempDir dir;
    // 65535 headers: the 16-bit message numbers of the fast index have none left.
    dir.writeFile("AREA1/msgh001.bbs", std::string(65535u * ezycomHeaderBytes, '\0'));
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
