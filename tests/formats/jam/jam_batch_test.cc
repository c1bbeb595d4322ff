// Group commit of a JAM base: a batch of messages reads back in order under the numbers its
// writes reported, is invisible and keeps the lock until committed, loses only a message whose
// own write fails, disappears whole when its commit fails or the base closes, and costs each
// message after the first only its two appends.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "support/sync_policy.h"
#include "tests/formats/jam/jam_fixture.h"
#include "tests/util/fail_nth.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/syscall_guard.h"

namespace quillon {
namespace {

using testing::openJam;
using testing::post;
using testing::readLines;
using testing::TempDir;
using testing::TestMessage;

// The extension of the file behind a descriptor ("jdt", "jhr", ...), from the kernel.
std::string extensionOf(int fd) {
    std::error_code error;
    const std::string target =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
    return target.size() > 3 ? target.substr(target.size() - 3) : target;
}

using testing::SyscallGuard;

// Makes the nth write (or sync) from now on of the file with the extension fail with err.
void failNth(const std::string& call, const std::string& extension, int nth, int err) {
    testing::failNthCall(call == "write" ? testing::FailedCall::write : testing::FailedCall::fsync,
                         [extension](int fd) { return extensionOf(fd) == extension; }, nth, err);
}

TestMessage numbered(int n) {
    TestMessage m;
    m.subject = "Batch " + std::to_string(n);
    m.lines = {"Message " + std::to_string(n),
               std::string(static_cast<std::size_t>(40 * (n + 1)), 'x')};
    return m;
}

// Subjects of the messages in number order, as a fresh reader sees them.
std::map<std::int32_t, std::string> subjects(const std::string& path) {
    std::map<std::int32_t, std::string> found;
    auto base = openJam(path);
    for (const std::int32_t n : testing::visit(*base)) {
        base->setPosition(n);
        base->readHeader();
        found[n] = base->getSubject();
        const std::vector<std::string> lines = readLines(*base, 1000);
        const int k = std::stoi(found[n].substr(6));
        if (lines.size() < 2) continue;
        EXPECT_EQ(lines[lines.size() - 2], "Message " + std::to_string(k)) << n;
        EXPECT_EQ(lines.back(), std::string(static_cast<std::size_t>(40 * (k + 1)), 'x')) << n;
    }
    return found;
}

// A base of one committed message, opened with group commit on.
std::unique_ptr<JamMsgBase> batchedBase(const TempDir& dir) {
    {
        auto base = openJam(dir.file("b"), true);
        EXPECT_EQ(post(*base, numbered(0)), ErrorCode::none);
    }
    auto base = openJam(dir.file("b"));
    EXPECT_TRUE(base->setBatchedCommits(true));
    return base;
}

void expectSoundBase(const std::string& path, std::int32_t active) {
    auto base = openJam(path);
    std::vector<std::string> faults;
    EXPECT_EQ(base->checkBase(faults), ErrorCode::none);
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_EQ(base->getActiveCount(), active);
}

TEST(JamBatchTest, MessagesOfABatchReadBackInOrderWithTheirNumbers) {
    TempDir dir;
    auto base = batchedBase(dir);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(post(*base, numbered(n)), ErrorCode::none);
        EXPECT_EQ(base->getMsgNum(), n + 1);
        EXPECT_EQ(base->batchedMessages(), static_cast<std::size_t>(n));
    }
    EXPECT_FALSE(base->setBatchedCommits(false));  // refused while messages are pending
    ASSERT_EQ(base->commitBatch(), ErrorCode::none);
    EXPECT_EQ(base->batchedMessages(), 0u);
    EXPECT_EQ(base->commitBatch(), ErrorCode::none);  // nothing pending
    // A second batch goes after the first without reading anything again.
    ASSERT_EQ(post(*base, numbered(4)), ErrorCode::none);
    EXPECT_EQ(base->getMsgNum(), 5);
    ASSERT_EQ(base->commitBatch(), ErrorCode::none);
    EXPECT_TRUE(base->setBatchedCommits(false));
    ASSERT_EQ(post(*base, numbered(5)), ErrorCode::none);  // committed at once again
    EXPECT_EQ(base->batchedMessages(), 0u);
    ASSERT_EQ(base->closeBase(), ErrorCode::none);

    EXPECT_EQ(subjects(dir.file("b")), (std::map<std::int32_t, std::string>{{1, "Batch 0"},
                                                                            {2, "Batch 1"},
                                                                            {3, "Batch 2"},
                                                                            {4, "Batch 3"},
                                                                            {5, "Batch 4"},
                                                                            {6, "Batch 5"}}));
    expectSoundBase(dir.file("b"), 6);
}

TEST(JamBatchTest, PendingBatchIsInvisibleAndKeepsTheLock) {
    SyscallGuard guard;
    TempDir dir;
    auto base = batchedBase(dir);
    ASSERT_EQ(post(*base, numbered(1)), ErrorCode::none);
    ASSERT_EQ(post(*base, numbered(2)), ErrorCode::none);

    auto reader = openJam(dir.file("b"));
    EXPECT_EQ(reader->getHighMsgNum(), 1);
    EXPECT_EQ(reader->getActiveCount(), 1);
    EXPECT_EQ(testing::visit(*reader), (std::vector<std::int32_t>{1}));
    // Another writer waits its retries (here without the pauses) and gives up unwritten.
    long slept = 0;
    platform::syscalls().sleep = [&](long ms) { slept += ms; };
    auto writer = openJam(dir.file("b"));
    EXPECT_EQ(post(*writer, numbered(9)), ErrorCode::accessDenied);
    EXPECT_EQ(writer->lastFailure().code, ErrorCode::lockViolation);
    EXPECT_GT(slept, 0);

    ASSERT_EQ(base->commitBatch(), ErrorCode::none);
    ASSERT_EQ(post(*writer, numbered(3)), ErrorCode::none);  // the lock is free again
    EXPECT_EQ(writer->getMsgNum(), 4);
    ASSERT_TRUE(reader->lockBase());  // the reader's next lock sees all of it
    EXPECT_EQ(reader->getHighMsgNum(), 4);
    EXPECT_TRUE(reader->unlockBase());
    expectSoundBase(dir.file("b"), 4);
}

// The middle message's text or header write fails: only it is missing, under no number, and
// the messages around it are committed. When the first message of a batch fails, there is no
// batch: the lock is free and the base as it was.
TEST(JamBatchTest, FailedMessageLeavesTheOthersOfTheBatch) {
    struct Case {
        const char* what;
        const char* extension;  // the file whose write fails
        int failingMessage;     // 1..3
    };
    const Case cases[] = {
        {"middle message's text", "jdt", 2}, {"middle message's header", "jhr", 2},
        {"first message's text", "jdt", 1},  {"first message's header", "jhr", 1},
        {"last message's header", "jhr", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyscallGuard guard;
        TempDir dir;
        auto base = batchedBase(dir);
        const auto before = testing::snapshot(dir);
        std::map<std::int32_t, std::string> expected = {{1, "Batch 0"}};
        for (int n = 1; n <= 3; ++n) {
            if (n == c.failingMessage) {
                failNth("write", c.extension, 1, ENOSPC);
                EXPECT_EQ(post(*base, numbered(n)), ErrorCode::diskFull);
                platform::restoreSyscalls();
                EXPECT_EQ(base->batchedMessages(), static_cast<std::size_t>(n - 1));
                if (n == 1) {
                    EXPECT_EQ(testing::snapshot(dir), before);
                    auto other = openJam(dir.file("b"));
                    EXPECT_EQ(post(*other, numbered(7)), ErrorCode::none);  // not locked
                    expected[2] = "Batch 7";
                }
                continue;
            }
            ASSERT_EQ(post(*base, numbered(n)), ErrorCode::none);
            expected[static_cast<std::int32_t>(expected.size()) + 1] = "Batch " + std::to_string(n);
        }
        ASSERT_EQ(base->commitBatch(), ErrorCode::none);
        ASSERT_EQ(base->closeBase(), ErrorCode::none);
        EXPECT_EQ(subjects(dir.file("b")), expected);
        expectSoundBase(dir.file("b"), static_cast<std::int32_t>(expected.size()));
        // Nothing of the failed message is left past the last message: the files end where
        // its header (76 bytes and subfields) and text end.
        const std::string jdx = dir.readFile("b.jdx");
        const std::string jhr = dir.readFile("b.jhr");
        const std::uint32_t last = testing::le32(jdx, jdx.size() - 4);
        EXPECT_EQ(jhr.size(), last + 76 + testing::le32(jhr, last + 8));
        EXPECT_EQ(dir.readFile("b.jdt").size(),
                  testing::le32(jhr, last + 60) + testing::le32(jhr, last + 64));
    }
}

// Any step of the commit that fails (a write or a sync) leaves the base as it was before the
// batch, reports the error and gives the lock back; the object takes a new batch.
TEST(JamBatchTest, FailedCommitUndoesTheWholeBatch) {
    struct Case {
        const char* what;
        const char* call;
        const char* extension;
        int nth;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"base header write", "write", "jhr", 1, ErrorCode::diskFull},
        {"barrier sync of the text", "sync", "jdt", 1, ErrorCode::writeFault},
        {"barrier sync of the headers", "sync", "jhr", 1, ErrorCode::writeFault},
        {"index entries write", "write", "jdx", 1, ErrorCode::diskFull},
        {"final sync of the index", "sync", "jdx", 1, ErrorCode::writeFault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyscallGuard guard;
        TempDir dir;
        auto base = batchedBase(dir);
        const auto before = testing::snapshot(dir);
        for (int n = 1; n <= 3; ++n) ASSERT_EQ(post(*base, numbered(n)), ErrorCode::none);
        failNth(c.call, c.extension, c.nth, std::string(c.call) == "write" ? ENOSPC : EIO);
        EXPECT_EQ(base->commitBatch(), c.expected);
        platform::restoreSyscalls();
        EXPECT_EQ(base->lastFailure().code, c.expected);
        EXPECT_EQ(base->batchedMessages(), 0u);
        EXPECT_EQ(testing::snapshot(dir), before);

        auto other = openJam(dir.file("b"));
        ASSERT_EQ(post(*other, numbered(7)), ErrorCode::none);  // the lock was given back
        ASSERT_EQ(post(*base, numbered(8)), ErrorCode::none);
        ASSERT_EQ(base->commitBatch(), ErrorCode::none);
        ASSERT_EQ(base->closeBase(), ErrorCode::none);
        EXPECT_EQ(subjects(dir.file("b")), (std::map<std::int32_t, std::string>{
                                               {1, "Batch 0"}, {2, "Batch 7"}, {3, "Batch 8"}}));
        expectSoundBase(dir.file("b"), 3);
    }
}

TEST(JamBatchTest, ClosingOrDestroyingUndoesAPendingBatch) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "closeBase");
        TempDir dir;
        auto base = batchedBase(dir);
        const auto before = testing::snapshot(dir);
        ASSERT_EQ(post(*base, numbered(1)), ErrorCode::none);
        ASSERT_EQ(post(*base, numbered(2)), ErrorCode::none);
        if (destroy) {
            base->destroy();
        } else {
            EXPECT_EQ(base->closeBase(), ErrorCode::none);
        }
        EXPECT_EQ(base->batchedMessages(), 0u);
        EXPECT_EQ(testing::snapshot(dir), before);
        auto other = openJam(dir.file("b"));
        EXPECT_EQ(post(*other, numbered(3)), ErrorCode::none);
    }
}

// Each call of the table by kind, with the extension of the file for writes and syncs.
class CallCounter final {
  public:
    CallCounter() {
        platform::Syscalls& table = platform::syscalls();
        const platform::Syscalls real = table;
        quillon::testing::routePositionedThroughPlain();
        table.write = [=, this](int fd, const void* bytes, size_t n) {
            calls.push_back("write " + extensionOf(fd));
            return real.write(fd, bytes, n);
        };
        table.fsync = [=, this](int fd) {
            calls.push_back("sync " + extensionOf(fd));
            return real.fsync(fd);
        };
        quillon::testing::routePositionedThroughPlain();
        table.read = [=, this](int fd, void* bytes, size_t n) {
            calls.push_back("read");
            return real.read(fd, bytes, n);
        };
        table.fstat = [=, this](int fd, struct stat* info) {
            calls.push_back("fstat");
            return real.fstat(fd, info);
        };
        table.stat = [=, this](const char* path, struct stat* info) {
            calls.push_back("stat");
            return real.stat(path, info);
        };
        table.fcntlLock = [=, this](int fd, int command, struct flock* range) {
            calls.push_back("lock");
            return real.fcntlLock(fd, command, range);
        };
        table.open = [=, this](const char* path, int flags, mode_t mode) {
            calls.push_back("open");
            return real.open(path, flags, mode);
        };
        table.close = [=, this](int fd) {
            calls.push_back("close");
            return real.close(fd);
        };
        table.ftruncate = [=, this](int fd, off_t size) {
            calls.push_back("truncate");
            return real.ftruncate(fd, size);
        };
        // lseek is left out: whether a write needs one is the file layer's business.
    }
    CallCounter(const CallCounter&) = delete;
    CallCounter& operator=(const CallCounter&) = delete;
    ~CallCounter() { platform::restoreSyscalls(); }

    std::vector<std::string> calls;
};

// After the first message (which takes the lock and reads the base's state), a message of a
// batch is its text append and its header append and nothing else; the commit writes the
// base header, syncs text and headers once, writes every index entry in one write, syncs the
// index and unlocks.
TEST(JamBatchTest, BatchedMessageCostsOnlyItsAppends) {
    TempDir dir;
    auto base = batchedBase(dir);
    ASSERT_EQ(post(*base, numbered(1)), ErrorCode::none);
    for (int n = 2; n <= 3; ++n) {
        SCOPED_TRACE("message " + std::to_string(n));
        CallCounter counter;
        ASSERT_EQ(post(*base, numbered(n)), ErrorCode::none);
        EXPECT_EQ(counter.calls, (std::vector<std::string>{"write jdt", "write jhr"}));
    }
    {
        CallCounter counter;
        ASSERT_EQ(base->commitBatch(), ErrorCode::none);
        EXPECT_EQ(counter.calls,
                  (std::vector<std::string>{"write jhr", "sync jdt", "sync jhr", "fstat",
                                            "write jdx", "sync jdx", "lock"}));
    }
    ASSERT_EQ(base->closeBase(), ErrorCode::none);
    EXPECT_EQ(dir.readFile("b.jdx").size(), 4u * 8u);
    expectSoundBase(dir.file("b"), 4);
}

// While final syncs are deferred the index sync of a commit waits for the flush; the barrier
// before the entries does not.
TEST(JamBatchTest, DeferredFinalSyncLeavesOnlyTheIndexToTheFlush) {
    TempDir dir;
    auto base = batchedBase(dir);
    const auto writesAndSyncs = [](const std::vector<std::string>& calls) {
        std::vector<std::string> kept;
        for (const std::string& call : calls) {
            if (call.starts_with("sync") || call.starts_with("write")) kept.push_back(call);
        }
        return kept;
    };
    setFinalSyncsDeferred(true);
    std::vector<std::string> committing, flushing;
    {
        CallCounter counter;
        ASSERT_EQ(post(*base, numbered(1)), ErrorCode::none);
        ASSERT_EQ(post(*base, numbered(2)), ErrorCode::none);
        ASSERT_EQ(base->commitBatch(), ErrorCode::none);
        committing = writesAndSyncs(counter.calls);
        counter.calls.clear();
        ASSERT_EQ(flushPendingSyncs(), ErrorCode::none);
        flushing = writesAndSyncs(counter.calls);
    }
    setFinalSyncsDeferred(false);
    EXPECT_EQ(committing,
              (std::vector<std::string>{"write jdt", "write jhr", "write jdt", "write jhr",
                                        "write jhr", "sync jdt", "sync jhr", "write jdx"}));
    EXPECT_EQ(flushing, (std::vector<std::string>{"sync jdx"}));
    ASSERT_EQ(base->closeBase(), ErrorCode::none);
    expectSoundBase(dir.file("b"), 3);
}

}  // namespace
}  // namespace quillon
