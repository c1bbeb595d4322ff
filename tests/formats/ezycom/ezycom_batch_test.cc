// Group commit of an Ezycom board: a batch reads back in order under the numbers its writes
// reported, is invisible and keeps the board's lock until committed (the shared files'
// locks only while it commits), loses only a message
// whose own write fails, disappears whole when its commit fails or the board closes, and
// costs each message after the first only its text write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/byte_order.h"
#include "support/sync_policy.h"
#include "tests/formats/ezycom/ezycom_fixture.h"
#include "tests/util/fail_nth.h"
#include "tests/util/plain_transfers.h"

namespace quillon {
namespace {

using testing::Post;
using testing::SyscallGuard;
using testing::TempDir;

// The name of the file behind a descriptor ("msgt001.bbs", ...), from the kernel.
std::string nameOf(int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error)
        .filename()
        .string();
}

// Makes the nth write (or sync) from now on of the named file fail with err.
void failNth(const std::string& call, const std::string& file, int nth, int err) {
    testing::failNthCall(call == "write" ? testing::FailedCall::write : testing::FailedCall::fsync,
                         [file](int fd) { return nameOf(fd) == file; }, nth, err);
}

// Writes and syncs with the file's name, as they happen.
class WriteRecorder final {
  public:
    WriteRecorder() {
        platform::Syscalls& table = platform::syscalls();
        const platform::Syscalls real = table;
        quillon::testing::routePositionedThroughPlain();
        table.write = [=, this](int fd, const void* bytes, size_t n) {
            calls.push_back("write " + nameOf(fd));
            return real.write(fd, bytes, n);
        };
        table.fsync = [=, this](int fd) {
            calls.push_back("sync " + nameOf(fd));
            return real.fsync(fd);
        };
        quillon::testing::routePositionedThroughPlain();
        table.read = [=, this](int fd, void* bytes, size_t n) {
            calls.push_back("read " + nameOf(fd));
            return real.read(fd, bytes, n);
        };
    }
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;
    ~WriteRecorder() { platform::restoreSyscalls(); }

    std::vector<std::string> calls;
};

Post numbered(int n) {
    return {.to = "Reader " + std::to_string(n),
            .subject = "Batch " + std::to_string(n),
            .lines = {"Message " + std::to_string(n), std::string(std::size_t(30 * n), 'x')},
            .mailType = MailType::echo,
            .echoPending = true};
}

struct Files {
    std::string header, text, fast, count, exported;
    friend bool operator==(const Files&, const Files&) = default;
};

Files filesOf(const TempDir& dir) {
    return {dir.readFile("AREA1/msgh001.bbs"), dir.readFile("AREA1/msgt001.bbs"),
            dir.readFile("msgfast.bbs"), dir.readFile("msgcount.bbs"),
            dir.readFile("msgexprt.bbs")};
}

// Subjects in number order, as a fresh reader sees them.
std::vector<std::string> subjects(const TempDir& dir) {
    auto reader = testing::openEzycom(dir, 1);
    std::vector<std::string> found;
    for (const testing::ReadMessage& m : testing::readBoard(*reader)) {
        EXPECT_EQ(m.subject, "Batch " + m.lines.front().substr(8)) << m.number;
        found.push_back(m.subject);
    }
    return found;
}

// The board is sound: checkBase finds nothing (counts, fast index, export flag, texts).
void expectSoundBoard(const TempDir& dir) {
    auto base = testing::openEzycom(dir, 1);
    std::vector<std::string> faults;
    EXPECT_EQ(base->checkBase(faults), ErrorCode::none);
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// A board of one committed message (a local one: the export flag is still clear), opened
// with group commit on.
std::unique_ptr<EzycomMsgBase> batchedBoard(TempDir& dir) {
    dir.makeDir("AREA1");
    {
        auto base = testing::openEzycom(dir, 1);
        EXPECT_EQ(testing::postMessage(*base, {.subject = "Batch 0", .lines = {"Message 0"}}),
                  ErrorCode::none);
    }
    auto base = testing::openEzycom(dir, 1);
    EXPECT_TRUE(base->setBatchedCommits(true));
    return base;
}

TEST(EzycomBatchTest, BatchIsInvisibleUntilCommittedThenReadsBackInOrder) {
    SyscallGuard guard;
    TempDir dir;
    auto base = batchedBoard(dir);
    const Files before = filesOf(dir);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(testing::postMessage(*base, numbered(n)), ErrorCode::none);
        EXPECT_EQ(base->getMsgNum(), n + 1);
        EXPECT_EQ(base->batchedMessages(), static_cast<std::size_t>(n));
    }
    EXPECT_FALSE(base->setBatchedCommits(false));  // refused while messages are pending
    // Nothing but the texts is written yet; a reader sees the board as it was.
    const Files pending = filesOf(dir);
    EXPECT_EQ(pending.header, before.header);
    EXPECT_EQ(pending.fast, before.fast);
    EXPECT_EQ(pending.count, before.count);
    EXPECT_EQ(pending.exported, before.exported);
    EXPECT_EQ(subjects(dir), (std::vector<std::string>{"Batch 0"}));
    // Another writer of the board waits its retries (here without the pauses) and gives up.
    platform::syscalls().sleep = [](long) {};
    auto writer = testing::openEzycom(dir, 1);
    EXPECT_EQ(testing::postMessage(*writer, numbered(9)), ezycomTextFileBusy);

    ASSERT_EQ(base->commitBatch(), ErrorCode::none);
    EXPECT_EQ(base->batchedMessages(), 0u);
    EXPECT_EQ(base->commitBatch(), ErrorCode::none);  // nothing pending
    ASSERT_EQ(testing::postMessage(*writer, numbered(4)), ErrorCode::none);  // locks free
    EXPECT_EQ(writer->getMsgNum(), 5);
    // A second batch goes after the other writer's message.
    ASSERT_EQ(testing::postMessage(*base, numbered(5)), ErrorCode::none);
    EXPECT_EQ(base->getMsgNum(), 6);
    ASSERT_EQ(base->commitBatch(), ErrorCode::none);
    EXPECT_TRUE(base->setBatchedCommits(false));
    ASSERT_EQ(testing::postMessage(*base, numbered(6)), ErrorCode::none);  // committed at once
    EXPECT_EQ(base->batchedMessages(), 0u);
    ASSERT_EQ(base->closeBase(), ErrorCode::none);

    EXPECT_EQ(subjects(dir), (std::vector<std::string>{"Batch 0", "Batch 1", "Batch 2", "Batch 3",
                                                       "Batch 4", "Batch 5", "Batch 6"}));
    const Files after = filesOf(dir);
    EXPECT_EQ(after.fast.size(), 7u * ezycomFastIndexBytes);
    EXPECT_EQ(after.exported[0], 1);
    expectSoundBoard(dir);
}

// The middle message's text write fails: only it is missing, under no number, and the
// messages around it are committed. When the first message of a batch fails there is no
// batch: the locks are free and the board as it was.
TEST(EzycomBatchTest, FailedMessageLeavesTheOthersOfTheBatch) {
    for (const int failing : {1, 2, 3}) {
        SCOPED_TRACE("failing message " + std::to_string(failing));
        SyscallGuard guard;
        TempDir dir;
        auto base = batchedBoard(dir);
        const Files before = filesOf(dir);
        std::vector<std::string> expected{"Batch 0"};
        std::size_t textSize = before.text.size();
        for (int n = 1; n <= 3; ++n) {
            if (n == failing) {
                failNth("write", "msgt001.bbs", 1, ENOSPC);
                EXPECT_EQ(testing::postMessage(*base, numbered(n)), ErrorCode::diskFull);
                platform::restoreSyscalls();
                EXPECT_EQ(base->batchedMessages(), static_cast<std::size_t>(n - 1));
                // Nothing of its text is left past the messages before it.
                EXPECT_EQ(dir.readFile("AREA1/msgt001.bbs").size(), textSize);
                if (n == 1) {
                    EXPECT_EQ(filesOf(dir), before);
                    auto other = testing::openEzycom(dir, 1);
                    ASSERT_EQ(testing::postMessage(*other, numbered(7)), ErrorCode::none);
                    expected.push_back("Batch 7");
                    textSize = dir.readFile("AREA1/msgt001.bbs").size();
                }
                continue;
            }
            ASSERT_EQ(testing::postMessage(*base, numbered(n)), ErrorCode::none);
            EXPECT_EQ(base->getMsgNum(), static_cast<std::int32_t>(expected.size()) + 1);
            expected.push_back("Batch " + std::to_string(n));
            textSize = dir.readFile("AREA1/msgt001.bbs").size();
        }
        ASSERT_EQ(base->commitBatch(), ErrorCode::none);
        ASSERT_EQ(base->closeBase(), ErrorCode::none);
        EXPECT_EQ(subjects(dir), expected);
        expectSoundBoard(dir);
    }
}

// A first message refused before anything is written (the board holds 65 535 messages)
// leaves no batch: the locks are free at once, as another writer finds.
TEST(EzycomBatchTest, FullBoardRefusesTheFirstMessageWithoutKeepingTheLocks) {
    SyscallGuard guard;
    TempDir dir;
    auto base = batchedBoard(dir);
    std::filesystem::resize_file(dir.file("AREA1/msgh001.bbs"),
                                 std::uintmax_t{ezycomMaxMessages} * ezycomHeaderBytes);
    EXPECT_EQ(testing::postMessage(*base, numbered(1)), ezycomBoardFull);
    EXPECT_EQ(base->batchedMessages(), 0u);
    platform::syscalls().sleep = [](long) { FAIL() << "a lock is still held"; };
    auto other = testing::openEzycom(dir, 1);
    EXPECT_EQ(testing::postMessage(*other, numbered(2)), ezycomBoardFull);
}

// Any step of the commit that fails (a write or a sync) leaves the board as it was before
// the batch, reports the error with its file and gives the locks back; the object takes a
// new batch.
TEST(EzycomBatchTest, FailedCommitUndoesTheWholeBatch) {
    struct Case {
        const char* call;
        const char* file;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"write", "msgfast.bbs", ErrorCode::diskFull},  {"write", "msgexprt.bbs", ErrorCode::diskFull},
        {"sync", "msgt001.bbs", ErrorCode::writeFault}, {"sync", "msgfast.bbs", ErrorCode::writeFault},
        {"sync", "msgexprt.bbs", ErrorCode::writeFault}, {"write", "msgh001.bbs", ErrorCode::diskFull},
        {"write", "msgcount.bbs", ErrorCode::diskFull}, {"sync", "msgh001.bbs", ErrorCode::writeFault},
        {"sync", "msgcount.bbs", ErrorCode::writeFault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.file);
        SyscallGuard guard;
        TempDir dir;
        auto base = batchedBoard(dir);
        const Files before = filesOf(dir);
        for (int n = 1; n <= 3; ++n) ASSERT_EQ(testing::postMessage(*base, numbered(n)), ErrorCode::none);
        failNth(c.call, c.file, 1, std::string(c.call) == "write" ? ENOSPC : EIO);
        EXPECT_EQ(base->commitBatch(), c.expected);
        platform::restoreSyscalls();
        EXPECT_EQ(base->lastFailure().code, c.expected);
        EXPECT_EQ(base->batchedMessages(), 0u);
        EXPECT_EQ(filesOf(dir), before);

        auto other = testing::openEzycom(dir, 1);
        ASSERT_EQ(testing::postMessage(*other, numbered(7)), ErrorCode::none);  // locks free
        ASSERT_EQ(testing::postMessage(*base, numbered(8)), ErrorCode::none);
        ASSERT_EQ(base->commitBatch(), ErrorCode::none);
        ASSERT_EQ(base->closeBase(), ErrorCode::none);
        EXPECT_EQ(subjects(dir), (std::vector<std::string>{"Batch 0", "Batch 7", "Batch 8"}));
        expectSoundBoard(dir);
    }
}

TEST(EzycomBatchTest, ClosingReopeningOrDestroyingUndoesAPendingBatch) {
    for (const char* how : {"closeBase", "openBase", "destroy"}) {
        SCOPED_TRACE(how);
        TempDir dir;
        auto base = batchedBoard(dir);
        const Files before = filesOf(dir);
        ASSERT_EQ(testing::postMessage(*base, numbered(1)), ErrorCode::none);
        ASSERT_EQ(testing::postMessage(*base, numbered(2)), ErrorCode::none);
        if (std::string(how) == "destroy") {
            base->destroy();
        } else if (std::string(how) == "openBase") {
            EXPECT_EQ(base->openBase(), ErrorCode::none);
        } else {
            EXPECT_EQ(base->closeBase(), ErrorCode::none);
        }
        EXPECT_EQ(base->batchedMessages(), 0u);
        EXPECT_EQ(filesOf(dir), before);
        auto other = testing::openEzycom(dir, 1);
        EXPECT_EQ(testing::postMessage(*other, numbered(3)), ErrorCode::none);
        EXPECT_EQ(other->getMsgNum(), 2);
    }
}

// After the first message (which takes the board's lock and reads the board's state), a
// message of a batch is its text write and nothing else. The commit takes the shared files'
// locks, reads the last fast index entry (a stray one would be cut), writes the fast index
// entries and the flag, syncs them with the texts, writes every header in one write and the
// count, and syncs those two; while final syncs are deferred, that last sync waits for the
// flush.
TEST(EzycomBatchTest, BatchedMessageCostsOnlyItsTextAndTheCommitFewWrites) {
    TempDir dir;
    auto base = batchedBoard(dir);
    ASSERT_EQ(testing::postMessage(*base, numbered(1)), ErrorCode::none);
    for (int n = 2; n <= 3; ++n) {
        SCOPED_TRACE("message " + std::to_string(n));
        WriteRecorder recorder;
        ASSERT_EQ(testing::postMessage(*base, numbered(n)), ErrorCode::none);
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"write msgt001.bbs"}));
    }
    setFinalSyncsDeferred(true);
    std::vector<std::string> committing, flushing;
    {
        WriteRecorder recorder;
        ASSERT_EQ(base->commitBatch(), ErrorCode::none);
        committing = recorder.calls;
        recorder.calls.clear();
        ASSERT_EQ(flushPendingSyncs(), ErrorCode::none);
        flushing = recorder.calls;
    }
    setFinalSyncsDeferred(false);
    EXPECT_EQ(committing,
              (std::vector<std::string>{"read msgfast.bbs", "write msgfast.bbs", "read msgexprt.bbs",
                                        "write msgexprt.bbs", "sync msgt001.bbs",
                                        "sync msgfast.bbs", "sync msgexprt.bbs",
                                        "write msgh001.bbs", "read msgcount.bbs",
                                        "write msgcount.bbs"}));
    EXPECT_EQ(flushing, (std::vector<std::string>{"sync msgh001.bbs", "sync msgcount.bbs"}));
    ASSERT_EQ(base->closeBase(), ErrorCode::none);
    EXPECT_EQ(dir.readFile("msgfast.bbs").size(), 4u * ezycomFastIndexBytes);
    expectSoundBoard(dir);
}

// A batch killed before its headers leaves one fast index entry per message at the end of
// MsgFast.Bbs; the next writer cuts all of them, and no entry before them.
TEST(EzycomBatchTest, NextWriterCutsEveryEntryOfABatchWhoseHeadersNeverArrived) {
    TempDir dir;
    dir.makeDir("AREA1");
    dir.makeDir("AREA2");
    {
        auto other = testing::openEzycom(dir, 101);  // an entry of another board first
        ASSERT_EQ(testing::postMessage(*other, numbered(0)), ErrorCode::none);
        auto base = testing::openEzycom(dir, 1);
        ASSERT_EQ(testing::postMessage(*base, numbered(0)), ErrorCode::none);
    }
    std::string fast = dir.readFile("msgfast.bbs");
    for (std::uint16_t msgNum = 2; msgNum <= 4; ++msgNum) {
        const EzycomFastIndexBytes entry =
            encodeEzycomFastIndex({.toCrc = 1, .board = 1, .msgNum = msgNum});
        fast.append(reinterpret_cast<const char*>(entry.data()), entry.size());
    }
    dir.writeFile("msgfast.bbs", fast);
    {
        auto base = testing::openEzycom(dir, 1);
        ASSERT_EQ(testing::postMessage(*base, numbered(1)), ErrorCode::none);
        EXPECT_EQ(base->getMsgNum(), 2);
    }
    EXPECT_EQ(dir.readFile("msgfast.bbs").size(), 3u * ezycomFastIndexBytes);
    expectSoundBoard(dir);
}

// A pending batch holds its board's lock only: a writer of another board posts without
// waiting (it would sleep between its retries otherwise), and appends its fast index entry
// before the batch's, which the commit puts after it. Both boards are sound.
TEST(EzycomBatchTest, WriterOfAnotherBoardDoesNotWaitForAPendingBatch) {
    SyscallGuard guard;
    TempDir dir;
    dir.makeDir("AREA2");
    auto base = batchedBoard(dir);
    for (int n = 1; n <= 3; ++n) ASSERT_EQ(testing::postMessage(*base, numbered(n)), ErrorCode::none);
    int sleeps = 0;
    platform::syscalls().sleep = [&](long) { ++sleeps; };
    {
        auto other = testing::openEzycom(dir, 101);
        ASSERT_EQ(testing::postMessage(*other, numbered(7)), ErrorCode::none);
        EXPECT_EQ(other->getMsgNum(), 1);
    }
    EXPECT_EQ(sleeps, 0);
    ASSERT_EQ(base->commitBatch(), ErrorCode::none);
    ASSERT_EQ(base->closeBase(), ErrorCode::none);
    EXPECT_EQ(subjects(dir), (std::vector<std::string>{"Batch 0", "Batch 1", "Batch 2", "Batch 3"}));
    const std::string fast = dir.readFile("msgfast.bbs");
    ASSERT_EQ(fast.size(), 5u * ezycomFastIndexBytes);
    std::vector<std::uint16_t> boards;
    for (std::size_t at = 0; at < fast.size(); at += ezycomFastIndexBytes) {
        EzycomFastIndexBytes raw{};
        std::copy_n(fast.begin() + static_cast<long>(at), raw.size(), raw.begin());
        boards.push_back(decodeEzycomFastIndex(raw).board);
    }
    EXPECT_EQ(boards, (std::vector<std::uint16_t>{1, 101, 1, 1, 1}));
    expectSoundBoard(dir);
    auto other = testing::openEzycom(dir, 101);
    std::vector<std::string> faults;
    EXPECT_EQ(other->checkBase(faults), ErrorCode::none);
    EXPECT_TRUE(faults.empty()) << faults.front();
}

}  // namespace
}  // namespace quillon
