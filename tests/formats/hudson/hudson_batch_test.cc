// Group commit of a Hudson base: a batch reads back in order under the numbers its writes
// reported, with its counts and export entries; it is invisible until committed, loses only a
// message whose own write fails, disappears whole when its commit fails or the base closes,
// and what a crash in the middle of it leaves is put right by the next writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/hudson/hudson_msg_base.h"
#include "platform/syscalls.h"
#include "tests/formats/hudson/hudson_test_util.h"
#include "tests/util/fail_nth.h"
#include "tests/util/syscall_guard.h"

namespace quillon {
namespace {

using testing::boardPath;
using testing::post;
using testing::Post;
using testing::readBoard;
using testing::Stored;
using testing::SyscallGuard;
using testing::restore;
using testing::snapshot;
using testing::Snapshot;
using testing::TempDir;

const Post echoPost{.type = MailType::echo, .echoPending = true};

// The file name behind a descriptor, lower case, from the kernel.
std::string nameOf(int fd) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error)
                             .filename()
                             .string();
    for (char& c : target) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return target;
}

// Makes the nth write (or sync) from now on of the named file fail with EIO.
void failNth(const std::string& call, const std::string& file, int nth) {
    testing::failNthCall(call == "write" ? testing::FailedCall::write : testing::FailedCall::fsync,
                         [file](int fd) { return nameOf(fd) == file; }, nth, EIO);
}

// Echo mail waiting for export, with a text of n + 1 blocks' worth of lines.
ErrorCode write(HudsonMsgBase& base, int n) {
    base.beginNewMessage();
    base.setToName("To " + std::to_string(n));
    base.setSubject("Batch " + std::to_string(n));
    base.appendText("Message " + std::to_string(n) + "\r" + std::string(300 * (n % 3), 'x'));
    base.setEchoPending(true);
    base.setMailType(MailType::echo);
    return base.writeMessage();
}

std::vector<std::string> subjects(const std::string& path) {
    std::vector<std::string> found;
    for (const Stored& s : readBoard(path)) found.push_back(s.subject);
    return found;
}

std::vector<int> exportEntries(const TempDir& dir) {
    const std::string bytes = dir.readFile("echomail.bbs");
    std::vector<int> entries;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        entries.push_back(testing::le16(bytes, at));
    }
    return entries;
}

// A sound base of n messages on board 3: no fault found, the counts and the export list
// agree with the records.
void expectSoundBase(const TempDir& dir, std::size_t n) {
    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 3));
    base.setAccess(BaseAccess::readOnly);
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    std::vector<std::string> faults;
    ASSERT_EQ(base.checkBase(faults), ErrorCode::none);
    EXPECT_EQ(faults, std::vector<std::string>{});
    const std::vector<Stored> stored = readBoard(boardPath(dir, 3));
    ASSERT_EQ(stored.size(), n);
    const HudsonInfo info = testing::storedInfo(dir);
    EXPECT_EQ(info.totalActive, n);
    EXPECT_EQ(info.boardActive[2], n);
    EXPECT_EQ(info.highMsg, n == 0 ? 0 : stored.back().msgNum);
    std::vector<int> records;
    for (std::size_t r = 0; r < n; ++r) records.push_back(static_cast<int>(r));
    EXPECT_EQ(exportEntries(dir), records);
}

// A base of one committed message, opened with group commit on.
std::unique_ptr<HudsonMsgBase> batchedBase(const TempDir& dir) {
    auto base = std::make_unique<HudsonMsgBase>();
    base->setBasePath(boardPath(dir, 3));
    EXPECT_EQ(base->openBase(), ErrorCode::none);
    EXPECT_EQ(write(*base, 0), ErrorCode::none);
    EXPECT_TRUE(base->setBatchedCommits(true));
    return base;
}

TEST(HudsonBatchTest, ABatchIsInvisibleUntilCommittedThenReadsBackInOrder) {
    TempDir dir;
    auto base = batchedBase(dir);
    const Snapshot before = snapshot(dir);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(write(*base, n), ErrorCode::none);
        EXPECT_EQ(base->getMsgNum(), n + 1);
        EXPECT_EQ(base->batchedMessages(), static_cast<std::size_t>(n));
    }
    // Nothing a reader looks at has changed: no index, name, export or info record.
    const Snapshot pending = snapshot(dir);
    for (const char* file : {"msgidx.bbs", "msgtoidx.bbs", "msginfo.bbs", "echomail.bbs"}) {
        EXPECT_EQ(pending.at(file), before.at(file)) << file;
    }
    EXPECT_EQ(subjects(boardPath(dir, 3)), std::vector<std::string>{"Batch 0"});
    EXPECT_FALSE(base->setBatchedCommits(false));  // refused while messages are pending
    ASSERT_EQ(base->commitBatch(), ErrorCode::none);
    EXPECT_EQ(base->batchedMessages(), 0u);
    EXPECT_EQ(base->commitBatch(), ErrorCode::none);  // nothing pending
    // A second batch follows the first, and another writer can get in between.
    ASSERT_EQ(post(boardPath(dir, 3), echoPost), ErrorCode::none);
    ASSERT_EQ(write(*base, 4), ErrorCode::none);
    EXPECT_EQ(base->getMsgNum(), 6);
    ASSERT_EQ(base->commitBatch(), ErrorCode::none);
    EXPECT_TRUE(base->setBatchedCommits(false));
    ASSERT_EQ(base->closeBase(), ErrorCode::none);
    EXPECT_EQ(
        subjects(boardPath(dir, 3)),
        (std::vector<std::string>{"Batch 0", "Batch 1", "Batch 2", "Batch 3", "Hello", "Batch 4"}));
    const std::vector<Stored> stored = readBoard(boardPath(dir, 3));
    EXPECT_EQ(stored[2].text, "Message 2\r" + std::string(600, 'x') + "\r");
    expectSoundBase(dir, 6);
}

// A message whose own write fails is gone; the others of its batch are committed, under
// numbers without a gap.
TEST(HudsonBatchTest, AFailingMessageUndoesOnlyItself) {
    struct Case {
        const char* file;
        int nth;  // counted from the batch's second message on
    };
    for (const Case& c : {Case{"msgtxt.bbs", 1}, Case{"msghdr.bbs", 1}}) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        auto base = batchedBase(dir);
        ASSERT_EQ(write(*base, 1), ErrorCode::none);
        {
            const SyscallGuard guard;
            failNth("write", c.file, c.nth);
            EXPECT_NE(write(*base, 2), ErrorCode::none);
        }
        EXPECT_EQ(base->lastFailure().file.ends_with(c.file), true) << base->lastFailure().file;
        EXPECT_EQ(base->batchedMessages(), 1u);
        ASSERT_EQ(write(*base, 3), ErrorCode::none);
        EXPECT_EQ(base->getMsgNum(), 3);
        ASSERT_EQ(base->commitBatch(), ErrorCode::none);
        ASSERT_EQ(base->closeBase(), ErrorCode::none);
        EXPECT_EQ(subjects(boardPath(dir, 3)),
                  (std::vector<std::string>{"Batch 0", "Batch 1", "Batch 3"}));
        expectSoundBase(dir, 3);
    }
}

// Any write or sync of the commit that fails puts every file back as the last committed
// batch left it, and the base takes the next batch.
TEST(HudsonBatchTest, AFailedCommitUndoesTheWholeBatch) {
    struct Case {
        const char* call;
        const char* file;
    };
    const Case cases[] = {
        {"write", "echomail.bbs"}, {"sync", "msghdr.bbs"},   {"write", "msgtoidx.bbs"},
        {"write", "msgidx.bbs"},   {"write", "msginfo.bbs"}, {"sync", "msgidx.bbs"},
        {"sync", "msginfo.bbs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.file);
        TempDir dir;
        auto base = batchedBase(dir);
        const Snapshot before = snapshot(dir);
        for (int n = 1; n <= 3; ++n) ASSERT_EQ(write(*base, n), ErrorCode::none);
        {
            const SyscallGuard guard;
            failNth(c.call, c.file, 1);
            EXPECT_NE(base->commitBatch(), ErrorCode::none);
        }
        EXPECT_FALSE(base->lastFailure().file.empty());
        EXPECT_EQ(base->batchedMessages(), 0u);
        EXPECT_EQ(snapshot(dir), before);
        ASSERT_EQ(write(*base, 4), ErrorCode::none);
        EXPECT_EQ(base->getMsgNum(), 2);
        ASSERT_EQ(base->commitBatch(), ErrorCode::none);
        ASSERT_EQ(base->closeBase(), ErrorCode::none);
        EXPECT_EQ(subjects(boardPath(dir, 3)), (std::vector<std::string>{"Batch 0", "Batch 4"}));
        expectSoundBase(dir, 2);
    }
}

// closeBase, openBase, destroy and unlockBase undo a pending batch and give the lock back.
TEST(HudsonBatchTest, APendingBatchIsUndoneWhenTheBaseCloses) {
    for (const char* how :
         {"closeBase", "openBase", "destroy", "unlockBase", "a failed first message"}) {
        SCOPED_TRACE(how);
        TempDir dir;
        auto base = batchedBase(dir);
        const Snapshot before = snapshot(dir);
        if (std::string(how) == "a failed first message") {
            const SyscallGuard guard;
            failNth("write", "msghdr.bbs", 1);
            EXPECT_NE(write(*base, 1), ErrorCode::none);
        } else {
            for (int n = 1; n <= 2; ++n) ASSERT_EQ(write(*base, n), ErrorCode::none);
        }
        if (std::string(how) == "closeBase") {
            EXPECT_EQ(base->closeBase(), ErrorCode::none);
        } else if (std::string(how) == "openBase") {
            EXPECT_EQ(base->openBase(), ErrorCode::none);
        } else if (std::string(how) == "destroy") {
            base->destroy();
        } else if (std::string(how) == "unlockBase") {
            EXPECT_TRUE(base->unlockBase());
        }
        EXPECT_EQ(base->batchedMessages(), 0u);
        EXPECT_EQ(snapshot(dir), before);
        // The lock is free: another object takes it at once.
        HudsonMsgBase other;
        other.setBasePath(boardPath(dir, 3));
        ASSERT_EQ(other.openBase(), ErrorCode::none);
        EXPECT_TRUE(other.lockBase());
        EXPECT_TRUE(other.unlockBase());
        ASSERT_EQ(post(boardPath(dir, 3), echoPost), ErrorCode::none);
        expectSoundBase(dir, 2);
    }
}

// A crash in a batch of more messages than the repair reads from an export list at once:
// every state a kill or power cut can leave, the data of the batch with the commit records of
// before, or with only some of them, lists the old messages or the old ones and whole
// messages of the batch; the next post numbers after them and leaves a sound base.
TEST(HudsonBatchTest, WhatACrashInALargeBatchLeavesIsPutRightByTheNextWriter) {
    constexpr int batchSize = 150;
    TempDir dir;
    auto base = batchedBase(dir);
    ASSERT_EQ(base->closeBase(), ErrorCode::none);
    const Snapshot before = snapshot(dir);
    ASSERT_EQ(base->openBase(), ErrorCode::none);
    for (int n = 1; n <= batchSize; ++n) ASSERT_EQ(write(*base, n), ErrorCode::none);
    ASSERT_EQ(base->commitBatch(), ErrorCode::none);
    ASSERT_EQ(base->closeBase(), ErrorCode::none);
    const Snapshot after = snapshot(dir);

    const char* const data[] = {"msgtxt.bbs", "msghdr.bbs", "echomail.bbs"};
    const char* const commit[] = {"msgtoidx.bbs", "msgidx.bbs", "msginfo.bbs"};
    for (unsigned mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE("commit records kept: " + std::to_string(mask));
        Snapshot state = before;
        for (const char* file : data) state[file] = after.at(file);
        for (unsigned i = 0; i < 3; ++i) {
            if ((mask & (1u << i)) != 0) state[commit[i]] = after.at(commit[i]);
        }
        restore(dir, state);
        const std::size_t seen = readBoard(boardPath(dir, 3)).size();
        EXPECT_TRUE(seen == 1 || seen == batchSize + 1) << seen;
        ASSERT_EQ(post(boardPath(dir, 3), echoPost), ErrorCode::none);
        const std::vector<Stored> then = readBoard(boardPath(dir, 3));
        ASSERT_GE(then.size(), 2u);
        EXPECT_EQ(then.back().subject, "Hello");
        EXPECT_GT(then.back().msgNum, then[then.size() - 2].msgNum);
        for (std::size_t k = 1; k + 1 < then.size(); ++k) {
            EXPECT_EQ(then[k].subject, "Batch " + std::to_string(k));
        }
        expectSoundBase(dir, then.size());
    }
}

}  // namespace
}  // namespace quillon
