// What a posted message leaves in the files of an Ezycom base: header and text records, the
// fast index entry, the export flag and the board's count.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "formats/ezycom/ezycom_records.h"
#include "support/crc32.h"
#include "support/dos_time.h"
#include "tests/formats/ezycom/ezycom_fixture.h"
#include "tests/util/le_bytes.h"

namespace quillon {
namespace {

using testing::le16;
using testing::Post;
using testing::TempDir;

// Records are counted from 0 and all have the same size, so the header of message n is record n -
// 1 of the msgh file, found by multiplication alone.
EzycomMsgHeader headerAt(const TempDir& dir, std::string_view file, std::size_t record) {
    const std::string bytes = dir.readFile(file);
    EXPECT_GE(bytes.size(), (record + 1) * ezycomHeaderBytes);
    EzycomHeaderBytes raw{};
    std::memcpy(raw.data(), bytes.data() + record * ezycomHeaderBytes, ezycomHeaderBytes);
    return decodeEzycomHeader(raw);
}

// Decodes the whole index in file order, so a comparison with a full list also shows an entry that
// is surplus or out of order. A partial entry at the end is dropped by the loop's bound.
std::vector<EzycomFastIndexEntry> fastIndex(const TempDir& dir) {
    const std::string bytes = dir.readFile("msgfast.bbs");
    std::vector<EzycomFastIndexEntry> entries;
    // The step of 8 has to match ezycomFastIndexBytes, or entries after the first would be decoded
    // from the wrong offset.
    for (std::size_t at = 0; at + ezycomFastIndexBytes <= bytes.size(); at += 8) {
        EzycomFastIndexBytes raw{};
        std::memcpy(raw.data(), bytes.data() + at, raw.size());
        entries.push_back(decodeEzycomFastIndex(raw));
    }
    return entries;
}

// The count file is an array of 16-bit little-endian numbers indexed from board 1: board 7 is read
// at offset 12.
std::uint16_t countOf(const TempDir& dir, std::uint16_t board) {
    return le16(dir.readFile("msgcount.bbs"), 2u * (board - 1));
}

class EzycomWriteTest : public ::testing::Test {
  protected:
    // Boards are spread over directories by the hundred: the paths used below put board 7 in
    // AREA1, 101 in AREA2 and 1300 in AREA13, which fits (board - 1) / 100 + 1. A test that uses a
    // board above 200 has to make its own directory.
    void SetUp() override {
        dir.makeDir("AREA1");
        dir.makeDir("AREA2");
    }
    TempDir dir;
};

TEST_F(EzycomWriteTest, MessagesLeaveHeaderTextIndexAndCount) {
    auto base = testing::openEzycom(dir, 7);
    ASSERT_EQ(testing::postMessage(*base, {.to = "Sysop", .lines = {"line one", "line two"}}),
              ErrorCode::none);
    EXPECT_EQ(base->getMsgNum(), 1);
    // Both strings are longer than their header fields, so this post shows the cut to 35 and 72
    // characters.
    ASSERT_EQ(
        testing::postMessage(*base, {.to = std::string(40, 'n'), .subject = std::string(80, 's')}),
        ErrorCode::none);
    EXPECT_EQ(base->getMsgNum(), 2);

    // The zero byte is added as a separate string because a literal converted to std::string ends
    // at its first zero. The first text is 20 bytes of PID line, two lines of 9 and the zero, 39
    // in all; the second is 21.
    const std::string first = "\x01PID: Quillon v1.11\rline one\rline two\r" + std::string(1, '\0');
    const std::string second = "\x01PID: Quillon v1.11\r" + std::string(1, '\0');
    EXPECT_EQ(dir.readFile("AREA1/msgt007.bbs"), first + second);
    EXPECT_EQ(dir.readFile("AREA1/msgh007.bbs").size(), 2u * ezycomHeaderBytes);

    const EzycomMsgHeader h1 = headerAt(dir, "AREA1/msgh007.bbs", 0);
    EXPECT_EQ(h1.textStart, 0);
    // The length includes the closing zero byte, so the next message's textStart is this textStart
    // plus textLength, 0 + 39.
    EXPECT_EQ(h1.textLength, static_cast<std::int32_t>(first.size()));
    EXPECT_EQ(h1.whoTo, "Sysop");
    EXPECT_EQ(h1.whoFrom, "Sysop");
    EXPECT_EQ(h1.subject, "Hello");
    EXPECT_EQ(h1.origAddress, (FidoAddress{2, 280, 1, 0}));
    EXPECT_EQ(h1.destAddress, (FidoAddress{2, 280, 2, 0}));
    EXPECT_EQ(h1.msgAttr, ezycomMsgAttr::local);
    EXPECT_EQ(h1.posted, packDateTime({2024, 3, 14, 15, 9, 0}));
    EXPECT_EQ(h1.received, h1.posted);

    const EzycomMsgHeader h2 = headerAt(dir, "AREA1/msgh007.bbs", 1);
    EXPECT_EQ(h2.textStart, static_cast<std::int32_t>(first.size()));
    EXPECT_EQ(h2.textLength, static_cast<std::int32_t>(second.size()));
    EXPECT_EQ(h2.whoTo, std::string(35, 'n'));
    EXPECT_EQ(h2.subject, std::string(72, 's'));

    // The key is the CRC of the recipient's name in upper case, taken after the cut: 35 letters
    // for the second message, not the 40 that were posted. Board and message number follow it.
    EXPECT_EQ(fastIndex(dir),
              (std::vector<EzycomFastIndexEntry>{{crc32Of("SYSOP"), 7, 1},
                                                 {crc32Of(std::string(35, 'N')), 7, 2}}));
    EXPECT_EQ(countOf(dir, 7), 2);
    // The neighbouring board's record must stay 0, which would catch an index that is off by one.
    EXPECT_EQ(countOf(dir, 6), 0);
    EXPECT_EQ(dir.readFile("msgexprt.bbs"), std::string(1024, '\0'));
}

// The closing CR is added only where the text doesn't already end in a CR or CR LF; a CR earlier
// in the text doesn't count, and an empty text still gets one. The messages are built by direct
// calls, so no PID line comes first.
TEST_F(EzycomWriteTest, TextEndsWithOneCrAndAZeroByte) {
    struct Case {
        const char* name;
        std::function<void(MessageBase&)> append;
        std::string stored;
    };
    const std::string zero(1, '\0');
    const Case cases[] = {
        {"appendLine", [](MessageBase& b) { b.appendLine("abc"); }, "abc\r" + zero},
        {"appendText", [](MessageBase& b) { b.appendText("abc"); }, "abc\r" + zero},
        {"no text", [](MessageBase&) {}, "\r" + zero},
        {"LF after CR", [](MessageBase& b) { b.appendText("abc\r\n"); }, "abc\r\n" + zero},
        {"CR then text",
         [](MessageBase& b) {
             b.appendChar('\r');
             b.appendChar('x');
         },
         "\rx\r" + zero},
        {"kludge", [](MessageBase& b) { b.appendKludge("\x01MSGID: 2:280/1 12345678"); },
         "\x01MSGID: 2:280/1 12345678\r" + zero},
    };
    auto base = testing::openEzycom(dir, 1);
    // The cases share one text file, so each starts where the previous one ended: 0, 5, 10, 12, 18
    // and 22.
    std::size_t start = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base->beginNewMessage();
        c.append(*base);
        ASSERT_EQ(base->writeMessage(), ErrorCode::none);
        const std::string text = dir.readFile("AREA1/msgt001.bbs").substr(start);
        EXPECT_EQ(text, c.stored);
        const EzycomMsgHeader h =
            headerAt(dir, "AREA1/msgh001.bbs", static_cast<std::size_t>(base->getMsgNum() - 1));
        EXPECT_EQ(h.textStart, static_cast<std::int32_t>(start));
        EXPECT_EQ(h.textLength, static_cast<std::int32_t>(c.stored.size()));
        start += c.stored.size();
    }
}

// Two-digit years from 80 on belong to the 1900s and lower ones to the 2000s, so 80 gives 1980 and
// 79 gives 2079. Seconds are dropped: 13:45:10 is packed as 13:45:00 and read back as 13:45.
TEST_F(EzycomWriteTest, DateAndTimeTextsArePackedAndReadBack) {
    struct Case {
        std::string_view date, time;
        DateTimeRec packed;
        std::string_view readTime;
    };
    const Case cases[] = {
        {"01-02-79", "13:45:10", {2079, 1, 2, 13, 45, 0}, "13:45"},
        {"12-31-80", "00:00", {1980, 12, 31, 0, 0, 0}, "00:00"},
        {"06-15-24", "23:59", {2024, 6, 15, 23, 59, 0}, "23:59"},
    };
    auto base = testing::openEzycom(dir, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        base->beginNewMessage();
        base->setDate(c.date);
        base->setTime(c.time);
        ASSERT_EQ(base->writeMessage(), ErrorCode::none);
        const auto number = static_cast<std::size_t>(base->getMsgNum());
        EXPECT_EQ(headerAt(dir, "AREA1/msgh001.bbs", number - 1).posted, packDateTime(c.packed));
        // Seeking and reading the header again makes the getters answer from the stored record,
        // not from the texts set above.
        base->seekFirst(static_cast<std::int32_t>(number));
        base->readHeader();
        EXPECT_EQ(base->getDate(), c.date);
        EXPECT_EQ(base->getTime(), c.readTime);
    }
}

// The mail type picks which pending bit is set. For local mail the request has no effect: neither
// bit nor flag is set, and the message reads back as not pending.
TEST_F(EzycomWriteTest, EchoPendingSetsItsBitAndTheExportFlag) {
    struct Case {
        MailType type;
        bool pending;
        std::uint8_t bit;
        bool exported;
    };
    const Case cases[] = {
        {MailType::echo, true, ezycomMsgAttr::echoPending, true},
        {MailType::net, true, ezycomMsgAttr::netPending, true},
        {MailType::local, true, 0, false},
        {MailType::echo, false, 0, false},
    };
    std::uint16_t board = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type) * 10 + c.pending);
        // The export flag belongs to the board, not the message, so on a shared board a flag set
        // by an earlier case would hide the result of a later one.
        ++board;  // one board each, in AREA2
        auto base = testing::openEzycom(dir, board);
        ASSERT_EQ(testing::postMessage(*base, {.mailType = c.type, .echoPending = c.pending}),
                  ErrorCode::none);
        const EzycomMsgHeader h = headerAt(dir, "AREA2/msgh" + std::to_string(board) + ".bbs", 0);
        EXPECT_EQ(h.msgAttr, ezycomMsgAttr::local | c.bit);
        // One byte per board, counted from board 1: board 101 has byte 100.
        EXPECT_EQ(dir.readFile("msgexprt.bbs")[board - 1u], c.exported ? 1 : 0);
        base->seekFirst(1);
        base->readHeader();
        // One getter answers for both the echo and the net bit.
        EXPECT_EQ(base->isEchoPending(), c.bit != 0);
    }
}

// The received message still takes number 1 and is counted; only its index entry is left out. The
// sole entry therefore names message 2, so an entry's position in the index can't be used as a
// message number.
TEST_F(EzycomWriteTest, ReceivedMessageGetsNoFastIndexEntry) {
    auto base = testing::openEzycom(dir, 3);
    ASSERT_EQ(testing::postMessage(*base, {.received = true}), ErrorCode::none);
    ASSERT_EQ(testing::postMessage(*base, {}), ErrorCode::none);
    EXPECT_EQ(fastIndex(dir), (std::vector<EzycomFastIndexEntry>{{crc32Of("ALL"), 3, 2}}));
    EXPECT_EQ(countOf(dir, 3), 2);
}

TEST_F(EzycomWriteTest, SharedFilesShorterThanTheBoardAreExtended) {
    // Counts and flags of a board beyond the files' first 1024 boards, and a count file
    // without that board's record, which counts as 0.
    dir.makeDir("AREA13");
    dir.writeFile("msgcount.bbs", "");
    auto base = testing::openEzycom(dir, 1300);
    ASSERT_EQ(testing::postMessage(*base, {.mailType = MailType::echo, .echoPending = true}),
              ErrorCode::none);
    // Board numbers in file names are padded to three digits, as in msgh007.bbs, but a longer
    // number is kept whole.
    EXPECT_EQ(dir.list("AREA13"), (std::vector<std::string>{"msgh1300.bbs", "msgt1300.bbs"}));
    EXPECT_EQ(countOf(dir, 1300), 1);
    // The flag file grows just far enough to hold this board's byte, at offset 1299.
    EXPECT_EQ(dir.readFile("msgexprt.bbs").size(), 1300u);
    EXPECT_EQ(dir.readFile("msgexprt.bbs")[1299], 1);
    EXPECT_EQ(fastIndex(dir), (std::vector<EzycomFastIndexEntry>{{crc32Of("ALL"), 1300, 1}}));
}

}  // namespace
}  // namespace quillon
