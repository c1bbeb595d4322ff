// Messages written into Ezycom boards read back through the reading side of the contract:
// the cursor, headers, texts of any length, the recipient scan, deleting, last-read values.
#include <gtest/gtest.h>

#include "tests/formats/ezycom/ezycom_fixture.h"
#include "tests/util/le_bytes.h"

namespace quillon {
namespace {

using testing::le16;
using testing::Post;
using testing::ReadMessage;
using testing::TempDir;

// Every test starts from a new temporary directory that already holds both area directories, so no
// test sees boards or last-read values left by another.
class EzycomReadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.makeDir("AREA1");
        dir.makeDir("AREA2");
    }
    TempDir dir;
};

TEST_F(EzycomReadTest, BoardsInAreaOneAndTwoReadBackTheirOwnMessages) {
    const std::uint16_t boards[] = {1, 2, 100, 101, 200};
    // Interleaved posts, so every board's files hold only its own messages.
    for (int round = 1; round <= 3; ++round) {
        for (const std::uint16_t board : boards) {
            // The board is opened anew for every post, so the number checked below has to continue
            // from what is on disk, not from a count kept in an object.
            auto base = testing::openEzycom(dir, board);
            // The tag, such as "100/2", is unique to a board and round, so a message that landed
            // in another board's files shows up as a wrong name, subject and text.
            const std::string tag = std::to_string(board) + "/" + std::to_string(round);
            ASSERT_EQ(testing::postMessage(*base, {.to = "To " + tag,
                                                   .subject = "Subject " + tag,
                                                   .lines = {"Text " + tag, "", "end"}}),
                      ErrorCode::none);
            EXPECT_EQ(base->getMsgNum(), round);
        }
    }
    for (const std::uint16_t board : boards) {
        SCOPED_TRACE(board);
        auto base = testing::openEzycom(dir, board);
        EXPECT_EQ(base->getBoardNum(), board);
        EXPECT_EQ(base->getHighMsgNum(), 3);
        std::vector<ReadMessage> expected;
        for (int round = 1; round <= 3; ++round) {
            const std::string tag = std::to_string(board) + "/" + std::to_string(round);
            // The blank line in the middle must survive storage as a line of its own. Fields left
            // out here keep their defaults, so the comparison also requires deleted to be false.
            expected.push_back({.number = round,
                                .to = "To " + tag,
                                .subject = "Subject " + tag,
                                .lines = {"Text " + tag, "", "end"}});
        }
        EXPECT_EQ(testing::readBoard(*base), expected);
    }
}

TEST_F(EzycomReadTest, CursorStopsAtBothEndsAndKeepsDeletedMessages) {
    auto base = testing::openEzycom(dir, 4);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(testing::postMessage(*base, {}), ErrorCode::none);

    base->seekFirst(1);
    EXPECT_TRUE(base->seekFound());
    EXPECT_EQ(base->getMsgNum(), 1);
    base->seekNext();
    base->seekNext();
    EXPECT_EQ(base->getMsgNum(), 3);
    // Stepping past the last message clears seekFound but leaves the number at 3. The lower end
    // differs: stepping back from message 1 gives number 0.
    base->seekNext();
    EXPECT_FALSE(base->seekFound());
    EXPECT_EQ(base->getMsgNum(), 3);

    base->seekFirst(2);
    base->readHeader();
    base->deleteMessage();
    // Deleted messages leave the active count, 3 - 1 = 2, but not the cursor's path, which is why
    // readBoard below still returns three.
    EXPECT_EQ(base->getActiveCount(), 2);
    EXPECT_EQ(base->getLastError(), ErrorCode::none);

    // Seen afresh by another object: the bit is on disk and the message is still visited.
    auto reader = testing::openEzycom(dir, 4);
    const auto messages = testing::readBoard(*reader);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_FALSE(messages[0].deleted);
    EXPECT_TRUE(messages[1].deleted);
    EXPECT_FALSE(messages[2].deleted);

    reader->seekFirst(3);
    reader->seekPrior();
    EXPECT_TRUE(reader->seekFound());
    EXPECT_EQ(reader->getMsgNum(), 2);
    reader->seekPrior();
    reader->seekPrior();
    EXPECT_FALSE(reader->seekFound());
    EXPECT_EQ(reader->getMsgNum(), 0);
    // A start above the highest number finds nothing; the cursor does not fall back to the last
    // message.
    reader->seekFirst(4);
    EXPECT_FALSE(reader->seekFound());
}

TEST_F(EzycomReadTest, DeleteWithoutReadHeaderMarksTheCurrentMessageOnly) {
    auto base = testing::openEzycom(dir, 4);
    ASSERT_EQ(testing::postMessage(*base, {.subject = "one"}), ErrorCode::none);
    ASSERT_EQ(testing::postMessage(*base, {.subject = "two"}), ErrorCode::none);
    // The header in hand belongs to message 2; deleting message 1 must not write it there.
    base->seekFirst(1);
    // No readHeader comes between the seek and this call, so deleteMessage has to work on the
    // message under the cursor, whatever header is in memory.
    base->deleteMessage();
    const auto messages = testing::readBoard(*base);
    ASSERT_EQ(messages.size(), 2u);
    // The subject is checked as well as the bit: had the header of message 2 been written into
    // slot 1, this would read "two".
    EXPECT_EQ(messages[0].subject, "one");
    EXPECT_TRUE(messages[0].deleted);
    EXPECT_FALSE(messages[1].deleted);
}

TEST_F(EzycomReadTest, RewrittenAttributesReachTheFile) {
    auto base = testing::openEzycom(dir, 9);
    ASSERT_EQ(testing::postMessage(*base, {}), ErrorCode::none);
    base->seekFirst(1);
    base->readHeader();
    EXPECT_FALSE(base->isReceived());
    EXPECT_TRUE(base->isLocal());
    base->setReceived(true);
    base->setCrash(true);
    // The setters above change only the header in memory, and this call carries them to the file.
    // The local bit, set when posting and not touched since, must come through unchanged.
    base->rewriteHeader();

    auto reader = testing::openEzycom(dir, 9);
    reader->seekFirst(1);
    reader->readHeader();
    EXPECT_TRUE(reader->isReceived());
    EXPECT_TRUE(reader->isCrash());
    EXPECT_TRUE(reader->isLocal());
    // readLines keeps the PID line that readBoard strips. As the post had no lines of its own, it
    // is the whole text, and finding it shows that the rewrite kept the link to the text.
    EXPECT_EQ(testing::readLines(*reader), std::vector<std::string>{"\x01PID: Quillon v1.11"});
}

TEST_F(EzycomReadTest, ScanFindsUnreceivedMessagesToEitherName) {
    auto base = testing::openEzycom(dir, 11);
    // Scanned for "sysop" and "ALL", messages 1 and 5 match the first name and 3 the second, both
    // regardless of case. Message 2 matches neither, and 4 matches but is already received, which
    // leaves 1, 3 and 5.
    const Post posts[] = {{.to = "Sysop"},
                          {.to = "Joe"},
                          {.to = "All"},
                          {.to = "sysop", .received = true},
                          {.to = "SYSOP"}};
    for (const Post& p : posts) ASSERT_EQ(testing::postMessage(*base, p), ErrorCode::none);

    std::vector<std::int32_t> found;
    for (base->seekFirstTo("sysop", "ALL"); base->seekToFound(); base->seekNextTo()) {
        found.push_back(base->getMsgNum());
    }
    EXPECT_EQ(found, (std::vector<std::int32_t>{1, 3, 5}));
}

// Regression: texts were cut to 16 000 bytes when written and when read.
TEST_F(EzycomReadTest, LongTextIsStoredAndReadWhole) {
    std::vector<std::string> lines;
    // Lines are 66 to 68 characters, under the 79 that readLines asks for, so none is wrapped and
    // they compare one to one. Together they hold 67890 characters, more than a 16-bit length
    // could express.
    for (int i = 0; i < 1000; ++i)
        lines.push_back("line " + std::to_string(i) + std::string(60, 'x'));
    auto base = testing::openEzycom(dir, 2);
    ASSERT_EQ(testing::postMessage(*base, {.lines = lines}), ErrorCode::none);
    // The second text is stored behind the long one, so a wrong start or length for either message
    // would spoil what is read here.
    ASSERT_EQ(testing::postMessage(*base, {.lines = {"after"}}), ErrorCode::none);

    auto reader = testing::openEzycom(dir, 2);
    const auto messages = testing::readBoard(*reader);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].lines, lines);
    EXPECT_EQ(messages[1].lines, std::vector<std::string>{"after"});

    // Moving back inside a long text.
    reader->seekFirst(1);
    reader->readHeader();
    reader->setTextPos(30000);
    EXPECT_FALSE(reader->atTextEnd());
    EXPECT_EQ(reader->getTextPos(), 30000);
    reader->readChar();
    EXPECT_EQ(reader->getTextPos(), 30001);
}

TEST_F(EzycomReadTest, TextStartOutsideTheFileIsAnErrorAndReadsNothing) {
    auto base = testing::openEzycom(dir, 2);
    ASSERT_EQ(testing::postMessage(*base, {.lines = {"text"}}), ErrorCode::none);
    // Damage the header: text start far beyond the end of the text file.
    std::string header = dir.readFile("AREA1/msgh002.bbs");
    // This is the third byte of a little-endian 32-bit offset, so 0x10 adds 16 * 65536 = 1048576,
    // far more than the short text file holds.
    header[ezycomHeaderAt::textStart + 2] = 0x10;
    dir.writeFile("AREA1/msgh002.bbs", header);

    auto reader = testing::openEzycom(dir, 2);
    reader->seekFirst(1);
    reader->readHeader();
    reader->rewindText();
    EXPECT_EQ(reader->getLastError(), ezycomTextOutsideFile);
    // A loop that reads until atTextEnd must also stop on a damaged header, so the failed text
    // behaves as an empty one.
    EXPECT_EQ(reader->readChar(), 0);
    EXPECT_TRUE(reader->atTextEnd());
}

// A board cut at every length of its header or text file, or with a header whose counts
// and offsets are garbage, reads without a crash, and the next post is readable again.
TEST_F(EzycomReadTest, CutOrDamagedBoardReadsCleanly) {
    {
        auto base = testing::openEzycom(dir, 3);
        for (const char* t : {"one", "two", "three"}) {
            ASSERT_EQ(testing::postMessage(*base, {.lines = {t}}), ErrorCode::none);
        }
    }
    const std::string header = dir.readFile("AREA1/msgh003.bbs");
    const std::string text = dir.readFile("AREA1/msgt003.bbs");
    // Both files are put back before each cut because the post in the header loop changes them.
    // Other files of the base are not restored, so later rounds start with whatever earlier posts
    // left there.
    const auto restore = [&] {
        dir.writeFile("AREA1/msgh003.bbs", header);
        dir.writeFile("AREA1/msgt003.bbs", text);
    };
    for (std::size_t cut = 0; cut <= header.size(); ++cut) {
        SCOPED_TRACE("header cut at " + std::to_string(cut));
        restore();
        dir.writeFile("AREA1/msgh003.bbs", header.substr(0, cut));
        auto base = testing::openEzycom(dir, 3);
        // Only whole header records count. A cut one byte short of two records gives 1 message,
        // and the post below then becomes number 2. The last round, with cut equal to the file
        // size, covers the undamaged board.
        EXPECT_EQ(testing::readBoard(*base).size(), cut / ezycomHeaderBytes);
        // A torn record at the end is overwritten by the next header.
        ASSERT_EQ(testing::postMessage(*base, {.lines = {"next"}}), ErrorCode::none);
        const auto messages = testing::readBoard(*base);
        ASSERT_EQ(messages.size(), cut / ezycomHeaderBytes + 1);
        EXPECT_EQ(messages.back().lines, std::vector<std::string>{"next"});
    }
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE("text cut at " + std::to_string(cut));
        restore();
        dir.writeFile("AREA1/msgt003.bbs", text.substr(0, cut));
        auto base = testing::openEzycom(dir, 3);
        // The headers are whole here, so all three messages must be listed even when the text file
        // is empty. Only their number is checked, since the texts may be lost.
        EXPECT_EQ(testing::readBoard(*base).size(), 3u);
    }

    // Garbage: count bytes beyond their fields, a negative start, a huge length.
    restore();
    std::string damaged = header;
    damaged[ezycomHeaderAt::whoTo] = static_cast<char>(0xFF);
    damaged[ezycomHeaderAt::subject] = static_cast<char>(0xFF);
    // The top byte of message 2's text start gets its sign bit set, which makes the offset
    // negative; its text must then read as empty.
    damaged[ezycomHeaderBytes + ezycomHeaderAt::textStart + 3] = static_cast<char>(0x80);
    // Message 3 now claims at least 0x7F000000 bytes. Its text is the last in the file, so
    // stopping at the end of the file still yields exactly "three".
    damaged[2 * ezycomHeaderBytes + ezycomHeaderAt::textLength + 3] = 0x7F;
    dir.writeFile("AREA1/msgh003.bbs", damaged);
    auto base = testing::openEzycom(dir, 3);
    const auto messages = testing::readBoard(*base);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].to.size(), ezycomMaxNameLength);
    EXPECT_EQ(messages[0].subject.size(), ezycomMaxSubjectLength);
    EXPECT_TRUE(messages[1].lines.empty());
    EXPECT_EQ(messages[2].lines, std::vector<std::string>{"three"});
}

TEST_F(EzycomReadTest, LastReadValuesLiveInTheUsersRecord) {
    // Two users of 2176 bytes; board 17's value is word 18 of a record.
    dir.writeFile("lastcomb.bbs", std::string(2 * 2176, '\0'));
    auto board17 = testing::openEzycom(dir, 17);
    auto board1 = testing::openEzycom(dir, 1);
    // Values are stored one higher than the message number, so a stored 0 means none and reads as
    // 0 - 1, which is 65535 in 16 bits.
    EXPECT_EQ(board17->getLastRead(1), 65535);  // nothing stored yet
    board17->setLastRead(1, 41);
    board1->setLastRead(0, 7);
    EXPECT_EQ(board17->getLastRead(1), 41);
    EXPECT_EQ(board1->getLastRead(0), 7);
    // User 1 has a value for board 17 only; neither write may spill into this neighbouring word.
    EXPECT_EQ(board1->getLastRead(1), 65535);

    const std::string file = dir.readFile("lastcomb.bbs");
    // Users count from 0, so user 1's record starts at byte 2176 and word 18 lies 36 bytes into
    // it, at 2212. It holds 41 + 1.
    EXPECT_EQ(le16(file, 2176 + 2 * 18), 42);
    EXPECT_EQ(le16(file, 2 * 1), 8);

    // The settings: another directory and record size; a board beyond the record is none.
    TempDir elsewhere;
    // Two records of 50 bytes, under a name in the other letter case than before, which must be
    // found too.
    elsewhere.writeFile("LASTCOMB.BBS", std::string(100, '\0'));
    board17->setLastReadDirectory(elsewhere.path());
    board17->setLastReadRecordBytes(50);
    board17->setLastRead(1, 3);
    EXPECT_EQ(board17->getLastRead(1), 3);
    EXPECT_EQ(elsewhere.readFile("LASTCOMB.BBS")[50 + 2 * 18], 4);
    // A 30-byte record has words 0 to 14, so word 18 is outside it. Without that check, user 0's
    // write below would go to byte 36, inside the record of user 1.
    board17->setLastReadRecordBytes(30);
    EXPECT_EQ(board17->getLastRead(1), 65535);
    board17->setLastRead(0, 9);
    // Comparing the whole file shows that the refused write changed nothing; the 4 at byte 86 is
    // left from the earlier write with 50-byte records.
    EXPECT_EQ(elsewhere.readFile("LASTCOMB.BBS"), [] {
        std::string expected(100, '\0');
        expected[50 + 2 * 18] = 4;
        return expected;
    }());

    // A missing file reads as none and is not created.
    TempDir empty;
    board1->setLastReadDirectory(empty.path());
    board1->setLastRead(0, 1);
    EXPECT_EQ(board1->getLastRead(0), 65535);
    EXPECT_TRUE(empty.list().empty());
}

}  // namespace
}  // namespace quillon
