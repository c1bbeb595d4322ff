// PktMsgBase's group commit: a batch of packets written whole into unnamed files (named work
// files where the file system has none) and published together by commitBatch with one
// barrier, named in the order they were written; what a name taken meanwhile and a failing
// commit leave; the calls a batched packet costs; and a crashmail toss of a batch, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/fido/fido_msg_base.h"
#include "formats/pkt/packet_reader.h"
#include "formats/pkt/pkt_msg_base.h"
#include "platform/syscalls.h"
#include "support/sync_policy.h"
#include "support/work_file.h"
#include "tests/integration/crashmail/crashmail_site.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::SyscallGuard;
using testing::TempDir;

// An echomail packet from 2:250/10 to 2:250/20 in the posting driver's order.
ErrorCode postEcho(PktMsgBase& base, int i) {
    base.beginNewMessage();
    base.setToName("All");
    base.setFromName("Sysop");
    base.setSubject("Batch " + std::to_string(i));
    base.setPacketRevision(1, 11);
    base.setPacketCapability(1);
    base.appendKludge(std::string("\x01"
                                  "AREA:") +
                      testing::echoTag);
    base.setOrigAddress({2, 250, 10, 0});
    base.setDestAddress({2, 250, 20, 0});
    base.appendLine("Text of packet " + std::to_string(i));
    base.appendLine("--- ");
    base.appendLine(" * Origin: Test (2:250/10)");
    base.setDate("07-04-94");
    base.setTime("09:05:30");
    base.setLocal(true);
    base.setEchoPending(true);
    base.setMailType(MailType::echo);
    return base.writeMessage();
}

int workFileCount(const TempDir& dir) {
    int n = 0;
    for (const std::string& name : dir.list()) n += isWorkFileName(name) ? 1 : 0;
    return n;
}

std::vector<std::string> packetNames(const TempDir& dir) {
    std::vector<std::string> names;
    for (const std::string& name : dir.list()) {
        if (!isWorkFileName(name)) names.push_back(name);
    }
    return names;
}

class PktBatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base.setBasePath(dir.path());
        ASSERT_EQ(base.openBase(), ErrorCode::none);
        ASSERT_TRUE(base.setBatchedCommits(true));
    }
    void TearDown() override { setSyncPolicy(SyncPolicy::durable); }

    SyscallGuard guard;
    TempDir dir;
    PktMsgBase base;
};

// The subjects of the packets in the order of their names (a tosser's order within a second).
std::vector<std::string> subjectsInNameOrder(const TempDir& dir) {
    std::vector<std::string> names = packetNames(dir);
    std::sort(names.begin(), names.end());
    std::vector<std::string> subjects;
    for (const std::string& name : names) {
        pkt::PacketReader reader;
        if (reader.open(dir.file(name)) != ErrorCode::none) {
            subjects.push_back(name + " unreadable");
            continue;
        }
        pkt::PackedMessage m;
        subjects.push_back(reader.next(m) ? m.subject : name + " empty");
    }
    return subjects;
}

std::vector<std::string> batchSubjects(int from, int to) {
    std::vector<std::string> subjects;
    for (int i = from; i <= to; ++i) subjects.push_back("Batch " + std::to_string(i));
    return subjects;
}

TEST_F(PktBatchTest, BatchIsInvisibleUntilCommittedThenEveryPacketReadsBackWhole) {
    constexpr int packets = 12;
    for (int i = 1; i <= packets; ++i) {
        ASSERT_EQ(postEcho(base, i), ErrorCode::none);
        EXPECT_EQ(base.getPacketName(), "");  // named at the commit
    }
    EXPECT_EQ(base.batchedMessages(), std::size_t{packets});
    EXPECT_TRUE(dir.list().empty());  // unnamed files: not even a work file is seen
    ASSERT_EQ(base.commitBatch(), ErrorCode::none);
    EXPECT_EQ(workFileCount(dir), 0);
    std::vector<std::string> names = packetNames(dir);
    ASSERT_EQ(names.size(), std::size_t{packets});
    std::sort(names.begin(), names.end());
    EXPECT_EQ(base.getPacketName().substr(dir.path().size() + 1), names.back());
    for (int i = 1; i <= packets; ++i) {
        SCOPED_TRACE(i);
        const std::string& name = names[i - 1];
        EXPECT_EQ(name.size(), 12u);  // 8.3
        pkt::PacketReader reader;
        ASSERT_EQ(reader.open(dir.file(name)), ErrorCode::none);
        pkt::PackedMessage m;
        ASSERT_TRUE(reader.next(m));
        // In name order the packets are in the order they were written.
        EXPECT_EQ(m.subject, "Batch " + std::to_string(i));
        EXPECT_NE(m.text.find("Text of packet " + std::to_string(i) + "\r"), std::string::npos);
        EXPECT_FALSE(reader.next(m));
        EXPECT_EQ(reader.error(), ErrorCode::none);  // the zero end word is there
    }
}

// Another program takes the name the third packet is about to be linked to: that packet and
// the ones after it take later names, so the batch still sorts in its order, and nothing of
// the other program's is replaced. The same in the next batch, which sorts after the first.
TEST_F(PktBatchTest, NameTakenAtTheLinkGivesLaterNamesInOrderAndNothingIsOverwritten) {
    platform::Syscalls& t = platform::syscalls();
    const platform::Syscalls real = t;
    int links = 0;
    std::string taken;
    t.linkat = [&](int fd, const char* a, int td, const char* b, int flags) {
        if (++links == 3) {
            taken = std::string(b).substr(std::string(b).rfind('/') + 1);
            dir.writeFile(taken, "another program's packet");
        }
        return real.linkat(fd, a, td, b, flags);
    };
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(postEcho(base, i), ErrorCode::none);
    ASSERT_EQ(base.commitBatch(), ErrorCode::none);
    t = real;
    EXPECT_EQ(links, 6);  // the refused link, and one more
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(dir.readFile(taken), "another program's packet");
    std::filesystem::remove(dir.file(taken));
    EXPECT_EQ(subjectsInNameOrder(dir), batchSubjects(1, 5));
    for (int i = 6; i <= 8; ++i) ASSERT_EQ(postEcho(base, i), ErrorCode::none);
    ASSERT_EQ(base.commitBatch(), ErrorCode::none);
    EXPECT_EQ(subjectsInNameOrder(dir), batchSubjects(1, 8));
    EXPECT_EQ(workFileCount(dir), 0);
}

TEST_F(PktBatchTest, FailingBarrierUndoesTheBatchAndCloseUndoesAPendingOne) {
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(postEcho(base, i), ErrorCode::none);
    platform::syscalls().syncfs = [](int) { return errno = EIO, -1; };
    EXPECT_EQ(base.commitBatch(), ErrorCode::writeFault);
    platform::restoreSyscalls();
    EXPECT_EQ(base.lastFailure().code, ErrorCode::writeFault);
    EXPECT_TRUE(dir.list().empty());

    ASSERT_EQ(postEcho(base, 4), ErrorCode::none);
    ASSERT_EQ(base.closeBase(), ErrorCode::none);
    EXPECT_TRUE(dir.list().empty());
}

// A failing link undoes the packets already linked; on a file system without unnamed files
// the packets wait in named work files, and a failing rename undoes them the same way.
TEST(PktBatchFilesTest, FailingPublishUndoesTheBatchWithUnnamedAndNamedFiles) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named work files" : "unnamed files");
        SyscallGuard guard;
        if (named) testing::refuseUnnamedFiles();
        TempDir area;
        PktMsgBase writer;
        writer.setBasePath(area.path());
        ASSERT_EQ(writer.openBase(), ErrorCode::none);
        ASSERT_TRUE(writer.setBatchedCommits(true));
        for (int i = 1; i <= 3; ++i) ASSERT_EQ(postEcho(writer, i), ErrorCode::none);
        EXPECT_EQ(workFileCount(area), named ? 3 : 0);
        platform::Syscalls& t = platform::syscalls();
        const platform::Syscalls real = t;
        int published = 0;
        t.linkat = [&](int fd, const char* a, int td, const char* b, int flags) {
            return ++published == 3 ? (errno = EIO, -1) : real.linkat(fd, a, td, b, flags);
        };
        t.renameNoReplace = [&](const char* a, const char* b) {
            return ++published == 3 ? (errno = EIO, -1) : real.renameNoReplace(a, b);
        };
        EXPECT_EQ(writer.commitBatch(), ErrorCode::generalFailure);
        EXPECT_EQ(published, 3);
        t = real;
        EXPECT_TRUE(area.list().empty());
        ASSERT_EQ(postEcho(writer, 4), ErrorCode::none);
        ASSERT_EQ(writer.commitBatch(), ErrorCode::none);
        EXPECT_EQ(packetNames(area).size(), 1u);
        EXPECT_EQ(workFileCount(area), 0);
    }
}

// What one packet of a batch costs in calls through the table: one write of the whole
// packet into an unnamed file and one link, no rename, no seek, no directory read after the
// first; the batch pays one barrier and one directory sync.
TEST_F(PktBatchTest, CallsPerBatchedPacket) {
    constexpr int packets = 8;
    ASSERT_EQ(postEcho(base, 0), ErrorCode::none);  // the open base's one directory read
    ASSERT_EQ(base.commitBatch(), ErrorCode::none);
    struct Counts {
        int writes = 0, renames = 0, links = 0, syncfs = 0, fsync = 0, seeks = 0, dirReads = 0,
            calls = 0;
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
    t.syncfs = [&](int fd) { return ++n.syncfs, real.syncfs(fd); };
    t.fsync = [&](int fd) { return ++n.fsync, real.fsync(fd); };
    t.lseek = [&](int fd, off_t o, int w) { return ++n.seeks, real.lseek(fd, o, w); };
    t.opendir = [&](const char* p) { return ++n.dirReads, real.opendir(p); };
    for (int i = 1; i <= packets; ++i) ASSERT_EQ(postEcho(base, i), ErrorCode::none);
    ASSERT_EQ(base.commitBatch(), ErrorCode::none);
    platform::restoreSyscalls();
    EXPECT_EQ(n.writes, packets);
    EXPECT_EQ(n.links, packets);
    EXPECT_EQ(n.renames, 0);
    EXPECT_EQ(n.seeks, 0);
    EXPECT_EQ(n.syncfs, 1);
    EXPECT_EQ(n.fsync, 1);  // the directory's
    EXPECT_EQ(n.dirReads, 0);
    EXPECT_EQ(packetNames(dir).size(), std::size_t{packets + 1});
}

TEST_F(PktBatchTest, FirstBatchedPacketRemovesWorkFilesOfAKilledBatchWhateverTheirNames) {
    // Work files nobody holds, as a killed batch leaves them: slot and random names.
    dir.writeFile(".quillon-3.work", "killed");
    dir.writeFile(".quillon-0123456789ab.work", "killed");
    dir.writeFile("KEEP.PKT", "not ours to touch");
    PktMsgBase fresh;
    fresh.setBasePath(dir.path());
    ASSERT_EQ(fresh.openBase(), ErrorCode::none);
    ASSERT_TRUE(fresh.setBatchedCommits(true));
    ASSERT_EQ(postEcho(fresh, 1), ErrorCode::none);
    EXPECT_EQ(workFileCount(dir), 0);  // the pending packet's own is unnamed
    ASSERT_EQ(fresh.commitBatch(), ErrorCode::none);
    EXPECT_EQ(workFileCount(dir), 0);
    EXPECT_EQ(dir.readFile("KEEP.PKT"), "not ours to touch");
}

TEST(PktBatchPeerTest, CrashmailTossesEveryPacketOfABatch) {
    if (const std::string why = testing::crashmailMissing(); !why.empty()) GTEST_SKIP() << why;
    testing::CrashmailSite site;
    PktMsgBase base;
    base.setBasePath(site.path("in"));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    ASSERT_TRUE(base.setBatchedCommits(true));
    constexpr int packets = 5;
    for (int i = 1; i <= packets; ++i) ASSERT_EQ(postEcho(base, i), ErrorCode::none);
    ASSERT_EQ(base.commitBatch(), ErrorCode::none);
    base.destroy();
    ASSERT_EQ(site.list("in").size(), std::size_t{packets});
    const testing::ProgramRun toss = site.toss();
    ASSERT_EQ(toss.exitCode, 0) << toss.output;
    EXPECT_TRUE(site.list("in").empty()) << site.log();
    EXPECT_TRUE(site.list("bad").empty()) << site.log();
    std::vector<std::string> tossed;
    FidoMsgBase echo;
    echo.setBasePath(site.path("echo"));
    for (echo.seekFirst(1); echo.seekFound(); echo.seekNext()) {
        echo.readHeader();
        tossed.push_back(echo.getSubject());
    }
    EXPECT_EQ(tossed,
              (std::vector<std::string>{"Batch 1", "Batch 2", "Batch 3", "Batch 4", "Batch 5"}))
        << site.log();
}

}  // namespace
}  // namespace quillon
