// HudsonMsgBase reading: seeks over one board among others and deleted entries, the text
// cursor over block borders, the recipient scan, rewriting, deleting and last-read.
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
using testing::readText;
using testing::Stored;
using testing::TempDir;

// Board 2 (to Joe) holds 2, 4 and 6 among messages of boards 1 and 3 (to Ann).
class HudsonReadTest : public ::testing::Test {
  protected:
    // The posts receive the numbers 1 to 7 in this order, so message n is header record n - 1, a
    // relation the tests below use for file offsets. Each post opens and closes an object of its
    // own before the fixture's base is opened. A fatal failure here makes gtest skip the test
    // body.
    void SetUp() override {
        const int boards[] = {1, 2, 1, 2, 3, 2, 1};
        for (int board : boards) {
            ASSERT_EQ(post(boardPath(dir, board), {.to = board == 2 ? "Joe" : "Ann",
                                                   .text = "text of " + std::to_string(board)}),
                      ErrorCode::none);
        }
        base.setBasePath(boardPath(dir, 2));
        ASSERT_EQ(base.openBase(), ErrorCode::none);
    }
    // gtest runs this also after a fatal assertion has ended the test body early.
    void TearDown() override { (void)base.closeBase(); }

    // Starts wherever the caller's last seek stopped and collects numbers until a seek finds
    // nothing. The base then stands on no message, so a caller has to seek again before reading.
    std::vector<int> walk(bool forward) {
        std::vector<int> numbers;
        while (base.seekFound()) {
            base.readHeader();
            numbers.push_back(base.getMsgNum());
            forward ? base.seekNext() : base.seekPrior();
        }
        return numbers;
    }

    TempDir dir;
    HudsonMsgBase base;
};

TEST_F(HudsonReadTest, SeeksVisitOnlyThisBoardInBothDirections) {
    // Message 1 belongs to board 1, so the seek moves on to 2, the first match at or above the
    // number asked for.
    base.seekFirst(1);
    EXPECT_EQ(walk(true), (std::vector<int>{2, 4, 6}));
    base.seekFirst(3);
    base.readHeader();
    EXPECT_EQ(base.getMsgNum(), 4);
    // Positions count header records of all boards from 0, so message 4 is at position 3 although
    // it is only the second message of board 2.
    EXPECT_EQ(base.getPosition(), 3);

    base.seekFirst(6);
    EXPECT_EQ(walk(false), (std::vector<int>{6, 4, 2}));
    base.seekFirst(2);
    base.seekPrior();
    EXPECT_FALSE(base.seekFound());
    // Message 7 exists, but on board 1, and board 2 has nothing after 6.
    base.seekFirst(7);
    EXPECT_FALSE(base.seekFound());
}

TEST_F(HudsonReadTest, DeletedMessagesVanishFromSeeksAndCountsOnce) {
    base.seekFirst(4);
    base.readHeader();
    ASSERT_EQ(base.getMsgNum(), 4);
    base.deleteMessage();
    base.deleteMessage();  // a second time changes no count
    EXPECT_EQ(base.getLastError(), ErrorCode::none);

    const std::string index = dir.readFile("msgidx.bbs");
    // Index entries take 3 bytes, a number word and a board byte, so message 4 starts at offset 9.
    // Deleting overwrites the number with 0xFFFF and leaves the board.
    EXPECT_EQ(le16(index, 3 * 3), 0xFFFF);
    EXPECT_EQ(index[3 * 3 + 2], 2);
    // The leading 0x0B is the length of the text, 11 characters.
    EXPECT_EQ(dir.readFile("msgtoidx.bbs").substr(3 * 36, 12), "\x0B* Deleted *");
    const HudsonInfo info = testing::storedInfo(dir);
    // Seven messages less one leave 6, and three on board 2 less one leave 2. Counting the second
    // delete as well would give 5 and 1.
    EXPECT_EQ(info.totalActive, 6);
    EXPECT_EQ(info.boardActive[1], 2);
    // The active count covers the whole base, not just the board that is open.
    EXPECT_EQ(base.getActiveCount(), 6);

    std::vector<int> numbers;
    for (const Stored& s : readBoard(boardPath(dir, 2))) numbers.push_back(s.msgNum);
    EXPECT_EQ(numbers, (std::vector<int>{2, 6}));

    // The header itself says deleted.
    base.setPosition(3);
    // The position was set directly because seeks pass over message 4; its header record is still
    // in the file.
    base.readHeader();
    EXPECT_TRUE(base.isDeleted());
}

TEST_F(HudsonReadTest, RewriteHeaderStoresAttributesAndReceivedName) {
    base.seekFirst(2);
    base.readHeader();
    base.setReceived(true);
    base.setKillSent(true);
    base.rewriteHeader();
    EXPECT_EQ(base.getLastError(), ErrorCode::none);
    // Message 2 is name record 1, at offset 36. The name there gives way to a marker of 12
    // characters, hence the length byte 0x0C.
    EXPECT_EQ(dir.readFile("msgtoidx.bbs").substr(1 * 36, 13), "\x0C* Received *");

    base.seekFirst(2);
    base.readHeader();
    EXPECT_TRUE(base.isReceived());
    EXPECT_TRUE(base.isKillSent());
    // The recipient's name survives in the header even though the name file no longer holds it.
    EXPECT_EQ(base.getToName(), "Joe");
}

// Bytes 6 and 7 of a header belong to no field of the format. A new message has 0 there; a
// value another program put there stays through a rewrite and a delete.
TEST_F(HudsonReadTest, UnusedHeaderBytesStayAsFoundThroughRewriteAndDelete) {
    const std::string headers = dir.readFile("msghdr.bbs");
    for (std::size_t record = 0; record < 7; ++record) {
        EXPECT_EQ(le16(headers, record * 187 + 6), 0) << record;
    }
    std::string planted = headers;
    // Records 1 and 3 are messages 2 and 4 of board 2: the first goes through the rewrite, the
    // second through the delete.
    for (const std::size_t record : {1, 3}) planted.replace(record * 187 + 6, 2, "\x5A\xA5");
    dir.writeFile("msghdr.bbs", planted);

    base.seekFirst(2);
    base.readHeader();
    base.setReceived(true);
    base.rewriteHeader();
    base.seekFirst(4);
    base.readHeader();
    base.deleteMessage();
    EXPECT_EQ(base.getLastError(), ErrorCode::none);
    const std::string after = dir.readFile("msghdr.bbs");
    EXPECT_EQ(after.substr(1 * 187 + 6, 2), "\x5A\xA5");
    EXPECT_EQ(after.substr(3 * 187 + 6, 2), "\x5A\xA5");
    EXPECT_NE(after, planted);  // the rewrite and the delete did write
}

TEST_F(HudsonReadTest, NameScanFindsUnreceivedMessagesOfEitherName) {
    std::vector<int> numbers;
    // The scan ignores case and the blanks around a name. The loop never calls readHeader, so the
    // scan itself must make the number and text of the found message available.
    for (base.seekFirstTo("  joe ", "nobody"); base.seekToFound(); base.seekNextTo()) {
        numbers.push_back(base.getMsgNum());
        // The text was posted without a final "\r"; the stored text ends in one.
        EXPECT_EQ(readText(base), "text of 2\r");
    }
    EXPECT_EQ(numbers, (std::vector<int>{2, 4, 6}));

    base.seekFirst(4);
    base.readHeader();
    base.setReceived(true);
    base.rewriteHeader();
    numbers.clear();
    for (base.seekFirstTo("ANN", "Joe"); base.seekToFound(); base.seekNextTo()) {
        numbers.push_back(base.getMsgNum());
    }
    // The scan crosses all boards although board 2 is open: 1, 3, 5 and 7 are to Ann, 2 and 6 to
    // Joe. Message 4 drops out because it is marked received.
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 5, 6, 7}));
}

TEST_F(HudsonReadTest, LastReadKeepsOneWordPerBoardAndUser) {
    EXPECT_EQ(base.getLastRead(0), 0);  // no file yet
    base.setLastRead(1, 6);
    EXPECT_EQ(base.getLastRead(1), 6);
    EXPECT_EQ(base.getLastRead(0), 0);
    EXPECT_EQ(base.getLastRead(5), 0);
    const std::string file = dir.readFile("lastread.bbs");
    // A user's record is 400 bytes, one word for each of 200 boards. Storing for user 1 also needs
    // the record of user 0 in front of it, which makes 800.
    ASSERT_EQ(file.size(), 800u);
    EXPECT_EQ(le16(file, 400 + 2), 6);  // user 1, board 2
    HudsonLastReadRecord record{};
    base.readLastReadRecord(1, record);
    // The record in memory is indexed by the board number itself, unlike boardActive, which is
    // indexed by board - 1.
    EXPECT_EQ(record[2], 6);
    base.setLastRead(-1, 3);  // no such user: nothing happens
    EXPECT_EQ(dir.readFile("lastread.bbs").size(), 800u);
}

TEST(HudsonTextTest, ReadsAcrossBlockBordersAndWrapsLines) {
    TempDir dir;
    // A block holds a length byte and up to 255 characters, so the 600 letters alone reach into a
    // third block.
    std::string text = std::string(600, 'a') + "\r";
    for (int i = 0; i < 30; ++i) text += "word" + std::to_string(i) + " ";
    ASSERT_EQ(post(boardPath(dir, 1), {.text = text}), ErrorCode::none);

    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 1));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    base.seekFirst(1);
    base.readHeader();
    EXPECT_EQ(readText(base), text + "\r");
    // Reading past the end yields 0 and leaves the cursor at the end.
    EXPECT_EQ(base.readChar(), 0);
    EXPECT_TRUE(base.atTextEnd());

    base.rewindText();
    std::string first = base.readLine(700);
    EXPECT_EQ(first, std::string(600, 'a'));
    EXPECT_FALSE(base.lastLineWrapped());
    const std::int32_t mark = base.getTextPos();
    // These three words with their blanks make 18 characters, and "word3" would go past 20. The
    // line breaks after the blank, which stays part of it.
    EXPECT_EQ(base.readLine(20), "word0 word1 word2 ");
    EXPECT_TRUE(base.lastLineWrapped());
    EXPECT_EQ(base.readLine(20), "word3 word4 word5 ");
    base.setTextPos(mark);
    // With no blank within 3 characters the word is cut at the width, and the next call carries on
    // with the rest, so no character is lost.
    EXPECT_EQ(base.readLine(3), "wor");
    EXPECT_EQ(base.readLine(3), "d0 ");
}

}  // namespace
}  // namespace quillon
