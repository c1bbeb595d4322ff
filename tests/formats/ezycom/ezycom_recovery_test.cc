// A writer killed at any write, truncate, sync or create of a post: the board afterwards
// lists its old messages, or those and the new one whole; the next posts succeed, and once
// they have run every board's count equals its header records and the fast index names each
// message once and nothing else. Also the order of writes and syncs that makes this hold
// after a power cut.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/formats/ezycom/ezycom_fixture.h"
#include "tests/util/le_bytes.h"
#include "tests/util/plain_transfers.h"

namespace quillon {
namespace {

using testing::le16;
using testing::Post;
using testing::TempDir;

// Board b's count: the 16-bit value at offset 2 * (b - 1) of MsgCount.Bbs, 0 past its end.
std::uint16_t countOf(const TempDir& dir, std::uint16_t board) {
    return le16(dir.readFile("msgcount.bbs"), 2u * (board - 1));
}

// (board, number) of every 8-byte MsgFast.Bbs entry: board at offset 4, number at 6.
std::multiset<std::pair<int, int>> fastEntries(const TempDir& dir) {
    const std::string file = dir.readFile("msgfast.bbs");
    std::multiset<std::pair<int, int>> entries;
    for (std::size_t at = 0; at + 8 <= file.size(); at += 8) {
        entries.insert({le16(file, at + 4), le16(file, at + 6)});
    }
    return entries;
}

enum class KillAt : std::uint8_t { before, halfway, after };

// The calls a kill is tried at: every write, truncate and sync, and every create.
struct KillSwitch {
    int target = 0;
    KillAt when = KillAt::before;
    int calls = 0;

    // Counts one call; _exit before it when it is the target.
    void reached() {
        if (++calls == target && when == KillAt::before) ::_exit(0);
    }
    bool isTarget() const { return calls == target; }
};

// Installs the kill switch in this (child) process.
void armKillSwitch(KillSwitch& kill) {
    auto& sys = platform::syscalls();
    const auto realWrite = sys.write;
    const auto realTruncate = sys.ftruncate;
    const auto realSync = sys.fsync;
    const auto realOpen = sys.open;
    quillon::testing::routePositionedThroughPlain();
    sys.write = [&kill, realWrite](int fd, const void* bytes, size_t count) -> ssize_t {
        kill.reached();
        if (kill.isTarget() && kill.when == KillAt::halfway) {
            (void)realWrite(fd, bytes, count / 2);
            ::_exit(0);
        }
        const ssize_t done = realWrite(fd, bytes, count);
        if (kill.isTarget()) ::_exit(0);
        return done;
    };
    sys.ftruncate = [&kill, realTruncate](int fd, off_t size) {
        kill.reached();
        const int done = realTruncate(fd, size);
        if (kill.isTarget()) ::_exit(0);
        return done;
    };
    sys.fsync = [&kill, realSync](int fd) {
        kill.reached();
        const int done = realSync(fd);
        if (kill.isTarget()) ::_exit(0);
        return done;
    };
    sys.open = [&kill, realOpen](const char* path, int flags, mode_t mode) {
        if ((flags & O_CREAT) == 0) return realOpen(path, flags, mode);
        kill.reached();
        const int fd = realOpen(path, flags, mode);
        if (kill.isTarget()) ::_exit(0);
        return fd;
    };
}

constexpr int completed = 42;  // the child's exit code when the post ran to its end

// Runs post() in a child killed at the target call; true when the post ran to its end.
template <class Post>
bool runKilled(int target, KillAt when, Post post) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        KillSwitch kill{.target = target, .when = when};
        armKillSwitch(kill);
        post();
        ::_exit(completed);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == completed;
}

// After the next posts: counts equal records, the fast index names every message once.
void expectDerivedRecordsAgree(const TempDir& dir, const std::vector<std::uint16_t>& boards) {
    std::multiset<std::pair<int, int>> expected;
    for (const std::uint16_t board : boards) {
        auto base = testing::openEzycom(dir, board);
        const std::int32_t records = base->getHighMsgNum();
        EXPECT_EQ(countOf(dir, board), records) << "board " << board;
        for (int n = 1; n <= records; ++n) expected.insert({board, n});
    }
    EXPECT_EQ(fastEntries(dir), expected);
    for (const std::uint16_t board : boards) {
        auto base = testing::openEzycom(dir, board);
        std::vector<std::string> faults;
        EXPECT_EQ(base->checkBase(faults), ErrorCode::none);
        EXPECT_EQ(faults, std::vector<std::string>{}) << "board " << board;
    }
}

std::vector<std::vector<std::string>> textsOf(const TempDir& dir, std::uint16_t board) {
    auto base = testing::openEzycom(dir, board);
    std::vector<std::vector<std::string>> texts;
    for (const auto& m : testing::readBoard(*base)) texts.push_back(m.lines);
    return texts;
}

// Regression: a writer killed after its header left MsgCount.Bbs one behind for good, and one
// killed before its fast index entry left the message out of MsgFast.Bbs.
TEST(EzycomRecoveryTest, KillAtAnyCallLeavesOldOrNewMessageAndTheNextPostRepairs) {
    int killPoints = 0;
    for (const KillAt when : {KillAt::before, KillAt::halfway, KillAt::after}) {
        for (int target = 1;; ++target) {
            SCOPED_TRACE("call " + std::to_string(target) + " mode " +
                         std::to_string(static_cast<int>(when)));
            TempDir dir;
            dir.makeDir("AREA1");
            {
                auto one = testing::openEzycom(dir, 1);
                ASSERT_EQ(testing::postMessage(*one, {.lines = {"old 1"}}), ErrorCode::none);
                ASSERT_EQ(testing::postMessage(*one, {.lines = {"old 2"}}), ErrorCode::none);
                auto two = testing::openEzycom(dir, 2);
                ASSERT_EQ(testing::postMessage(*two, {.lines = {"other"}}), ErrorCode::none);
            }
            const bool ran = runKilled(target, when, [&] {
                auto base = testing::openEzycom(dir, 1);
                (void)testing::postMessage(
                    *base, {.lines = {"new"}, .mailType = MailType::echo, .echoPending = true});
            });
            if (ran) break;
            ++killPoints;

            const auto texts = textsOf(dir, 1);
            using Texts = std::vector<std::vector<std::string>>;
            const Texts old = {{"old 1"}, {"old 2"}};
            const Texts withNew = {{"old 1"}, {"old 2"}, {"new"}};
            EXPECT_TRUE(texts == old || texts == withNew) << texts.size();

            // The next writers, of another board and of this one, repair what was left.
            auto two = testing::openEzycom(dir, 2);
            ASSERT_EQ(testing::postMessage(*two, {.lines = {"next"}}), ErrorCode::none);
            auto one = testing::openEzycom(dir, 1);
            ASSERT_EQ(testing::postMessage(*one, {.lines = {"after"}}), ErrorCode::none);
            EXPECT_EQ(one->getMsgNum(), static_cast<std::int32_t>(texts.size()) + 1);
            expectDerivedRecordsAgree(dir, {1, 2});
            EXPECT_EQ(textsOf(dir, 1).back(), std::vector<std::string>{"after"});
        }
    }
    EXPECT_GT(killPoints, 20);
}

// A writer killed while it creates a new board and posts its first message: the next open
// completes the board, and the next post is message 1 or 2 with counts and entries agreeing.
TEST(EzycomRecoveryTest, KillWhileCreatingABoardLeavesABoardTheNextOpenCompletes) {
    int killPoints = 0;
    for (int target = 1;; ++target) {
        SCOPED_TRACE("call " + std::to_string(target));
        TempDir dir;
        dir.makeDir("AREA1");
        const bool ran = runKilled(target, KillAt::before, [&] {
            auto base = testing::openEzycom(dir, 3);
            (void)testing::postMessage(*base, {.lines = {"first"}});
        });
        if (ran) break;
        ++killPoints;
        auto base = testing::openEzycom(dir, 3);
        const std::int32_t before = base->getHighMsgNum();
        EXPECT_LE(before, 1);
        ASSERT_EQ(testing::postMessage(*base, {.lines = {"second"}}), ErrorCode::none);
        EXPECT_EQ(base->getMsgNum(), before + 1);
        expectDerivedRecordsAgree(dir, {3});
        EXPECT_EQ(dir.readFile("msgexprt.bbs"), std::string(1024, '\0'));
    }
    EXPECT_GT(killPoints, 5);
}

// The order of writes and syncs of one post: text, fast index entry and export flag synced
// before the header is written (so no power cut leaves a header without its text or entry),
// then the header and the count synced before writeMessage reports success.
TEST(EzycomRecoveryTest, DataIsSyncedBeforeTheHeaderAndTheHeaderBeforeSuccess) {
    testing::SyscallGuard guard;
    TempDir dir;
    dir.makeDir("AREA1");
    {
        auto first = testing::openEzycom(dir, 1);
        ASSERT_EQ(testing::postMessage(*first, {.lines = {"first"}}), ErrorCode::none);
    }

    std::map<int, std::string> names;  // descriptor -> file name without directory
    std::vector<std::string> events;
    auto& sys = platform::syscalls();
    const auto realOpen = sys.open;
    const auto realWrite = sys.write;
    const auto realSync = sys.fsync;
    sys.open = [&](const char* path, int flags, mode_t mode) {
        const int fd = realOpen(path, flags, mode);
        const std::string p(path);
        if (fd >= 0) names[fd] = p.substr(p.rfind('/') + 1);
        return fd;
    };
    quillon::testing::routePositionedThroughPlain();
    sys.write = [&](int fd, const void* bytes, size_t count) {
        events.push_back("write " + names[fd]);
        return realWrite(fd, bytes, count);
    };
    sys.fsync = [&](int fd) {
        events.push_back("sync " + names[fd]);
        return realSync(fd);
    };
    auto base = testing::openEzycom(dir, 1);
    ASSERT_EQ(testing::postMessage(
                  *base, {.lines = {"second"}, .mailType = MailType::echo, .echoPending = true}),
              ErrorCode::none);
    platform::restoreSyscalls();

    const auto at = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    const auto header = at("write msgh001.bbs");
    ASSERT_LT(header, static_cast<long>(events.size()));
    for (const std::string file : {"msgt001.bbs", "msgfast.bbs", "msgexprt.bbs"}) {
        SCOPED_TRACE(file);
        EXPECT_LT(at("write " + file), at("sync " + file));
        EXPECT_LT(at("sync " + file), header);
    }
    for (const std::string file : {"msgh001.bbs", "msgcount.bbs"}) {
        SCOPED_TRACE(file);
        const auto written = at("write " + file);
        const auto synced = std::find(events.begin() + written, events.end(), "sync " + file);
        EXPECT_NE(synced, events.end());
    }
}

}  // namespace
}  // namespace quillon
