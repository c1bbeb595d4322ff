// The reading side on bases built byte by byte (foreign header length and frame header
// size, control areas, slack in frames), seeking, recipient scans, rewriting and deleting,
// and the last-read file.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/squish/squish_msg_base.h"
#include "tests/formats/squish/squish_fixture.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {
namespace {

using namespace squishLayout;

// Puts hand-built bases in front of SquishMsgBase and compares what it reads, or leaves on disk
// after a change, with known values. A test writes a SquishImage into a temporary directory, opens
// it through openSquish, seeks to a message and calls readHeader before looking at its fields or
// text. Tests that change a base do so in an inner block, so the object is gone before the files
// are examined with checkSquishBase or by raw offset. A failed open is recorded by openSquish
// without ending the test.
std::unique_ptr<SquishMsgBase> openSquish(const std::string& base) {
    auto b = std::make_unique<SquishMsgBase>();
    b->setBasePath(base);
    EXPECT_EQ(b->openBase(), ErrorCode::none) << base;
    return b;
}

// Reads from the current text position to the end. An empty line is dropped only if reading it
// reached the end, as after a closing CR; empty lines further up are kept.
std::vector<std::string> readLines(SquishMsgBase& b, std::uint16_t width) {
    std::vector<std::string> lines;
    while (!b.atTextEnd()) {
        std::string line = b.readLine(width);
        if (b.atTextEnd() && line.empty()) break;
        lines.push_back(line);
    }
    return lines;
}

TEST(SquishReadTest, ForeignLayoutsReadAndTakeNewMessages) {
    struct Case {
        std::uint16_t headerLength;
        std::uint16_t frameHeaderSize;
    };
    // Lengths below, at and above the usual 256 and 28 show that frames are found through the
    // sizes stored in the header and not through fixed ones.
    const Case cases[] = {{256, 28}, {300, 28}, {356, 28}, {256, 40}, {200, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.headerLength << "/" << c.frameHeaderSize);
        TempDir dir;
        SquishImage image;
        image.headerLength = c.headerLength;
        image.frameHeaderSize = c.frameHeaderSize;
        // The 17 bytes of slack make the first frame longer than its message, and the free frame
        // separates the two messages in the file. The control string is built with its length, 16,
        // because it ends in a NUL that a plain literal conversion would cut off.
        image.message("first\rline two\r", "Sysop", 17)
            .freeFrame(600)
            .message("second\r", "Other", 0, std::string("\x01MSGID: 1:2/3 1\0", 16));
        image.write(dir.file("area"));
        // Bytes past the known fields of a longer header survive every write.
        std::string data = readBytes(dir.file("area.sqd"));
        if (c.headerLength > 256) data[c.headerLength - 1] = 'Z';
        writeBytes(dir.file("area.sqd"), data);
        {
            auto b = openSquish(dir.file("area"));
            b->seekFirst(0);
            b->readHeader();
            EXPECT_EQ(b->getToName(), "Sysop");
            EXPECT_EQ(b->getSubject(), "Built by hand");
            EXPECT_EQ(readLines(*b, 79), (std::vector<std::string>{"first", "line two"}));
            b->seekNext();
            b->readHeader();
            EXPECT_EQ(b->getToName(), "Other");
            EXPECT_EQ(readLines(*b, 79), std::vector<std::string>{"second"});  // control skipped
            EXPECT_EQ(b->getLastError(), ErrorCode::none);
            b->beginNewMessage();
            b->setToName("New");
            // The new message needs 238 + 6 + 1 = 245 bytes, so it fits into the free frame of
            // 600.
            b->appendLine("third");
            ASSERT_EQ(b->writeMessage(), ErrorCode::none);
        }
        const SquishCheck check = checkSquishBase(dir.file("area"));
        EXPECT_EQ(check.problems, std::vector<std::string>{});
        EXPECT_EQ(check.uids, (std::vector<std::uint32_t>{1, 2, 3}));
        EXPECT_EQ(check.freeFrames, 0u);  // the 600-byte frame was reused
        // Texts come in chain order: the new message is last there, although its frame lies
        // between the other two in the file.
        EXPECT_EQ(check.texts.back(), "third\r");
        data = readBytes(dir.file("area.sqd"));
        // The write has to store the base's own sizes again; falling back to 256 and 28 would
        // misplace the frames already there.
        EXPECT_EQ(le16(data, headerLengthAt), c.headerLength);
        EXPECT_EQ(le16(data, frameHeaderSizeAt), c.frameHeaderSize);
        if (c.headerLength > 256) {
            EXPECT_EQ(data[c.headerLength - 1], 'Z');
        }
    }
}

TEST(SquishReadTest, ZeroHeaderLengthAndFrameHeaderSizeMeanTheDefaults) {
    TempDir dir;
    SquishImage image;
    image.message("hello\r");
    image.write(dir.file("area"));
    std::string data = readBytes(dir.file("area.sqd"));
    // The zeros are patched into the finished file. Set on the image instead, they would make
    // build() lay out the frames with no room for the headers.
    putLe16(data, headerLengthAt, 0);
    putLe16(data, frameHeaderSizeAt, 0);
    writeBytes(dir.file("area.sqd"), data);
    {
        auto b = openSquish(dir.file("area"));
        // The default is already filled in when the base is opened, before anything is written.
        EXPECT_EQ(b->getBaseHeader().frameHeaderSize, 28);
        b->beginNewMessage();
        b->appendLine("again");
        ASSERT_EQ(b->writeMessage(), ErrorCode::none);
    }
    data = readBytes(dir.file("area.sqd"));
    EXPECT_EQ(le16(data, headerLengthAt), 256);  // written back as what was used
    EXPECT_EQ(le16(data, frameHeaderSizeAt), 28);
    EXPECT_EQ(checkSquishBase(dir.file("area")).texts,
              (std::vector<std::string>{"hello\r", "again\r"}));
}

TEST(SquishReadTest, OpenBaseErrors) {
    struct Case {
        const char* what;
        // Runs on a complete one-message base, so the damage it does is the sole reason for the
        // error.
        std::function<void(const TempDir&)> damage;
        ErrorCode expected;
    };
    // The limits meet the layouts accepted in the first test: a header of 356 bytes opens there
    // and 357 is refused here. A header of 100 bytes ends before the frame chain fields at 104,
    // and a frame header of 20 bytes ends before the frame type at 24.
    const Case cases[] = {
        {"missing index", [](const TempDir& d) { std::remove(d.file("area.sqi").c_str()); },
         squish::indexOpenFailed},
        {"missing data", [](const TempDir& d) { std::remove(d.file("area.sqd").c_str()); },
         ErrorCode::fileNotFound},
        {"header length 357",
         [](const TempDir& d) {
             std::string b = readBytes(d.file("area.sqd"));
             putLe16(b, headerLengthAt, 357);
             writeBytes(d.file("area.sqd"), b);
         },
         squish::badHeaderLength},
        {"header length 100",
         [](const TempDir& d) {
             std::string b = readBytes(d.file("area.sqd"));
             putLe16(b, headerLengthAt, 100);
             writeBytes(d.file("area.sqd"), b);
         },
         squish::badHeaderLength},
        {"frame header size 20",
         [](const TempDir& d) {
             std::string b = readBytes(d.file("area.sqd"));
             putLe16(b, frameHeaderSizeAt, 20);
             writeBytes(d.file("area.sqd"), b);
         },
         squish::badHeaderLength},
        {"data file of one byte", [](const TempDir& d) { writeBytes(d.file("area.sqd"), "x"); },
         ErrorCode::shortRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SquishImage().message("x\r").write(dir.file("area"));
        c.damage(dir);
        SquishMsgBase b;
        b.setBasePath(dir.file("area"));
        EXPECT_EQ(b.openBase(), c.expected);
        // Here destroy() meets an object whose openBase has failed, and has to cope with that.
        b.destroy();
    }
}

TEST(SquishReadTest, SetBasePathDropsOnlyTheExtensionOfTheName) {
    TempDir dir;
    dir.makeDir("ftn.d");
    SquishImage().message("x\r").write(dir.file("ftn.d/general"));
    // The directory has a dot of its own, so cutting at the last dot of the whole path would turn
    // the first name into "ftn". The upper-case name must still find the lower-case files.
    for (const char* given : {"ftn.d/general", "ftn.d/general.sqd", "ftn.d/GENERAL.SQD"}) {
        SCOPED_TRACE(given);
        SquishMsgBase b;
        b.setBasePath(dir.file(given));
        EXPECT_EQ(b.openBase(), ErrorCode::none);
        EXPECT_TRUE(b.baseExists());
    }
}

TEST(SquishReadTest, SeekingThroughTheIndex) {
    TempDir dir;
    SquishImage().message("1\r").message("2\r").message("3\r").write(dir.file("area"));
    auto b = openSquish(dir.file("area"));
    b->seekFirst(0);
    EXPECT_EQ(b->getMsgNum(), 1);
    EXPECT_EQ(b->getMsgOrdinal(), 1);
    // Stepping back from the first message leaves the position before the index, with ordinal 0
    // and nothing found.
    b->seekPrior();
    EXPECT_EQ(b->getMsgOrdinal(), 0);
    EXPECT_FALSE(b->seekFound());
    b->seekFirst(2);
    EXPECT_EQ(b->getMsgNum(), 2);
    b->seekNext();
    // From message 2 the first step reaches 3 and this one leaves the index, after which the
    // message number is -1.
    b->seekNext();
    EXPECT_FALSE(b->seekFound());
    EXPECT_EQ(b->getMsgNum(), -1);
    b->readHeader();  // outside the index: empty fields and text
    EXPECT_EQ(b->getToName(), "");
    EXPECT_EQ(b->readChar(), 0);
    EXPECT_TRUE(b->atTextEnd());
    // The text position can be set and read back even with no message under it.
    b->setPosition(3);
    EXPECT_EQ(b->getPosition(), 3);
    // The highest UID is 3, so there is nothing at or after 4.
    b->seekFirst(4);
    EXPECT_FALSE(b->seekFound());
}

TEST(SquishReadTest, ReadLineWrapsAtTheWidth) {
    TempDir dir;
    SquishImage().message("one two three\r").message("abcdef").write(dir.file("area"));
    auto b = openSquish(dir.file("area"));
    b->seekFirst(1);
    b->readHeader();
    // "one two " fills the width of 8 exactly and keeps its blank. "abcdef" below has no blank to
    // break at and is cut hard after three characters.
    EXPECT_EQ(readLines(*b, 8), (std::vector<std::string>{"one two ", "three"}));
    b->seekNext();
    b->readHeader();
    EXPECT_EQ(readLines(*b, 3), (std::vector<std::string>{"abc", "def"}));
    EXPECT_TRUE(b->lastLineWrapped());  // no CR at the end
}

TEST(SquishReadTest, RecipientScanSkipsOthersAndReceivedMail) {
    TempDir dir;
    SquishImage image;
    image.message("a\r", "Joe User").message("b\r", "Someone").message("c\r", "JOE USER");
    image.message("d\r", "joe user").message("e\r", "Sysop");
    // This is the fourth message, "joe user". build() still puts its name hash into the index, so
    // the scan can leave it out only by looking at the attributes in the frame.
    image.frames[3].attributes = 0x4;  // received
    image.write(dir.file("area"));
    auto b = openSquish(dir.file("area"));
    std::vector<std::int32_t> found;
    for (b->seekFirstTo("Joe User", "Sysop"); b->seekToFound(); b->seekNextTo()) {
        found.push_back(b->getMsgNum());
    }
    // 1 and 3 match the first name whatever the case, and 5 matches the second name.
    EXPECT_EQ(found, (std::vector<std::int32_t>{1, 3, 5}));
}

TEST(SquishReadTest, RewriteHeaderAndDeleteChangeTheBaseConsistently) {
    TempDir dir;
    SquishImage()
        .message("1\r", "Joe")
        .message("2\r", "Joe")
        .message("3\r", "Joe")
        .write(dir.file("area"));
    {
        auto b = openSquish(dir.file("area"));
        b->seekFirst(2);
        b->readHeader();
        b->setReceived(true);
        b->rewriteHeader();
        EXPECT_EQ(b->getLastError(), ErrorCode::none);
    }
    {
        auto b = openSquish(dir.file("area"));
        // Reopened, so the values come from disk. Index positions count from 0, which makes entry
        // 1 message 2.
        EXPECT_EQ(b->getIndex()[1].nameHash, 0u);  // received: out of recipient scans
        b->seekFirst(2);
        b->readHeader();
        EXPECT_TRUE(b->isReceived());
        EXPECT_EQ(b->getToName(), "Joe");
        b->seekFirst(1);
        b->readHeader();
        b->deleteMessage();
        // Messages are sought by UID, so the third is still 3 after the first is gone. Deleting
        // the first and the last makes the header's first-frame and last-frame fields both move to
        // message 2.
        b->seekFirst(3);
        b->readHeader();
        b->deleteMessage();
    }
    const SquishCheck check = checkSquishBase(dir.file("area"));
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    EXPECT_EQ(check.uids, std::vector<std::uint32_t>{2});
    EXPECT_EQ(check.freeFrames, 2u);
}

TEST(SquishReadTest, LastReadFileAndActiveCount) {
    TempDir dir;
    SquishImage().message("1\r").message("2\r").write(dir.file("area"));
    // Four bytes per user: 40 bytes cover users 0 to 9. User 10 lies just past the end, so it
    // reads as 0, and storing its value extends the file to 44.
    writeBytes(dir.file("area.sql"), std::string(40, '\0'));
    auto b = openSquish(dir.file("area"));
    EXPECT_EQ(b->getActiveCount(), 2);
    EXPECT_EQ(b->getLastRead(10), 0);
    b->setLastRead(10, 2);
    EXPECT_EQ(readBytes(dir.file("area.sql")).size(), 44u);
    EXPECT_EQ(b->getLastRead(10), 2);
    EXPECT_EQ(b->getLastRead(-1), 0);
    b->setLastRead(-1, 5);  // no such user: nothing written
    EXPECT_EQ(readBytes(dir.file("area.sql")).size(), 44u);

    // Both queries answer 0 for a base that doesn't exist, without an openBase before them.
    SquishMsgBase missing;
    missing.setBasePath(dir.file("nothing"));
    EXPECT_EQ(missing.getActiveCount(), 0);
    EXPECT_EQ(missing.getLastRead(0), 0);
}

}  // namespace
}  // namespace quillon::testing
