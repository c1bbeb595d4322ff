// A message is stored whole or not at all: a write that fails anywhere (full disk, short
// write, an export file that cannot be opened) leaves a base that opens and holds exactly
// the earlier messages, with the old counts, and the next message gets the next number.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/hudson/hudson_msg_base.h"
#include "platform/syscalls.h"
#include "tests/formats/hudson/hudson_test_util.h"
#include "tests/util/plain_transfers.h"

namespace quillon {
namespace {

using testing::boardPath;
using testing::post;
using testing::Post;
using testing::readBoard;
using testing::Stored;
using testing::TempDir;

const Post echoPost{.text = std::string(700, 'e'), .type = MailType::echo, .echoPending = true};

// Makes write number failAt (counted from 1) fail with ENOSPC, as a full disk does; with
// shortFirst that write first puts half of its bytes and the rest fails. Writes after it go
// through again: a full disk still lets a file be rewritten in place.
void injectFullDisk(int& writes, int failAt, bool shortFirst) {
    platform::Syscalls& calls = platform::syscalls();
    const auto realWrite = calls.write;
    quillon::testing::routePositionedThroughPlain();
    calls.write = [&writes, failAt, shortFirst, realWrite](int fd, const void* bytes,
                                                           size_t count) -> ssize_t {
        const int n = ++writes;
        if (shortFirst && n == failAt && count > 1) return realWrite(fd, bytes, count / 2);
        if (n == failAt + (shortFirst ? 1 : 0)) {
            errno = ENOSPC;
            return -1;
        }
        return realWrite(fd, bytes, count);
    };
}

TEST(HudsonFaultTest, FailedWriteAnywhereLeavesTheEarlierMessagesExactly) {
    // Writes of one echo message up to its commit: text, header, name, export entry, index
    // and the counts (those too must be on disk before the message is saved: other programs
    // number their messages from them).
    constexpr int writesPerMessage = 6;
    for (bool shortFirst : {false, true}) {
        for (int failAt = 1; failAt <= writesPerMessage; ++failAt) {
            SCOPED_TRACE(std::to_string(failAt) + (shortFirst ? " after a short write" : ""));
            TempDir dir;
            ASSERT_EQ(post(boardPath(dir, 1), echoPost), ErrorCode::none);
            ASSERT_EQ(post(boardPath(dir, 2), {.text = "local\r"}), ErrorCode::none);
            const auto before = snapshot(dir);
            const std::vector<Stored> earlier = readBoard(boardPath(dir, 1));

            HudsonMsgBase base;
            base.setBasePath(boardPath(dir, 1));
            ASSERT_EQ(base.openBase(), ErrorCode::none);
            base.beginNewMessage();
            base.appendText(echoPost.text);
            base.setMailType(MailType::echo);
            base.setEchoPending(true);
            int writes = 0;
            injectFullDisk(writes, failAt, shortFirst);
            const ErrorCode result = base.writeMessage();
            platform::restoreSyscalls();
            EXPECT_EQ(result, ErrorCode::diskFull);
            EXPECT_EQ(base.closeBase(), ErrorCode::none);

            EXPECT_EQ(snapshot(dir), before);
            EXPECT_EQ(readBoard(boardPath(dir, 1)), earlier);
            ASSERT_EQ(post(boardPath(dir, 1), echoPost), ErrorCode::none);
            const std::vector<Stored> after = readBoard(boardPath(dir, 1));
            ASSERT_EQ(after.size(), 2u);
            EXPECT_EQ(after[1].msgNum, 3);
        }
    }
}

TEST(HudsonFaultTest, ExportFileThatCannotBeOpenedStoresNothing) {
    for (const char* exportName : {"echomail.bbs", "ECHOMAIL.BBS"}) {
        SCOPED_TRACE(exportName);
        TempDir dir;
        ASSERT_EQ(post(boardPath(dir, 1), {.text = "one\r"}), ErrorCode::none);
        dir.makeDir(exportName);  // in the way: neither openable nor creatable as a file
        const auto before = snapshot(dir);
        EXPECT_NE(post(boardPath(dir, 1), echoPost), ErrorCode::none);
        EXPECT_EQ(snapshot(dir), before);
        EXPECT_EQ(readBoard(boardPath(dir, 1)).size(), 1u);
        EXPECT_EQ(post(boardPath(dir, 1), {.text = "two\r"}), ErrorCode::none);
        EXPECT_EQ(testing::storedInfo(dir).highMsg, 2);
    }
}

TEST(HudsonFaultTest, FailedExportAppendToAnExistingListCutsItBack) {
    TempDir dir;
    ASSERT_EQ(post(boardPath(dir, 1), echoPost), ErrorCode::none);
    const auto before = snapshot(dir);
    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 1));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    base.beginNewMessage();
    base.setMailType(MailType::echo);
    base.setEchoPending(true);
    int writes = 0;
    injectFullDisk(writes, 5, false);  // the index record, after the export entry went in
    EXPECT_EQ(base.writeMessage(), ErrorCode::diskFull);
    platform::restoreSyscalls();
    (void)base.closeBase();
    EXPECT_EQ(snapshot(dir), before);
}

TEST(HudsonFaultTest, TextBeyondTheSixteenBitBlockNumbersIsRefused) {
    TempDir dir;
    ASSERT_EQ(post(boardPath(dir, 1), {}), ErrorCode::none);
    // A text file holding all but two of the 65536 numbered blocks.
    {
        std::string blocks = dir.readFile("msgtxt.bbs");
        blocks.resize(65534u * 256);
        dir.writeFile("msgtxt.bbs", blocks);
    }
    const auto before = snapshot(dir);
    EXPECT_EQ(post(boardPath(dir, 1), {.text = std::string(3 * 255, 'z')}), textFileFull);
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_EQ(post(boardPath(dir, 1), {.text = std::string(2 * 255 - 1, 'z')}),
              ErrorCode::none);  // exactly fills blocks 65534 and 65535
    EXPECT_EQ(post(boardPath(dir, 1), {}), textFileFull);
    EXPECT_EQ(testing::storedInfo(dir).highMsg, 2);
}

TEST(HudsonFaultTest, DamagedRecordsReadWithoutOverrun) {
    TempDir dir;
    ASSERT_EQ(post(boardPath(dir, 1), {.text = "short\r"}), ErrorCode::none);
    // Count bytes larger than their fields, a block count far past the text file.
    std::string headers = dir.readFile("msghdr.bbs");
    headers[10] = '\xFF';
    headers[11] = '\xFF';
    for (std::size_t at : {27u, 33u, 42u, 78u, 114u}) headers[at] = '\xFF';
    dir.writeFile("msghdr.bbs", headers);
    std::string names = dir.readFile("msgtoidx.bbs");
    names[0] = '\xFF';
    dir.writeFile("msgtoidx.bbs", names);

    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 1));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    base.seekFirst(1);
    base.readHeader();
    EXPECT_EQ(base.getLastError(), textBlocksShort);
    EXPECT_EQ(base.getToName().size(), 35u);
    EXPECT_EQ(base.getSubject().size(), 72u);
    EXPECT_EQ(testing::readText(base), "short\r");
    base.seekFirstTo("nobody", "");
    EXPECT_FALSE(base.seekToFound());
}

TEST(HudsonFaultTest, TruncatedFilesNeverCrashTheReader) {
    TempDir source;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(post(boardPath(source, 1), {.text = std::string(300, 'q')}), ErrorCode::none);
    }
    for (const char* name :
         {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs", "msginfo.bbs"}) {
        const std::string whole = source.readFile(name);
        for (std::size_t length = 0; length < whole.size(); length += 7) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(length));
            TempDir dir;
            for (const std::string& other : source.list()) {
                dir.writeFile(other,
                              other == name ? whole.substr(0, length) : source.readFile(other));
            }
            // Either a clean refusal or a readable board; never a crash or a write.
            const auto before = snapshot(dir);
            (void)readBoard(boardPath(dir, 1));
            EXPECT_EQ(snapshot(dir), before);
        }
    }
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Sparse files that claim a billion records: reading and checking stop at the 65 536 header
// records a base can number (a walk of every claimed record took minutes).
TEST(HudsonFaultTest, SparseFilesAreReadOnlyAsFarAsRecordNumbersGo) {
    TempDir dir;
    ASSERT_EQ(post(boardPath(dir, 1), {.to = "Joe", .text = "one\r"}), ErrorCode::none);
    ASSERT_EQ(post(boardPath(dir, 1), {.to = "Joe", .text = "two\r"}), ErrorCode::none);
    constexpr std::uintmax_t claimed = std::uintmax_t{3} << 30;  // 3 GiB of zeros
    for (const char* name : {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "echomail.bbs"}) {
        dir.writeFile(name, dir.readFile(name));
        std::filesystem::resize_file(dir.file(name), claimed);
    }
    const std::vector<Stored> board = readBoard(boardPath(dir, 1));
    ASSERT_EQ(board.size(), 2u);
    EXPECT_EQ(board[1].text, "two\r");

    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 1));
    base.setAccess(BaseAccess::readOnly);
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    int found = 0;
    for (base.seekFirstTo("Joe", ""); base.seekToFound(); base.seekNextTo()) ++found;
    EXPECT_EQ(found, 2);
    std::vector<std::string> faults;
    EXPECT_EQ(base.checkBase(faults), ErrorCode::none);
    EXPECT_FALSE(faults.empty());
    EXPECT_EQ(base.closeBase(), ErrorCode::none);
}

}  // namespace
}  // namespace quillon
