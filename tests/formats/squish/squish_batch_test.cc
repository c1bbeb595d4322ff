// Group commit of a Squish base: a batch reads back in order under the numbers its writes
// reported, is invisible and keeps the lock until committed, loses only a message whose own
// write fails, disappears whole when its commit fails or the base closes, reuses no frame a
// trim of the same batch freed, and writes its frames, links and index entries before the
// one base header write that commits them; memory that runs out anywhere in a batched
// write or its commit takes back only what the format promises to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "formats/squish/squish_msg_base.h"
#include "platform/syscalls.h"
#include "tests/formats/squish/failing_allocation.h"
#include "tests/formats/squish/squish_fixture.h"
#include "tests/util/fail_nth.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/syscall_guard.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {
namespace {

using namespace squishLayout;

std::string textOf(int n) {
    return "Message " + std::to_string(n) + "\r" +
           std::string(static_cast<std::size_t>(30 * n), 'x') + "\r";
}

ErrorCode post(SquishMsgBase& b, int n) {
    b.beginNewMessage();
    b.setToName("Sysop");
    b.setSubject("Batch " + std::to_string(n));
    b.appendText(textOf(n));
    return b.writeMessage();
}

// A base of one committed message (text 0), opened with group commit on.
std::unique_ptr<SquishMsgBase> batchedBase(const TempDir& dir, std::uint16_t maxMessages = 0) {
    const std::string path = dir.file("area");
    {
        SquishMsgBase b;
        b.setBasePath(path);
        EXPECT_EQ(b.createBase(maxMessages, 0), ErrorCode::none);
        EXPECT_EQ(b.openBase(), ErrorCode::none);
        EXPECT_EQ(post(b, 0), ErrorCode::none);
    }
    auto b = std::make_unique<SquishMsgBase>();
    b->setBasePath(path);
    EXPECT_EQ(b->openBase(), ErrorCode::none);
    EXPECT_TRUE(b->setBatchedCommits(true));
    return b;
}

std::vector<std::string> texts(std::initializer_list<int> numbers) {
    std::vector<std::string> all;
    for (const int n : numbers) all.push_back(textOf(n));
    return all;
}

// The base's messages in chain order, after checking chains, index and header agree.
std::vector<std::string> soundTexts(const std::string& path) {
    const SquishCheck check = checkSquishBase(path);
    EXPECT_TRUE(check.problems.empty()) << ::testing::PrintToString(check.problems);
    SquishMsgBase b;
    b.setBasePath(path);
    EXPECT_EQ(b.openBase(), ErrorCode::none);
    std::vector<std::string> found;
    std::vector<std::string> faults;
    EXPECT_EQ(b.checkBase(faults), ErrorCode::none);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    EXPECT_EQ(check.texts.size(), static_cast<std::size_t>(b.getActiveCount()));
    return check.texts;
}

bool isFile(int fd, const std::string& path) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino;
}

// Makes the nth write (or sync) from now on of the file fail with err.
void failNth(bool sync, const std::string& file, int nth, int err) {
    testing::failNthCall(sync ? testing::FailedCall::fsync : testing::FailedCall::write,
                         [file](int fd) { return isFile(fd, file); }, nth, err);
}

TEST(SquishBatchTest, MessagesOfABatchReadBackInOrderWithTheirNumbers) {
    TempDir dir;
    auto b = batchedBase(dir);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(post(*b, n), ErrorCode::none);
        EXPECT_EQ(b->getMsgNum(), n + 1);
        EXPECT_EQ(b->batchedMessages(), static_cast<std::size_t>(n));
    }
    EXPECT_FALSE(b->setBatchedCommits(false));  // refused while messages are pending
    ASSERT_EQ(b->commitBatch(), ErrorCode::none);
    EXPECT_EQ(b->batchedMessages(), 0u);
    EXPECT_EQ(b->commitBatch(), ErrorCode::none);  // nothing pending
    ASSERT_EQ(post(*b, 4), ErrorCode::none);
    EXPECT_EQ(b->getMsgNum(), 5);
    ASSERT_EQ(b->commitBatch(), ErrorCode::none);
    EXPECT_TRUE(b->setBatchedCommits(false));
    ASSERT_EQ(post(*b, 5), ErrorCode::none);  // committed at once again
    EXPECT_EQ(b->batchedMessages(), 0u);
    ASSERT_EQ(b->closeBase(), ErrorCode::none);
    EXPECT_EQ(soundTexts(dir.file("area")), texts({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(checkSquishBase(dir.file("area")).uids,
              (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(SquishBatchTest, PendingBatchIsInvisibleAndKeepsTheLock) {
    SyscallGuard guard;
    TempDir dir;
    auto b = batchedBase(dir);
    const std::string before = snapshotSquishBase(dir.file("area"));
    ASSERT_EQ(post(*b, 1), ErrorCode::none);
    ASSERT_EQ(post(*b, 2), ErrorCode::none);
    EXPECT_EQ(snapshotSquishBase(dir.file("area")), before);

    long slept = 0;
    platform::syscalls().sleep = [&](long ms) { slept += ms; };
    SquishMsgBase other;
    other.setBasePath(dir.file("area"));
    ASSERT_EQ(other.openBase(), ErrorCode::none);
    EXPECT_NE(post(other, 9), ErrorCode::none);  // waits its retries, writes nothing
    EXPECT_GT(slept, 0);

    ASSERT_EQ(b->commitBatch(), ErrorCode::none);
    ASSERT_EQ(post(other, 3), ErrorCode::none);  // the lock is free again
    EXPECT_EQ(other.getMsgNum(), 4);
    EXPECT_EQ(soundTexts(dir.file("area")), texts({0, 1, 2, 3}));
}

// A message whose frame write fails is missing under no number, the others of the batch are
// committed; when the first message fails there is no batch (base as it was, lock free).
// The frame goes to the end of the data file or into a reused free frame.
TEST(SquishBatchTest, FailedMessageLeavesTheOthersOfTheBatch) {
    for (const bool reuse : {false, true}) {
        for (const int failing : {1, 2, 3}) {
            SCOPED_TRACE(std::string(reuse ? "reused frame, " : "appended frame, ") + "message " +
                         std::to_string(failing));
            SyscallGuard guard;
            TempDir dir;
            const std::string path = dir.file("area");
            if (reuse) {
                // Free frames large enough for every message of the batch.
                SquishImage image;
                image.message(textOf(0)).freeFrame(900).freeFrame(900).freeFrame(900);
                image.write(path);
            }
            auto b = reuse ? std::make_unique<SquishMsgBase>() : batchedBase(dir);
            if (reuse) {
                b->setBasePath(path);
                ASSERT_EQ(b->openBase(), ErrorCode::none);
                ASSERT_TRUE(b->setBatchedCommits(true));
            }
            const std::string before = snapshotSquishBase(path);
            std::vector<std::string> expected = {textOf(0)};
            for (int n = 1; n <= 3; ++n) {
                if (n == failing) {
                    failNth(false, path + ".sqd", 1, ENOSPC);
                    EXPECT_NE(post(*b, n), ErrorCode::none);
                    platform::restoreSyscalls();
                    EXPECT_EQ(b->batchedMessages(), static_cast<std::size_t>(n - 1));
                    if (n == 1) {
                        EXPECT_EQ(snapshotSquishBase(path), before);
                        SquishMsgBase other;
                        other.setBasePath(path);
                        ASSERT_EQ(other.openBase(), ErrorCode::none);
                        ASSERT_EQ(post(other, 7), ErrorCode::none);  // not locked
                        expected.push_back(textOf(7));
                    }
                    continue;
                }
                ASSERT_EQ(post(*b, n), ErrorCode::none);
                EXPECT_EQ(b->getMsgNum(), static_cast<std::int32_t>(expected.size()) + 1);
                expected.push_back(textOf(n));
            }
            ASSERT_EQ(b->commitBatch(), ErrorCode::none);
            ASSERT_EQ(b->closeBase(), ErrorCode::none);
            const std::vector<std::string> found = soundTexts(path);
            EXPECT_EQ(found, expected);
            // Every free frame is either reused or still in the free chain.
            if (reuse) {
                EXPECT_EQ(checkSquishBase(path).freeFrames + found.size() - 1, 3u);
            }
        }
    }
}

// The failing message is the first to trim (it reads the whole index, which takes in the
// entries of the batch so far): undoing it gives those entries back, and the next message
// trims in its place.
TEST(SquishBatchTest, FailedTrimmingMessageLeavesTheBatchAsItWas) {
    SyscallGuard guard;
    TempDir dir;
    const std::string path = dir.file("area");
    auto b = batchedBase(dir, 3);
    ASSERT_EQ(post(*b, 1), ErrorCode::none);
    ASSERT_EQ(post(*b, 2), ErrorCode::none);
    failNth(false, path + ".sqd", 1, ENOSPC);
    EXPECT_NE(post(*b, 3), ErrorCode::none);
    platform::restoreSyscalls();
    EXPECT_EQ(b->batchedMessages(), 2u);
    ASSERT_EQ(post(*b, 4), ErrorCode::none);
    EXPECT_EQ(b->getMsgNum(), 4);
    ASSERT_EQ(b->commitBatch(), ErrorCode::none);
    ASSERT_EQ(b->closeBase(), ErrorCode::none);
    EXPECT_EQ(soundTexts(path), texts({1, 2, 4}));
    EXPECT_EQ(checkSquishBase(path).uids, (std::vector<std::uint32_t>{2, 3, 4}));
}

// Any step of the commit that fails leaves the base as before the batch, reports the error
// and gives the lock back; the object takes a new batch.
TEST(SquishBatchTest, FailedCommitUndoesTheWholeBatch) {
    struct Case {
        const char* what;
        bool sync;
        const char* extension;
        int nth;
    };
    const Case cases[] = {
        {"a link write", false, ".sqd", 1},           {"the index write", false, ".sqi", 1},
        {"the barrier's data sync", true, ".sqd", 1}, {"the barrier's index sync", true, ".sqi", 1},
        {"the base header write", false, ".sqd", 4},  {"the final sync", true, ".sqd", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyscallGuard guard;
        TempDir dir;
        const std::string path = dir.file("area");
        auto b = batchedBase(dir);
        const std::string before = snapshotSquishBase(path);
        for (int n = 1; n <= 3; ++n) ASSERT_EQ(post(*b, n), ErrorCode::none);
        failNth(c.sync, path + c.extension, c.nth, c.sync ? EIO : ENOSPC);
        EXPECT_NE(b->commitBatch(), ErrorCode::none);
        platform::restoreSyscalls();
        EXPECT_NE(b->lastFailure().code, ErrorCode::none);
        EXPECT_EQ(b->batchedMessages(), 0u);
        EXPECT_EQ(snapshotSquishBase(path), before);

        SquishMsgBase other;
        other.setBasePath(path);
        ASSERT_EQ(other.openBase(), ErrorCode::none);
        ASSERT_EQ(post(other, 7), ErrorCode::none);  // the lock was given back
        ASSERT_EQ(post(*b, 8), ErrorCode::none);
        ASSERT_EQ(b->commitBatch(), ErrorCode::none);
        ASSERT_EQ(b->closeBase(), ErrorCode::none);
        EXPECT_EQ(soundTexts(path), texts({0, 7, 8}));
    }
}

TEST(SquishBatchTest, ClosingReopeningOrDestroyingUndoesAPendingBatch) {
    for (const char* how : {"closeBase", "openBase", "destroy"}) {
        SCOPED_TRACE(how);
        TempDir dir;
        const std::string path = dir.file("area");
        auto b = batchedBase(dir);
        const std::string before = snapshotSquishBase(path);
        ASSERT_EQ(post(*b, 1), ErrorCode::none);
        ASSERT_EQ(post(*b, 2), ErrorCode::none);
        if (std::string(how) == "closeBase") {
            EXPECT_EQ(b->closeBase(), ErrorCode::none);
        } else if (std::string(how) == "openBase") {
            EXPECT_EQ(b->openBase(), ErrorCode::none);
            EXPECT_EQ(b->getActiveCount(), 1);
        } else {
            b->destroy();
        }
        EXPECT_EQ(b->batchedMessages(), 0u);
        EXPECT_EQ(snapshotSquishBase(path), before);
        SquishMsgBase other;
        other.setBasePath(path);
        ASSERT_EQ(other.openBase(), ErrorCode::none);
        EXPECT_EQ(post(other, 3), ErrorCode::none);
        EXPECT_EQ(soundTexts(path), texts({0, 3}));
    }
}

// A base kept at two messages: every message of the batch trims the oldest. A frame freed
// by the batch still holds a committed message until the commit, so the batch never writes
// into it (message 2 would fit in message 9's frame); the next batch may.
TEST(SquishBatchTest, TrimmingBatchNeverWritesIntoAFrameItFreed) {
    TempDir dir;
    const std::string path = dir.file("area");
    auto b = batchedBase(dir, 2);
    ASSERT_TRUE(b->setBatchedCommits(false));
    ASSERT_EQ(post(*b, 9), ErrorCode::none);
    ASSERT_TRUE(b->setBatchedCommits(true));
    const std::string before = snapshotSquishBase(path);
    for (const int n : {8, 1, 2}) ASSERT_EQ(post(*b, n), ErrorCode::none);
    EXPECT_EQ(snapshotSquishBase(path), before);  // the committed two are whole
    ASSERT_EQ(b->commitBatch(), ErrorCode::none);
    EXPECT_EQ(soundTexts(path), texts({1, 2}));
    const std::size_t size = readBytes(path + ".sqd").size();
    ASSERT_EQ(post(*b, 3), ErrorCode::none);
    ASSERT_EQ(post(*b, 4), ErrorCode::none);
    ASSERT_EQ(b->commitBatch(), ErrorCode::none);
    ASSERT_EQ(b->closeBase(), ErrorCode::none);
    EXPECT_EQ(soundTexts(path), texts({3, 4}));
    EXPECT_EQ(readBytes(path + ".sqd").size(), size);  // both went into freed frames
}

// The calls of a batch: each message after the first writes its frame and nothing else;
// the commit writes the links, the index entries in one write, syncs data and index once,
// writes the base header and syncs the data file.
TEST(SquishBatchTest, BatchWritesFramesThenLinksEntriesAndOneHeader) {
    TempDir dir;
    const std::string path = dir.file("area");
    auto b = batchedBase(dir);
    ASSERT_EQ(post(*b, 1), ErrorCode::none);
    std::vector<std::string> calls;
    const auto log = [&] {
        platform::Syscalls& table = platform::syscalls();
        const platform::Syscalls real = table;
        const auto name = [path](int fd) {
            return isFile(fd, path + ".sqd")   ? std::string("data")
                   : isFile(fd, path + ".sqi") ? std::string("index")
                                               : std::string("other");
        };
        quillon::testing::routePositionedThroughPlain();
        table.write = [=, &calls](int fd, const void* bytes, size_t n) {
            calls.push_back("write " + name(fd) + " " + std::to_string(n));
            return real.write(fd, bytes, n);
        };
        table.fsync = [=, &calls](int fd) {
            calls.push_back("sync " + name(fd));
            return real.fsync(fd);
        };
        quillon::testing::routePositionedThroughPlain();
        table.read = [=, &calls](int fd, void* bytes, size_t n) {
            calls.push_back("read");
            return real.read(fd, bytes, n);
        };
        table.fcntlLock = [=, &calls](int fd, int command, struct flock* range) {
            calls.push_back("lock");
            return real.fcntlLock(fd, command, range);
        };
    };
    const std::size_t frame2 = 28 + 238 + textOf(2).size() + 1;
    const std::size_t frame3 = 28 + 238 + textOf(3).size() + 1;
    {
        SyscallGuard guard;
        log();
        ASSERT_EQ(post(*b, 2), ErrorCode::none);
        ASSERT_EQ(post(*b, 3), ErrorCode::none);
        EXPECT_EQ(calls, (std::vector<std::string>{"write data " + std::to_string(frame2),
                                                   "write data " + std::to_string(frame3)}));
        calls.clear();
        ASSERT_EQ(b->commitBatch(), ErrorCode::none);
    }
    // The links of the batch's first two frames, then the committed last frame's (its old
    // bytes kept for a roll-back); the base header is kept the same way.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"write data 28", "write data 28", "read", "write data 28",
                                        "write index 36", "sync data", "sync index", "read",
                                        "write data 256", "sync data", "lock"}));
    ASSERT_EQ(b->closeBase(), ErrorCode::none);
    EXPECT_EQ(soundTexts(path), texts({0, 1, 2, 3}));
}

// Runs call with the nth allocation from now on failing; whether it threw.
template <typename Call>
bool throwsAtAllocation(long nth, Call call) {
    failAllocation(nth);
    bool thrown = false;
    try {
        call();
    } catch (const std::bad_alloc&) {
        thrown = true;
    }
    failAllocation(0);
    return thrown;
}

// A base for the sweeps below: one committed message (text 0), opened with group commit on;
// with free frames large enough for every message, or a maximum of 3 messages, so that
// the batch reuses frames or trims.
enum class BatchKind { append, reuse, trim };

std::unique_ptr<SquishMsgBase> sweepBase(const TempDir& dir, BatchKind kind) {
    if (kind != BatchKind::reuse) return batchedBase(dir, kind == BatchKind::trim ? 3 : 0);
    SquishImage image;
    image.message(textOf(0)).freeFrame(900).freeFrame(900).freeFrame(900).freeFrame(900);
    image.write(dir.file("area"));
    auto b = std::make_unique<SquishMsgBase>();
    b->setBasePath(dir.file("area"));
    EXPECT_EQ(b->openBase(), ErrorCode::none);
    EXPECT_TRUE(b->setBatchedCommits(true));
    return b;
}

const char* nameOf(BatchKind kind) {
    return kind == BatchKind::append ? "appended frames"
           : kind == BatchKind::reuse ? "reused frames"
                                      : "trimming";
}

// Memory runs out at every allocation of a batched writeMessage in turn, for the batch's
// first message and for a later one: the message that threw is not stored and takes no
// number, and the batch goes on (the first: there is no batch, the base is as it was and
// the lock free); the next message and the commit store the others whole, and the base
// passes its check.
TEST(SquishBatchTest, MessageThatThrowsLeavesTheOthersOfTheBatch) {
    for (const BatchKind kind : {BatchKind::append, BatchKind::reuse, BatchKind::trim}) {
        for (const int throwing : {1, 3}) {
            int thrownAt = 0;
            for (long nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(nameOf(kind)) + ", message " + std::to_string(throwing) +
                             ", allocation " + std::to_string(nth));
                TempDir dir;
                const std::string path = dir.file("area");
                auto b = sweepBase(dir, kind);
                const std::string before = snapshotSquishBase(path);
                std::vector<std::string> expected = {textOf(0)};
                bool thrown = false;
                for (int n = 1; n <= 4; ++n) {
                    if (n != throwing) {
                        ASSERT_EQ(post(*b, n), ErrorCode::none);
                        EXPECT_EQ(b->getMsgNum(), static_cast<std::int32_t>(expected.size()) + 1);
                        expected.push_back(textOf(n));
                        continue;
                    }
                    b->beginNewMessage();
                    b->setToName("Sysop");
                    b->setSubject("Batch " + std::to_string(n));
                    b->appendText(textOf(n));
                    ErrorCode e = ErrorCode::none;
                    thrown = throwsAtAllocation(nth, [&] { e = b->writeMessage(); });
                    if (!thrown) {
                        ASSERT_EQ(e, ErrorCode::none);
                        expected.push_back(textOf(n));
                        continue;
                    }
                    EXPECT_EQ(b->batchedMessages(), static_cast<std::size_t>(n - 1));
                    if (n == 1) {
                        EXPECT_EQ(snapshotSquishBase(path), before);
                        SquishMsgBase other;
                        other.setBasePath(path);
                        ASSERT_EQ(other.openBase(), ErrorCode::none);
                        ASSERT_EQ(post(other, 7), ErrorCode::none);  // not locked
                        expected.push_back(textOf(7));
                    }
                }
                ASSERT_EQ(b->commitBatch(), ErrorCode::none);
                ASSERT_EQ(b->closeBase(), ErrorCode::none);
                if (kind == BatchKind::trim && expected.size() > 3) {
                    expected.erase(expected.begin(), expected.end() - 3);
                }
                const std::vector<std::string> found = soundTexts(path);
                EXPECT_EQ(found, expected);
                if (kind == BatchKind::reuse) {
                    EXPECT_EQ(checkSquishBase(path).freeFrames + found.size() - 1, 4u);
                }
                if (!thrown) break;
                thrownAt = static_cast<int>(nth);
            }
            EXPECT_GT(thrownAt, 0);
        }
    }
}

// Memory runs out at every allocation of commitBatch in turn: the whole batch is undone
// (the base as before it, the lock free), and the object takes the next batch.
TEST(SquishBatchTest, CommitThatThrowsUndoesTheWholeBatch) {
    for (const BatchKind kind : {BatchKind::append, BatchKind::reuse, BatchKind::trim}) {
        int thrownAt = 0;
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(nameOf(kind)) + ", allocation " + std::to_string(nth));
            TempDir dir;
            const std::string path = dir.file("area");
            auto b = sweepBase(dir, kind);
            const std::string before = snapshotSquishBase(path);
            for (int n = 1; n <= 3; ++n) ASSERT_EQ(post(*b, n), ErrorCode::none);
            ErrorCode e = ErrorCode::none;
            const bool thrown = throwsAtAllocation(nth, [&] { e = b->commitBatch(); });
            std::vector<std::string> expected = {textOf(0), textOf(1), textOf(2), textOf(3)};
            if (thrown) {
                EXPECT_EQ(b->batchedMessages(), 0u);
                EXPECT_EQ(snapshotSquishBase(path), before);
                SquishMsgBase other;
                other.setBasePath(path);
                ASSERT_EQ(other.openBase(), ErrorCode::none);
                ASSERT_EQ(post(other, 7), ErrorCode::none);  // the lock was given back
                expected = {textOf(0), textOf(7)};
            } else {
                ASSERT_EQ(e, ErrorCode::none);
            }
            ASSERT_EQ(post(*b, 8), ErrorCode::none);
            ASSERT_EQ(b->commitBatch(), ErrorCode::none);
            ASSERT_EQ(b->closeBase(), ErrorCode::none);
            expected.push_back(textOf(8));
            if (kind == BatchKind::trim && expected.size() > 3) {
                expected.erase(expected.begin(), expected.end() - 3);
            }
            EXPECT_EQ(soundTexts(path), expected);
            if (!thrown) break;
            thrownAt = static_cast<int>(nth);
        }
        EXPECT_GT(thrownAt, 0);
    }
}

}  // namespace
}  // namespace quillon::testing
