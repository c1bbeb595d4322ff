// HudsonMsgBase writing, checked through the reading side and the raw records: header
// fields, text blocks, control lines for points, export entries, info counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/hudson/hudson_msg_base.h"
#include "tests/formats/hudson/hudson_test_util.h"

namespace quillon {
namespace {

using testing::boardPath;
using testing::le16;
using testing::post;
using testing::Post;
using testing::readBoard;
using testing::Stored;
using testing::TempDir;

// Picks a record by its index from 0 and decodes it from the raw file, so the write checks don't
// depend on the class's own reading code. The copy doesn't check the file length: msghdr.bbs must
// already hold at least record + 1 records.
HudsonMsgHeader headerAt(const TempDir& dir, std::size_t record) {
    const std::string bytes = dir.readFile("msghdr.bbs");
    HudsonHeaderBytes raw{};
    std::copy_n(bytes.begin() + record * headerRecordBytes, headerRecordBytes, raw.begin());
    return decodeHudsonHeader(raw);
}

TEST(HudsonWriteTest, FirstMessageOfANewBase) {
    TempDir dir;
    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 7));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    base.beginNewMessage();
    base.setToName("Joe Sysop");
    base.setFromName("Quillon v1.11");
    base.setSubject("Weekly stats");
    // The origin's point 5 has no header field, so it must come out as an FMPT line ahead of the
    // text. The destination's point is 0 and adds no line of its own.
    base.setOrigAddress({2, 250, 10, 5});
    base.setDestAddress({2, 250, 20, 0});
    base.appendKludge("\x01PID: Quillon v1.11");
    base.appendLine("Hello");
    base.setDate("1-5-96");
    base.setTime("12:34:56");
    base.setLocal(true);
    base.setPrivate(true);
    base.setCrash(true);
    base.setSent(true);
    base.setCost(42);
    base.setReplyTo(0x10003);
    base.setMailType(MailType::local);
    ASSERT_EQ(base.writeMessage(), ErrorCode::none);
    // The position counts from 0, while the message number stored below starts at 1.
    EXPECT_EQ(base.getPosition(), 0);
    ASSERT_EQ(base.closeBase(), ErrorCode::none);

    const HudsonMsgHeader h = headerAt(dir, 0);
    EXPECT_EQ(h.msgNum, 1);
    EXPECT_EQ(h.startBlock, 0);
    EXPECT_EQ(h.blockCount, 1);
    EXPECT_EQ(h.board, 7);
    // The six characters given to setDate are stored as these eight, and getDate must later return
    // the same stored form, not the string first passed in.
    EXPECT_EQ(h.postDate, "00--5-96");
    // The seconds of 12:34:56 are dropped.
    EXPECT_EQ(h.postTime, "12:34");
    EXPECT_EQ(h.whoTo, "Joe Sysop");
    // Compared whole, not bit by bit: a local message must carry no export bits here. Crash and
    // sent go to the separate netAttr byte.
    EXPECT_EQ(h.msgAttr, hudsonMsgAttr::local | hudsonMsgAttr::isPrivate);
    EXPECT_EQ(h.netAttr, hudsonNetAttr::crash | hudsonNetAttr::sent);
    // The field keeps only the low 16 bits: 0x10003 is 65539, and 65539 - 65536 = 3.
    EXPECT_EQ(h.replyTo, 3);
    EXPECT_EQ(h.cost, 42);
    EXPECT_EQ(h.origZone, 2);
    EXPECT_EQ(h.origNode, 10);
    EXPECT_EQ(h.destNode, 20);

    const std::string text = dir.readFile("msgtxt.bbs");
    // A block is one count byte and up to 255 text bytes, and takes its full 256 bytes in the file
    // even when short. This body fills 8 + 20 + 6 = 34 of them.
    ASSERT_EQ(text.size(), 256u);
    // The literal is split after \x01 because F is a hex digit and would otherwise be read as part
    // of the escape.
    const std::string body =
        "\x01"
        "FMPT 5\r\x01PID: Quillon v1.11\rHello\r";
    EXPECT_EQ(static_cast<std::uint8_t>(text[0]), body.size());
    EXPECT_EQ(text.substr(1, body.size()), body);
    // Nothing of the buffer's past after the count.
    EXPECT_EQ(text.find_first_not_of('\0', 1 + body.size()), std::string::npos);

    // Message number 1 as two bytes, low byte first, then board 7. The explicit length of 3 is
    // needed because the string holds a zero byte.
    EXPECT_EQ(dir.readFile("msgidx.bbs"), std::string("\x01\x00\x07", 3));
    EXPECT_EQ(dir.readFile("msgtoidx.bbs").substr(0, 10), "\x09Joe Sysop");
    const HudsonInfo info = testing::storedInfo(dir);
    EXPECT_EQ(info.highMsg, 1);
    EXPECT_EQ(info.totalActive, 1);
    // Boards count from 1 and the array from 0, so board 7 is counted at index 6.
    EXPECT_EQ(info.boardActive[6], 1);

    // Reading gives the fields back; points are not stored in the header.
    base.setBasePath(boardPath(dir, 7));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    base.seekFirst(1);
    ASSERT_TRUE(base.seekFound());
    base.readHeader();
    FidoAddress orig;
    base.getOrigAddress(orig);
    EXPECT_EQ(orig, (FidoAddress{2, 250, 10, 0}));
    EXPECT_EQ(base.getDate(), "00--5-96");
    EXPECT_TRUE(base.isPrivate());
    EXPECT_TRUE(base.isCrash());
    EXPECT_FALSE(base.isKillSent());
    EXPECT_EQ(base.readLine(80),
              "\x01"
              "FMPT 5");
    EXPECT_EQ(base.readLine(80), "\x01PID: Quillon v1.11");
    EXPECT_EQ(base.readLine(80), "Hello");
    EXPECT_FALSE(base.lastLineWrapped());
    // Past the last line readLine gives an empty string; atTextEnd confirms that the text is used
    // up.
    EXPECT_EQ(base.readLine(80), "");
    EXPECT_TRUE(base.atTextEnd());
}

TEST(HudsonWriteTest, TextIsCutIntoFullBlocksWhateverItsLength) {
    struct Case {
        std::string text;
        std::vector<int> counts;  // count byte of every block
    };
    // Each count includes the closing CR: 600 characters become 601 bytes, stored as 255 + 255 +
    // 91, while 255 characters need a second block for the CR alone.
    const Case cases[] = {
        {"", {0}},        // an empty text is one empty block
        {"line\r", {5}},  // already ends with CR: no second one
        {"line", {5}},    // the CR is added
        {std::string(600, 'x'), {255, 255, 91}},
        {std::string(254, 'x'), {255}},  // the CR fills the block exactly
        {std::string(255, 'x'), {255, 1}},
        // Far past the 64 blocks of the original buffer: stored whole.
        {std::string(100 * 255 - 1, 'y') + '\r', std::vector<int>(100, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        TempDir dir;
        // An earlier message takes block 0, so the text under test must start at block 1 and not
        // overwrite it.
        ASSERT_EQ(post(boardPath(dir, 1), {.text = "first\r"}), ErrorCode::none);
        ASSERT_EQ(post(boardPath(dir, 1), {.text = c.text}), ErrorCode::none);
        const HudsonMsgHeader h = headerAt(dir, 1);
        EXPECT_EQ(h.startBlock, 1);
        ASSERT_EQ(h.blockCount, c.counts.size());
        const std::string blocks = dir.readFile("msgtxt.bbs");
        ASSERT_EQ(blocks.size(), (1 + c.counts.size()) * 256);
        for (std::size_t b = 0; b < c.counts.size(); ++b) {
            // The cast matters where char is signed: a count of 255 would otherwise compare as -1.
            EXPECT_EQ(static_cast<std::uint8_t>(blocks[(1 + b) * 256]), c.counts[b]) << b;
        }
        const std::vector<Stored> read = readBoard(boardPath(dir, 1));
        ASSERT_EQ(read.size(), 2u);
        std::string expected = c.text;
        // Only a text that is not empty gains a CR; an empty one reads back empty.
        if (!expected.empty() && expected.back() != '\r') expected += '\r';
        EXPECT_EQ(read[1].text, expected);
    }
}

TEST(HudsonWriteTest, ExportEntriesFollowMailTypeAndPending) {
    struct Case {
        MailType type;
        bool pending;
        std::uint8_t attr;  // the export bits of msgAttr
        const char* exportFile;
    };
    const Case cases[] = {
        {MailType::echo, true, hudsonMsgAttr::echoPending, "echomail.bbs"},
        {MailType::echo, false, 0, nullptr},
        {MailType::net, true, hudsonMsgAttr::netMail | hudsonMsgAttr::netPending, "netmail.bbs"},
        {MailType::net, false, hudsonMsgAttr::netMail, nullptr},
        {MailType::local, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type) * 10 + c.pending);
        TempDir dir;
        // Three messages show that export entries are appended, one for each message, rather than
        // replaced.
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(post(boardPath(dir, 2), {.type = c.type, .echoPending = c.pending}),
                      ErrorCode::none);
        }
        constexpr std::uint8_t exportBits =
            hudsonMsgAttr::echoPending | hudsonMsgAttr::netMail | hudsonMsgAttr::netPending;
        // The mask leaves out the other attribute bits, which this table says nothing about.
        EXPECT_EQ(headerAt(dir, 2).msgAttr & exportBits, c.attr);
        std::vector<std::string> expected = {"msghdr.bbs", "msgidx.bbs", "msginfo.bbs",
                                             "msgtoidx.bbs", "msgtxt.bbs"};
        if (c.exportFile) {
            // The expected list is in name order: echomail.bbs goes before the five msg files and
            // netmail.bbs after them. Comparing the whole listing also proves that no export file
            // appears when none is due.
            expected.insert(expected.begin() + (c.type == MailType::echo ? 0 : 5), c.exportFile);
            // Header record numbers counted from 0.
            EXPECT_EQ(dir.readFile(c.exportFile), std::string("\0\0\1\0\2\0", 6));
        }
        EXPECT_EQ(dir.list(), expected);
    }
}

TEST(HudsonWriteTest, SeveralBoardsShareOneBase) {
    TempDir dir;
    // Numbers run across the whole base in posting order, so board 3 gets 1, 3 and 5, board 1 gets
    // 2 and 6, and board 200 gets 4.
    const int boards[] = {3, 1, 3, 200, 3, 1};
    for (int board : boards) {
        ASSERT_EQ(post(boardPath(dir, board), {.subject = "to board " + std::to_string(board)}),
                  ErrorCode::none);
    }
    const HudsonInfo info = testing::storedInfo(dir);
    EXPECT_EQ(info.highMsg, 6);
    EXPECT_EQ(info.totalActive, 6);
    EXPECT_EQ(info.boardActive[0], 2);
    EXPECT_EQ(info.boardActive[2], 3);
    EXPECT_EQ(info.boardActive[199], 1);

    std::vector<int> numbers;
    for (const Stored& s : readBoard(boardPath(dir, 3))) {
        EXPECT_EQ(s.board, 3);
        EXPECT_EQ(s.subject, "to board 3");
        numbers.push_back(s.msgNum);
    }
    EXPECT_EQ(numbers, (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(readBoard(boardPath(dir, 2)).size(), 0u);

    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 1));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    std::array<std::uint16_t, hudsonBoardCount> highest{};
    base.collectHighest(highest);
    EXPECT_EQ(highest[0], 6);
    EXPECT_EQ(highest[2], 5);
    EXPECT_EQ(highest[199], 4);
    // Board 2 has no messages and stays at 0.
    EXPECT_EQ(highest[1], 0);
    // The count covers all boards, although the path opened names board 1, which holds only two
    // messages.
    EXPECT_EQ(base.getActiveCount(), 6);
}

// Overlong fields are no error: the write succeeds and keeps the first 35 characters of each name
// and the first 72 of the subject.
TEST(HudsonWriteTest, OverlongFieldsAreCutToTheirWidths) {
    TempDir dir;
    ASSERT_EQ(post(boardPath(dir, 1), {.to = std::string(50, 't'),
                                       .from = std::string(50, 'f'),
                                       .subject = std::string(100, 's')}),
              ErrorCode::none);
    const HudsonMsgHeader h = headerAt(dir, 0);
    EXPECT_EQ(h.whoTo, std::string(35, 't'));
    EXPECT_EQ(h.whoFrom, std::string(35, 'f'));
    EXPECT_EQ(h.subject, std::string(72, 's'));
}

}  // namespace
}  // namespace quillon
