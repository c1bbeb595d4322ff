// Creating a Squish base, posting into it and reading the messages back through the
// MessageBase contract; free-frame reuse and trimming.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "formats/squish/squish_msg_base.h"
#include "platform/syscalls.h"
#include "support/sync_policy.h"
#include "tests/formats/squish/squish_fixture.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {
namespace {

using namespace squishLayout;

// Drives SquishMsgBase as a writer and checks the results three ways: by raw offsets, with
// checkSquishBase, and by reading the texts back. Most tests start from createSquish or a
// SquishImage and add messages with post(), which opens and closes an object of its own and so
// acts as a separate writer beside any base a test keeps open. Two tests replace functions in the
// table behind platform::syscalls() and one changes the sync policy; both outlive a test, so each
// is put back before the test ends.
struct Post {
    std::string to = "Sysop";
    std::string text = "Hello\r";
    std::string from = "Quillon";
    std::string subject = "Test";
};

std::unique_ptr<SquishMsgBase> openSquish(const std::string& base) {
    auto b = std::make_unique<SquishMsgBase>();
    b->setBasePath(base);
    EXPECT_EQ(b->openBase(), ErrorCode::none) << base;
    return b;
}

// The fields and the text are set between beginNewMessage and writeMessage. The base is closed
// even if the write failed, and the write error takes precedence over an error from closing. The
// fixed date and time let the layout test expect exact bytes.
ErrorCode post(const std::string& base, const Post& p) {
    auto b = openSquish(base);
    b->beginNewMessage();
    b->setToName(p.to);
    b->setFromName(p.from);
    b->setSubject(p.subject);
    b->appendText(p.text);
    b->setDate("03-15-96");
    b->setTime("17:42:10");
    const ErrorCode e = b->writeMessage();
    const ErrorCode closed = b->closeBase();
    return e != ErrorCode::none ? e : closed;
}

// Returns the path without extension, as setBasePath and checkSquishBase take it. The creating
// object is gone by then, so callers open the base afresh.
std::string createSquish(const TempDir& dir, std::uint16_t maxMessages = 0) {
    const std::string base = dir.file("area");
    SquishMsgBase b;
    b.setBasePath(base);
    EXPECT_EQ(b.createBase(maxMessages, 30), ErrorCode::none);
    return base;
}

// Seeking from 0 starts at the lowest UID, so the texts come in index order.
std::vector<std::string> readAllTexts(const std::string& base) {
    auto b = openSquish(base);
    std::vector<std::string> texts;
    for (b->seekFirst(0); b->seekFound(); b->seekNext()) {
        b->readHeader();
        std::string t;
        while (true) {
            const char c = b->readChar();
            // The end shows only after the read that meets it, and that read yields no character
            // of the text. Testing before the read would add one character too many.
            if (b->atTextEnd()) break;
            t.push_back(c);
        }
        texts.push_back(t);
    }
    return texts;
}

TEST(SquishMsgBaseTest, CreateBaseWritesAnEmptyBaseInLowerCase) {
    TempDir dir;
    const std::string base = dir.file("area");
    SquishMsgBase b;
    b.setBasePath(dir.file("area.SQD"));  // the extension is dropped
    EXPECT_FALSE(b.baseExists());
    ASSERT_EQ(b.createBase(200, 30), ErrorCode::none);
    EXPECT_TRUE(b.baseExists());
    // Creating a base makes all three files, the last-read file included.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"area.sqd", "area.sqi", "area.sql"}));
    const std::string data = readBytes(base + ".sqd");
    // An empty base is the header alone, so the end of data is 256 and the first UID to be given
    // out is 1.
    ASSERT_EQ(data.size(), 256u);
    EXPECT_EQ(le16(data, headerLengthAt), 256);
    EXPECT_EQ(le32(data, nextUidAt), 1u);
    EXPECT_EQ(le32(data, endOfDataAt), 256u);
    EXPECT_EQ(le32(data, maxMessagesAt), 200u);
    EXPECT_EQ(le16(data, keepDaysAt), 30);
    EXPECT_EQ(le16(data, frameHeaderSizeAt), 28);
    // The name field takes the path as it was set, without the extension.
    EXPECT_EQ(data.substr(baseNameAt, base.size()), base);
    EXPECT_EQ(readBytes(base + ".sqi"), "");
}

TEST(SquishMsgBaseTest, NewFilesFollowAnUpperCaseBase) {
    TempDir dir;
    SquishImage().message("x\r").write(dir.file("AREA"), true);
    auto b = openSquish(dir.file("AREA"));
    // The name of the new file has to follow the case of the files found on disk, giving AREA.SQL.
    b->setLastRead(0, 1);  // creates the missing last-read file
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"AREA.SQD", "AREA.SQI", "AREA.SQL"}));
    EXPECT_EQ(readAllTexts(dir.file("area")), std::vector<std::string>{"x\r"});  // any case
}

TEST(SquishMsgBaseTest, FirstMessageHasTheDocumentedLayout) {
    TempDir dir;
    const std::string base = createSquish(dir);
    // An empty Post means its defaults: to Sysop, with the text "Hello\r".
    ASSERT_EQ(post(base, {}), ErrorCode::none);
    const std::string data = readBytes(base + ".sqd");
    EXPECT_EQ(le32(data, firstFrameAt), 256u);
    EXPECT_EQ(le32(data, lastFrameAt), 256u);
    EXPECT_EQ(le32(data, messageCountAt), 1u);
    EXPECT_EQ(le32(data, nextUidAt), 2u);
    // Base header, frame header, message header and seven bytes of text make 529. No free frame
    // exists, so the frame is appended with no slack, and frame length and message length agree.
    EXPECT_EQ(le32(data, endOfDataAt), 256u + 28 + 238 + 7);
    EXPECT_EQ(data.size(), 256u + 28 + 238 + 7);
    EXPECT_EQ(le32(data, 256 + frameMarkAt), frameMark);
    EXPECT_EQ(le32(data, 256 + prevFrameAt), 0u);
    EXPECT_EQ(le32(data, 256 + messageLengthAt), 238u + 7);  // Hello, CR, NUL
    EXPECT_EQ(le32(data, 256 + frameLengthAt), 238u + 7);
    // post() passes 17:42:10, but the stored text has 00 for the seconds. The string is built with
    // length 20 so that its closing NUL is compared too.
    EXPECT_EQ(data.substr(256 + 28 + fidoDateAt, 20), std::string("15 Mar 96  17:42:00\0", 20));
    const std::string idx = readBytes(base + ".sqi");
    ASSERT_EQ(idx.size(), 12u);
    EXPECT_EQ(le32(idx, 0), 256u);
    EXPECT_EQ(le32(idx, 4), 1u);
    EXPECT_EQ(le32(idx, 8), squishHash("Sysop"));
    // The value is 0x6100 + 0x620 + 0x63, the lower-case letters each shifted by four bits more
    // than the next. Upper case gives the same, which lets the index match names regardless of
    // case.
    EXPECT_EQ(squishHash("abc"), 0x6783u);
    EXPECT_EQ(squishHash("ABC"), 0x6783u);
}

TEST(SquishMsgBaseTest, HeaderFieldsAndTextRoundTrip) {
    TempDir dir;
    const std::string base = createSquish(dir);
    {
        auto b = openSquish(base);
        b->beginNewMessage();
        b->setToName(std::string(40, 't'));  // cut to 34
        b->setFromName("From Name");
        b->setSubject(std::string(80, 's'));  // cut to 71
        b->setOrigAddress({2, 250, 10, 1});
        b->setDestAddress({1, 2, 3, 0});
        b->setReplyTo(7);
        b->setSeeAlso(9);
        b->setPrivate(true);
        b->setCrash(true);
        b->setKillSent(true);
        b->setFileRequest(true);
        b->setLocal(true);
        b->setEchoPending(true);
        b->appendKludge("\x01PID: Quillon");
        b->appendLine("one two three");
        b->setDate("07-04-05");
        b->setTime("09:05:59");
        ASSERT_EQ(b->writeMessage(), ErrorCode::none);
        // Writing also places the object on the new message.
        EXPECT_EQ(b->getMsgNum(), 1);
    }
    // A second object reads the fields from disk, so nothing held by the writer can hide a field
    // that was not stored.
    auto b = openSquish(base);
    b->seekFirst(0);
    ASSERT_TRUE(b->seekFound());
    b->readHeader();
    EXPECT_EQ(b->getToName(), std::string(34, 't'));
    EXPECT_EQ(b->getFromName(), "From Name");
    EXPECT_EQ(b->getSubject(), std::string(71, 's'));
    FidoAddress orig, dest;
    b->getOrigAddress(orig);
    b->getDestAddress(dest);
    EXPECT_EQ(orig, (FidoAddress{2, 250, 10, 1}));
    EXPECT_EQ(dest, (FidoAddress{1, 2, 3, 0}));
    EXPECT_EQ(b->getReplyTo(), 7);
    EXPECT_EQ(b->getSeeAlso(), 9);
    EXPECT_TRUE(b->isPrivate() && b->isCrash() && b->isKillSent() && b->isFileRequest() &&
                b->isLocal() && b->isEchoPending());
    // The flags that were not set must stay clear, which would show two attributes sharing a bit.
    EXPECT_FALSE(b->isSent() || b->isReceived() || b->isFileAttach() || b->isDeleted());
    EXPECT_EQ(b->getDate(), "07-04-05");
    // The seconds given as 59 are gone; only hours and minutes come back.
    EXPECT_EQ(b->getTime(), "09:05");
    EXPECT_EQ(b->getHighMsgNum(), 1);
    EXPECT_EQ(b->getActiveCount(), 1);
    // The hash is taken from the name as cut to 34 characters. With the hash of all 40, a scan for
    // the stored name would miss the message.
    EXPECT_EQ(b->getIndex()[0].nameHash, squishHash(std::string(34, 't')));
    EXPECT_EQ(b->readLine(79), "\x01PID: Quillon");
    EXPECT_EQ(b->readLine(8), "one two ");  // cut after the last blank that fits
    EXPECT_TRUE(b->lastLineWrapped());
    EXPECT_EQ(b->readLine(8), "three");
    EXPECT_FALSE(b->lastLineWrapped());
    // Reading starts over at the control line. Its leading 0x01 byte counts towards the width, so
    // three characters are that byte and "PI".
    b->rewindText();
    EXPECT_EQ(b->readLine(3), "\x01PI");
}

TEST(SquishMsgBaseTest, LongTextIsStoredWhole) {
    TempDir dir;
    const std::string base = createSquish(dir);
    std::string text;
    // Grows the text to at least 100000 bytes, more than a 16-bit length could express. The
    // numbered lines make a lost or repeated piece visible.
    for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + "\r";
    ASSERT_EQ(post(base, {.text = text}), ErrorCode::none);
    EXPECT_EQ(readAllTexts(base), std::vector<std::string>{text});
}

TEST(SquishMsgBaseTest, FreeFrameOfTheShortestLongerLengthIsReused) {
    struct Case {
        std::vector<std::uint32_t> freeLengths;  // body lengths of the free frames
        std::size_t textLength;                  // message length is 238 + text + NUL
        int reusedFrame;                         // index into freeLengths, -1: appended
    };
    // A text of 11 bytes needs 238 + 11 + 1 = 250. A frame of 250 is passed over because it has to
    // be longer than that; 251 is taken.
    const Case cases[] = {
        {{500, 300}, 11, 1},                    // 250 needed: the 300-byte frame
        {{300, 500}, 11, 0},  {{250}, 11, -1},  // exactly the needed length is not taken
        {{251, 251}, 11, 0},                    // the first among equals
        {{100, 200}, 11, -1},                   // nothing long enough
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.freeLengths));
        TempDir dir;
        SquishImage image;
        image.message("first\r");
        for (std::uint32_t length : c.freeLengths) image.freeFrame(length);
        image.write(dir.file("area"));
        const std::uint32_t endBefore = static_cast<std::uint32_t>(image.data.size());
        // The CR is part of textLength, hence one x fewer.
        ASSERT_EQ(post(dir.file("area"), {.text = std::string(c.textLength - 1, 'x') + "\r"}),
                  ErrorCode::none);
        const SquishCheck check = checkSquishBase(dir.file("area"));
        EXPECT_EQ(check.problems, std::vector<std::string>{});
        const std::string idx = readBytes(dir.file("area.sqi"));
        const std::string data = readBytes(dir.file("area.sqd"));
        // Byte 12 starts the second index record, which belongs to the new message; its first
        // field is the frame offset.
        const std::uint32_t at = le32(idx, 12);
        if (c.reusedFrame < 0) {
            EXPECT_EQ(at, endBefore);
            EXPECT_EQ(check.freeFrames, c.freeLengths.size());
        } else {
            // Frame 0 of the image is the message, so the free frames start at 1.
            EXPECT_EQ(at, image.frames[1 + c.reusedFrame].offset);
            // A reused frame keeps its full length: 300 bytes holding a message of 250 leave 50 as
            // slack. Storing the shorter length would leave those bytes outside any frame.
            EXPECT_EQ(le32(data, at + frameLengthAt), c.freeLengths[c.reusedFrame]);
            EXPECT_EQ(le32(data, endOfDataAt), endBefore);
            EXPECT_EQ(check.freeFrames, c.freeLengths.size() - 1);
        }
        EXPECT_EQ(check.texts.back(), std::string(c.textLength - 1, 'x') + "\r");
    }
}

TEST(SquishMsgBaseTest, TrimmingKeepsSkipCountAndTheNewest) {
    TempDir dir;
    SquishImage image;
    image.maxMessages = 4;
    // The first two messages are exempt from trimming. With a limit of 4, posting 5 drops 3,
    // posting 6 drops 4 and posting 7 drops 5, which leaves 1, 2, 6, 7.
    image.skipCount = 2;
    for (int i = 1; i <= 4; ++i) image.message("message " + std::to_string(i) + "\r");
    image.write(dir.file("area"));
    for (int i = 5; i <= 7; ++i) {
        ASSERT_EQ(post(dir.file("area"), {.text = "message " + std::to_string(i) + "\r"}),
                  ErrorCode::none);
    }
    const SquishCheck check = checkSquishBase(dir.file("area"));
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    EXPECT_EQ(check.uids, (std::vector<std::uint32_t>{1, 2, 6, 7}));
    // Trimmed frames are free; equal lengths are never reused, so all three stay free.
    EXPECT_EQ(check.freeFrames, 3u);
    // A shorter message takes one of them.
    ASSERT_EQ(post(dir.file("area"), {.text = "short\r"}), ErrorCode::none);
    const SquishCheck after = checkSquishBase(dir.file("area"));
    EXPECT_EQ(after.problems, std::vector<std::string>{});
    EXPECT_EQ(after.uids, (std::vector<std::uint32_t>{1, 2, 7, 8}));
    EXPECT_EQ(after.freeFrames, 3u);  // one taken, one trimmed
    EXPECT_EQ(readAllTexts(dir.file("area")),
              (std::vector<std::string>{"message 1\r", "message 2\r", "message 7\r", "short\r"}));
}

TEST(SquishMsgBaseTest, AHundredThousandMessagesPostAndRead) {
    // A bulk load: the syncs of every commit would only make it slow.
    setSyncPolicy(SyncPolicy::unsafeNoSync);
    // Restores the policy in its destructor, because a failing ASSERT returns from the test at
    // once and the setting would otherwise carry over into later tests.
    struct Durable {
        ~Durable() { setSyncPolicy(SyncPolicy::durable); }
    } durableAgain;
    TempDir dir;
    const std::string base = createSquish(dir);
    constexpr int count = 100000;
    {
        // One lock for the bulk: each write then commits only its own frame and index entry.
        auto b = openSquish(base);
        ASSERT_TRUE(b->lockBase());
        for (int i = 1; i <= count; ++i) {
            b->beginNewMessage();
            b->setToName(i % 2 ? "Odd" : "Even");
            b->appendLine(std::to_string(i));
            ASSERT_EQ(b->writeMessage(), ErrorCode::none) << i;
        }
        // The lock has to go before post() below, whose own object needs it to write.
        ASSERT_TRUE(b->unlockBase());
    }
    ASSERT_EQ(post(base, {.to = "Last", .text = "the last\r"}), ErrorCode::none);
    const SquishCheck check = checkSquishBase(base);
    ASSERT_EQ(check.problems, std::vector<std::string>{});
    ASSERT_EQ(check.uids.size(), count + 1u);
    auto b = openSquish(base);
    b->seekFirst(count + 1);
    b->readHeader();
    EXPECT_EQ(b->getToName(), "Last");
    // A position far inside the base checks the index between its ends. 77777 is odd, so the
    // recipient is "Odd".
    b->seekFirst(77777);
    b->readHeader();
    EXPECT_EQ(b->readLine(80), "77777");
    EXPECT_EQ(b->getToName(), "Odd");
}

// A run keeps its base open: every writeMessage takes the lock for its message and reads
// under it what another writer changed meanwhile (header, index tail, free chain), and a
// round that fails leaves the base as the round before left it.
TEST(SquishMsgBaseTest, AnOpenBaseTakesRoundAfterRoundBetweenOtherWriters) {
    for (const std::uint16_t maxMessages : {0, 5}) {
        SCOPED_TRACE(maxMessages);
        TempDir dir;
        const std::string base = createSquish(dir, maxMessages);
        // Stays open through all six rounds while post() changes the same files, so what it knows
        // of the base is out of date at the start of each later round.
        auto kept = openSquish(base);
        std::vector<std::string> expected;
        for (int round = 0; round < 6; ++round) {
            kept->beginNewMessage();
            // The text grows by 40 bytes per round, so with a limit of 5 the trimmed frames differ
            // in length and some can be reused.
            kept->appendText("kept " + std::to_string(round) + std::string(round * 40, '.') + "\r");
            if (round == 3) {
                // The disk refuses this round's frame write: nothing of it stays.
                const std::string before = snapshotSquishBase(base);
                // Done before write is replaced, so that positioned writes go through it as well
                // and meet the error.
                quillon::testing::routePositionedThroughPlain();
                platform::syscalls().write = [](int, const void*, size_t) -> ssize_t {
                    errno = ENOSPC;
                    return -1;
                };
                EXPECT_EQ(kept->writeMessage(), ErrorCode::diskFull);
                // The real calls must be back before post() runs in this same round. The kept
                // object then goes on with round 4, which shows that the failure did not spoil it.
                platform::restoreSyscalls();
                EXPECT_EQ(snapshotSquishBase(base), before);
            } else {
                ASSERT_EQ(kept->writeMessage(), ErrorCode::none);
                expected.push_back("kept " + std::to_string(round) + std::string(round * 40, '.') +
                                   "\r");
            }
            ASSERT_EQ(post(base, {.text = "other " + std::to_string(round) + "\r"}),
                      ErrorCode::none);
            expected.push_back("other " + std::to_string(round) + "\r");
        }
        EXPECT_EQ(kept->closeBase(), ErrorCode::none);
        // Five kept and six other messages make eleven, of which the last five survive a limit of
        // 5. Without the condition, a limit of 0 would erase the whole list.
        if (maxMessages) expected.erase(expected.begin(), expected.end() - maxMessages);
        EXPECT_EQ(readAllTexts(base), expected);
        const SquishCheck check = checkSquishBase(base);
        EXPECT_EQ(check.problems, std::vector<std::string>{});
        // The product's own check has to agree with the one made from the layout numbers.
        auto checker = openSquish(base);
        std::vector<std::string> faults;
        EXPECT_EQ(checker->checkBase(faults), ErrorCode::none);
        EXPECT_EQ(faults, std::vector<std::string>{});
    }
}

// A plain append reads the base header, the index's last entry and the last frame header,
// not the index: the bytes read by open, post and close are the same at every base size.
// With maxMessages reached the whole index is read (trimming needs it).
TEST(SquishMsgBaseTest, PlainAppendReadsTheSameBytesAtEveryBaseSize) {
    // Builds a base of the given size, posts one message and returns the bytes that reached the
    // process through read. Building and checking use streams and happen outside the counted
    // stretch.
    const auto bytesReadByOnePost = [](int messages, std::int32_t maxMessages) {
        TempDir dir;
        SquishImage image;
        image.maxMessages = maxMessages;
        for (int i = 0; i < messages; ++i) image.message("message " + std::to_string(i) + "\r");
        image.write(dir.file("area"));
        std::uint64_t bytes = 0;
        // Fetched before the replacement, so the counting function calls the original and not
        // itself. Failed reads return -1 and are not added.
        auto real = platform::syscalls().read;
        quillon::testing::routePositionedThroughPlain();
        platform::syscalls().read = [&bytes, real](int fd, void* b, size_t n) -> ssize_t {
            const ssize_t got = real(fd, b, n);
            if (got > 0) bytes += static_cast<std::uint64_t>(got);
            return got;
        };
        const ErrorCode e = post(dir.file("area"), {.text = "one more\r"});
        // The counting function holds a reference to the local bytes, so it must be gone before
        // this lambda returns.
        platform::restoreSyscalls();
        EXPECT_EQ(e, ErrorCode::none);
        const SquishCheck check = checkSquishBase(dir.file("area"));
        EXPECT_EQ(check.problems, std::vector<std::string>{});
        // At the limit one message is trimmed for the one added: min(20001, 20000) stays 20000.
        EXPECT_EQ(check.uids.size(),
                  static_cast<std::size_t>(maxMessages ? std::min(messages + 1, maxMessages)
                                                       : messages + 1));
        return bytes;
    };
    const std::uint64_t small = bytesReadByOnePost(10, 0);
    EXPECT_EQ(bytesReadByOnePost(20000, 0), small);
    EXPECT_LT(small, 1024u);
    // With the limit reached, at least the 20000 index records of 12 bytes, 240000 bytes in all,
    // have to be read.
    EXPECT_GE(bytesReadByOnePost(20000, 20000), 20000u * indexEntryBytes);
}

}  // namespace
}  // namespace quillon::testing
