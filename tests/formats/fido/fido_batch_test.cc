// FidoMsgBase's group commit: a batch of messages written whole into unnamed files (named work
// files where the file system has none) and published together by commitBatch, in number
// order, with one barrier; what a number taken meanwhile, a failing write and a failing commit
// leave; the calls a batched message costs; and a crashmail scan of a batch.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "formats/fido/fido_msg_base.h"
#include "formats/fido/fido_records.h"
#include "platform/syscalls.h"
#include "support/sync_policy.h"
#include "support/work_file.h"
#include "tests/formats/fido/fido_fixture.h"
#include "tests/integration/crashmail/crashmail_site.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::MessageFields;
using testing::SyscallGuard;
using testing::TempDir;

MessageFields numbered(int i) {
    MessageFields m;
    m.subject = "Batch " + std::to_string(i);
    m.lines = {"Line one of " + std::to_string(i), "Line two"};
    return m;
}

// An area holding 1.msg to count.msg, written by another program.
void fillArea(const TempDir& dir, int count) {
    for (int n = 1; n <= count; ++n) {
        testing::MsgFileImage m;
        m.subject = "Old " + std::to_string(n);
        m.text = "Old text\r";
        dir.writeFile(std::to_string(n) + ".msg", testing::buildMsgFile(m));
    }
}

// The names of the area that are not work files, and how many work files there are.
std::vector<std::string> messageNames(const TempDir& dir) {
    std::vector<std::string> names;
    for (const std::string& n : dir.list()) {
        if (!isWorkFileName(n)) names.push_back(n);
    }
    return names;
}
int workFileCount(const TempDir& dir) {
    return static_cast<int>(dir.list().size() - messageNames(dir).size());
}

// The subjects of the area in number order, as the reading side sees them.
std::vector<std::string> subjects(const TempDir& dir) {
    std::vector<std::string> found;
    FidoMsgBase reader;
    reader.setBasePath(dir.path());
    for (reader.seekFirst(1); reader.seekFound(); reader.seekNext()) {
        reader.readHeader();
        found.push_back(reader.getSubject());
    }
    return found;
}

class FidoBatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base.setBasePath(dir.path());
        ASSERT_EQ(base.openBase(), ErrorCode::none);
        ASSERT_TRUE(base.setBatchedCommits(true));
    }
    void TearDown() override { setSyncPolicy(SyncPolicy::durable); }

    // Writes messages first to last into the batch; each must be accepted.
    void writeBatch(int first, int last) {
        for (int i = first; i <= last; ++i) {
            ASSERT_EQ(testing::postMessage(base, numbered(i)), ErrorCode::none) << i;
        }
    }

    SyscallGuard guard;
    TempDir dir;
    FidoMsgBase base;
};

// Unnamed files where the file system has them (the pending messages have no directory entry
// at all), named work files where it has not (an O_TMPFILE open refused as NFS refuses it).
TEST(FidoBatchFilesTest, UnnamedFilesOrNamedWorkFilesHoldThePendingMessages) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named work files" : "unnamed files");
        SyscallGuard guard;
        if (named) testing::refuseUnnamedFiles();
        TempDir area;
        fillArea(area, 1);
        FidoMsgBase writer;
        writer.setBasePath(area.path());
        ASSERT_EQ(writer.openBase(), ErrorCode::none);
        ASSERT_TRUE(writer.setBatchedCommits(true));
        for (int i = 1; i <= 3; ++i) {
            ASSERT_EQ(testing::postMessage(writer, numbered(i)), ErrorCode::none);
        }
        EXPECT_EQ(messageNames(area), std::vector<std::string>{"1.msg"});
        EXPECT_EQ(workFileCount(area), named ? 3 : 0);
        ASSERT_EQ(writer.commitBatch(), ErrorCode::none);
        EXPECT_EQ(area.list(), (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg"}));
        EXPECT_EQ(subjects(area),
                  (std::vector<std::string>{"Old 1", "Batch 1", "Batch 2", "Batch 3"}));
    }
}

TEST_F(FidoBatchTest, BatchIsInvisibleUntilCommittedThenReadsBackInNumberOrder) {
    fillArea(dir, 3);
    writeBatch(1, 5);
    EXPECT_EQ(base.batchedMessages(), 5u);
    EXPECT_EQ(base.getMsgNum(), 8);  // the number reserved for the last one
    // Pending: no reader sees them, and no numbered file exists yet.
    EXPECT_EQ(messageNames(dir), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
    EXPECT_FALSE(base.setBatchedCommits(false));  // refused while messages are pending

    ASSERT_EQ(base.commitBatch(), ErrorCode::none);
    EXPECT_EQ(base.batchedMessages(), 0u);
    EXPECT_EQ(base.getMsgNum(), 8);
    EXPECT_EQ(workFileCount(dir), 0);
    EXPECT_EQ(subjects(dir),
              (std::vector<std::string>{"Old 1", "Old 2", "Old 3", "Batch 1", "Batch 2", "Batch 3",
                                        "Batch 4", "Batch 5"}));
    // Whole: header (190 bytes) and every line of the text.
    for (int n = 4; n <= 8; ++n) {
        const std::string bytes = dir.readFile(std::to_string(n) + ".msg");
        ASSERT_GT(bytes.size(), fido::headerSizeBytes);
        EXPECT_NE(bytes.find("Line one of " + std::to_string(n - 3) + "\rLine two\r"),
                  std::string::npos);
    }
    // The next batch numbers on from the first without reading the directory again.
    writeBatch(6, 6);
    ASSERT_EQ(base.commitBatch(), ErrorCode::none);
    EXPECT_EQ(base.getMsgNum(), 9);
    EXPECT_TRUE(base.setBatchedCommits(false));
}

TEST_F(FidoBatchTest, CloseAndDestroyUndoAPendingBatch) {
    fillArea(dir, 1);
    writeBatch(1, 3);
    ASSERT_EQ(base.closeBase(), ErrorCode::none);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"1.msg"}));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    writeBatch(4, 5);
    base.destroy();
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"1.msg"}));
}

TEST_F(FidoBatchTest, NumberTakenDuringTheBatchIsSkippedAndNothingIsOverwritten) {
    writeBatch(1, 3);  // reserved: 2, 3, 4
    testing::MsgFileImage foreign;
    foreign.subject = "Tossed meanwhile";
    const std::string foreignBytes = testing::buildMsgFile(foreign);
    dir.writeFile("3.msg", foreignBytes);
    ASSERT_EQ(base.commitBatch(), ErrorCode::none);
    EXPECT_EQ(dir.readFile("3.msg"), foreignBytes);
    EXPECT_EQ(messageNames(dir), (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "5.msg"}));
    EXPECT_EQ(subjects(dir),
              (std::vector<std::string>{"Batch 1", "Tossed meanwhile", "Batch 2", "Batch 3"}));
    EXPECT_EQ(base.getMsgNum(), 5);
}

// The middle message of three fails, by a full disk or by no descriptor left for its work
// file (a batch holds one per pending message); the other two are committed, numbered on.
TEST(FidoBatchFailureTest, FailingMiddleMessageLeavesTheOthersToBeCommitted) {
    struct Case {
        const char* what;
        std::function<void(platform::Syscalls&)> inject;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"write, disk full",
         [](platform::Syscalls& t) {
             t.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
                 return errno = ENOSPC, -1;
             };
         },
         ErrorCode::diskFull},
        {"create, no descriptor left",
         [](platform::Syscalls& t) {
             t.open = [](const char*, int, mode_t) { return errno = EMFILE, -1; };
         },
         ErrorCode::tooManyOpenFiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyscallGuard guard;
        TempDir area;
        FidoMsgBase writer;
        writer.setBasePath(area.path());
        ASSERT_TRUE(writer.setBatchedCommits(true));
        ASSERT_EQ(testing::postMessage(writer, numbered(1)), ErrorCode::none);
        c.inject(platform::syscalls());
        EXPECT_EQ(testing::postMessage(writer, numbered(2)), c.expected);
        platform::restoreSyscalls();
        EXPECT_EQ(writer.batchedMessages(), 1u);
        ASSERT_EQ(testing::postMessage(writer, numbered(3)), ErrorCode::none);
        ASSERT_EQ(writer.commitBatch(), ErrorCode::none);
        EXPECT_EQ(area.list(), (std::vector<std::string>{"2.msg", "3.msg"}));
        EXPECT_EQ(subjects(area), (std::vector<std::string>{"Batch 1", "Batch 3"}));
    }
}

// A failure at commit: the barrier, a link (a rename of named work files) or the directory
// sync. The area is left as it was, without work files, the error is the result and
// lastFailure, and the next batch works.
TEST_F(FidoBatchTest, FailingCommitUndoesTheWholeBatch) {
    struct Case {
        const char* what;
        int messages;
        bool named;  // the file system has no unnamed files
        // Installs the failure into the table (the real calls are passed in).
        std::function<void(platform::Syscalls&, const platform::Syscalls&)> inject;
        ErrorCode expected;
    };
    const auto failing = [](int err) { return [err](int) { return errno = err, -1; }; };
    const Case cases[] = {
        {"syncfs of three", 3, false,
         [&](platform::Syscalls& t, const platform::Syscalls&) { t.syncfs = failing(EIO); },
         ErrorCode::writeFault},
        {"fsync of the second of two", 2, false,
         [](platform::Syscalls& t, const platform::Syscalls& real) {
             t.fsync = [real, calls = 0](int fd) mutable {
                 return ++calls == 2 ? (errno = EIO, -1) : real.fsync(fd);
             };
         },
         ErrorCode::writeFault},
        {"second link", 3, false,
         [](platform::Syscalls& t, const platform::Syscalls& real) {
             t.linkat = [real, calls = 0](int fd, const char* a, int td, const char* b,
                                          int flags) mutable {
                 return ++calls == 2 ? (errno = EIO, -1) : real.linkat(fd, a, td, b, flags);
             };
         },
         ErrorCode::generalFailure},
        {"second rename of named work files", 3, true,
         [](platform::Syscalls& t, const platform::Syscalls& real) {
             t.renameNoReplace = [real, calls = 0](const char* a, const char* b) mutable {
                 return ++calls == 2 ? (errno = EIO, -1) : real.renameNoReplace(a, b);
             };
         },
         ErrorCode::generalFailure},
        {"directory sync", 3, false,
         [](platform::Syscalls& t, const platform::Syscalls&) {
             t.fsync = [](int) { return errno = EIO, -1; };  // the barrier is a syncfs
         },
         ErrorCode::writeFault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir area;
        fillArea(area, 2);
        if (c.named) testing::refuseUnnamedFiles();
        FidoMsgBase writer;
        writer.setBasePath(area.path());
        ASSERT_TRUE(writer.setBatchedCommits(true));
        for (int i = 1; i <= c.messages; ++i) {
            ASSERT_EQ(testing::postMessage(writer, numbered(i)), ErrorCode::none);
        }
        const platform::Syscalls real = platform::syscalls();
        c.inject(platform::syscalls(), real);
        const ErrorCode committed = writer.commitBatch();
        platform::restoreSyscalls();
        EXPECT_EQ(committed, c.expected);
        EXPECT_EQ(writer.lastFailure().code, c.expected);
        EXPECT_EQ(writer.batchedMessages(), 0u);
        EXPECT_EQ(area.list(), (std::vector<std::string>{"1.msg", "2.msg"}));
        ASSERT_EQ(testing::postMessage(writer, numbered(9)), ErrorCode::none);
        ASSERT_EQ(writer.commitBatch(), ErrorCode::none);
        EXPECT_EQ(area.list(), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
    }
}

TEST_F(FidoBatchTest, UndoLeavesAFileThatIsNoLongerOurs) {
    // Between the first link and the failing second one another program puts its own
    // message in place of 2.msg: the undo must not remove it.
    writeBatch(1, 2);
    testing::MsgFileImage foreign;
    foreign.subject = "Put in place";
    const std::string foreignBytes = testing::buildMsgFile(foreign);
    const std::string replacement = dir.writeFile("other.tmp", foreignBytes);
    const auto realLink = platform::syscalls().linkat;
    platform::syscalls().linkat = [&, calls = 0](int fd, const char* a, int td, const char* b,
                                                 int flags) mutable {
        if (++calls == 1) return realLink(fd, a, td, b, flags);
        std::filesystem::rename(replacement, dir.file("2.msg"));
        return errno = EIO, -1;
    };
    EXPECT_EQ(base.commitBatch(), ErrorCode::generalFailure);
    platform::syscalls().linkat = realLink;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"2.msg"}));
    EXPECT_EQ(dir.readFile("2.msg"), foreignBytes);
}

// What one message of a batch costs in calls through the table (an unnamed open, one write,
// one link, the close: no lock, no rename), and what the batch pays once: one barrier and
// one directory sync (none without syncs), one directory read.
TEST_F(FidoBatchTest, CallsPerBatchedMessage) {
    struct Case {
        SyncPolicy policy;
        int syncfsCalls;
        int fsyncCalls;  // the directory's
    };
    constexpr int messages = 8;
    for (const Case c : {Case{SyncPolicy::durable, 1, 1}, Case{SyncPolicy::unsafeNoSync, 0, 0}}) {
        SCOPED_TRACE(c.fsyncCalls);
        setSyncPolicy(c.policy);
        TempDir area;
        fillArea(area, 10);
        FidoMsgBase writer;
        writer.setBasePath(area.path());
        ASSERT_EQ(writer.openBase(), ErrorCode::none);
        ASSERT_TRUE(writer.setBatchedCommits(true));
        struct Counts {
            int writes = 0, renames = 0, links = 0, locks = 0, syncfs = 0, fsync = 0, seeks = 0,
                dirReads = 0;
        };
        Counts n;
        platform::Syscalls& t = platform::syscalls();
        const platform::Syscalls real = t;
        t.write = [&](int fd, const void* b, size_t s) { return ++n.writes, real.write(fd, b, s); };
        t.pwrite = [&](int fd, const void* b, size_t s, off_t at) {
            return ++n.writes, real.pwrite(fd, b, s, at);
        };
        t.renameNoReplace = [&](const char* a, const char* b) {
            return ++n.renames, real.renameNoReplace(a, b);
        };
        t.linkat = [&](int fd, const char* a, int td, const char* b, int flags) {
            return ++n.links, real.linkat(fd, a, td, b, flags);
        };
        t.fcntlLock = [&](int fd, int cmd, struct flock* range) {
            return ++n.locks, real.fcntlLock(fd, cmd, range);
        };
        t.syncfs = [&](int fd) { return ++n.syncfs, real.syncfs(fd); };
        t.fsync = [&](int fd) { return ++n.fsync, real.fsync(fd); };
        t.lseek = [&](int fd, off_t o, int w) { return ++n.seeks, real.lseek(fd, o, w); };
        t.opendir = [&](const char* p) { return ++n.dirReads, real.opendir(p); };
        for (int i = 1; i <= messages; ++i) {
            ASSERT_EQ(testing::postMessage(writer, numbered(i)), ErrorCode::none);
        }
        ASSERT_EQ(writer.commitBatch(), ErrorCode::none);
        platform::restoreSyscalls();
        EXPECT_EQ(n.writes, messages);  // one write of each whole message
        EXPECT_EQ(n.links, messages);
        EXPECT_EQ(n.renames, 0);
        EXPECT_EQ(n.locks, 0);
        EXPECT_EQ(n.seeks, 0);
        EXPECT_EQ(n.syncfs, c.syncfsCalls);
        EXPECT_EQ(n.fsync, c.fsyncCalls);
        EXPECT_LE(n.dirReads, 1);  // once for the open base (0: from the listing cache)
        EXPECT_EQ(subjects(area).size(), 10u + messages);
    }
}

TEST(FidoBatchPeerTest, CrashmailScanExportsEveryMessageOfABatch) {
    if (const std::string why = testing::crashmailMissing(); !why.empty()) GTEST_SKIP() << why;
    testing::CrashmailSite site(true);
    FidoMsgBase base;
    base.setBasePath(site.path("netmail"));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    ASSERT_TRUE(base.setBatchedCommits(true));
    for (int i = 1; i <= 3; ++i) {
        // Netmail from here to 2:250/10 whose Sent bit is clear: what a scan exports.
        base.beginNewMessage();
        base.setToName("Joe User");
        base.setFromName("Sysop One");
        base.setSubject("Batch " + std::to_string(i));
        base.setOrigAddress({2, 250, 20, 0});
        base.setDestAddress({2, 250, 10, 0});
        base.appendLine("Text of message " + std::to_string(i));
        base.setDate("07-04-94");
        base.setTime("09:05:30");
        base.setLocal(true);
        ASSERT_EQ(base.writeMessage(), ErrorCode::none);
    }
    ASSERT_EQ(base.commitBatch(), ErrorCode::none);
    base.destroy();
    ASSERT_EQ(site.list("netmail"), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
    const testing::ProgramRun scan = site.scan();
    ASSERT_EQ(scan.exitCode, 0) << scan.output;
    const std::string log = site.log();
    for (const char* number : {"#2", "#3", "#4"}) {
        EXPECT_NE(log.find(std::string("Exporting message ") + number +
                           " from \"Sysop One\" to \"Joe User\" at 2:250/10"),
                  std::string::npos)
            << log;
    }
    EXPECT_NE(log.find("3 messages exported"), std::string::npos) << log;
}

}  // namespace
}  // namespace quillon
