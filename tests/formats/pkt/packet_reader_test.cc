// PacketReader: header fields and packed messages of hand-built packets (offsets from the
// type 2+ layout, written as numbers), what the writer wrote, and damaged packets.
#include "formats/pkt/packet_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/pkt/pkt_msg_base.h"
#include "tests/util/le_bytes.h"
#include "tests/util/temp_dir.h"

namespace quillon::pkt {
namespace {

using testing::putLe16;
using testing::TempDir;

// A packet header from 2:250/10.5 to 2:251/20, 2026-12-24 (month 11) 21:07:30, password.
std::string packetHeader() {
    // Bytes not set below stay zero, among them the destination point and the two bytes of the
    // password field after SECRET.
    std::string h(58, '\0');
    putLe16(h, 0, 10);
    putLe16(h, 2, 20);
    putLe16(h, 4, 2026);
    putLe16(h, 6, 11);
    putLe16(h, 8, 24);
    putLe16(h, 10, 21);
    putLe16(h, 12, 7);
    putLe16(h, 14, 30);
    putLe16(h, 18, 2);
    putLe16(h, 20, 0xFFFF);  // a point origin: the net is the auxiliary one at 38
    putLe16(h, 22, 251);
    h[24] = '\xFE';
    h[25] = 1;
    h.replace(26, 6, "SECRET");
    putLe16(h, 34, 2);
    putLe16(h, 36, 2);
    putLe16(h, 38, 250);
    // Bytes 40 and 41 hold the capability word of offset 44 with its bytes swapped: 0x0001 is
    // stored there as 01 00 and here as 00 01. The two copies must agree for the header to count
    // as type 2+, so change them together.
    h[40] = 0x00;
    h[41] = 0x01;
    h[43] = 11;
    putLe16(h, 44, 0x0001);
    putLe16(h, 50, 5);
    return h;
}

// Builds a fixed part of 34 bytes followed by four zero-terminated strings: to, from, subject and
// text. The fixed part has room for net and node only; zone and point have to come from control
// lines in the text.
std::string packedMessage(const std::string& to, const std::string& text) {
    std::string m(34, '\0');
    putLe16(m, 0, 2);
    putLe16(m, 2, 10);
    putLe16(m, 4, 20);
    putLe16(m, 6, 250);
    putLe16(m, 8, 251);
    putLe16(m, 10, 0x0101);
    putLe16(m, 12, 7);
    // The date is 19 characters and fills bytes 14 to 32, which leaves byte 33 as its terminating
    // zero.
    m.replace(14, 19, "24 Dec 26  21:07:30");
    // The zeros are added as single characters because one inside a string literal would end the
    // literal early when it is appended.
    m += to + '\0' + "Sysop" + '\0' + "Subject" + '\0' + text + '\0';
    return m;
}

TEST(PacketReaderTest, ReadsTheHeaderAndEveryPackedMessage) {
    TempDir dir;
    // The literal is split before FMPT because F is a hex digit and would otherwise be read as
    // part of the \x01 escape. INTL names the destination first, then the origin.
    const std::string text =
        "\x01INTL 2:251/20 2:250/10\r\x01"
        "FMPT 5\rHello\r";
    dir.writeFile("a.pkt", packetHeader() + packedMessage("All", text) +
                               packedMessage("Joe", "Second\r") + std::string(2, '\0'));
    PacketReader reader;
    ASSERT_EQ(reader.open(dir.file("a.pkt")), ErrorCode::none);
    const PacketHeader& h = reader.header();
    // Net 250 comes from offset 38, as offset 20 holds 0xFFFF, and point 5 from offset 50.
    EXPECT_EQ(h.orig, (FidoAddress{2, 250, 10, 5}));
    EXPECT_EQ(h.dest, (FidoAddress{2, 251, 20, 0}));
    EXPECT_EQ(h.year, 2026);
    EXPECT_EQ(h.month, 11);
    EXPECT_EQ(h.day, 24);
    EXPECT_EQ(h.second, 30);
    EXPECT_EQ(h.productCode, 0x00FE);
    EXPECT_EQ(h.revisionMinor, 11);
    EXPECT_EQ(h.password, "SECRET");
    EXPECT_TRUE(h.isTypeTwoPlus());

    PackedMessage m;
    ASSERT_TRUE(reader.next(m));
    EXPECT_EQ(m.offset, 58u);
    // The zone is taken from the INTL line and the point from the FMPT line, yet both lines stay
    // in the text, as the comparison of m.text below shows.
    EXPECT_EQ(m.orig, (FidoAddress{2, 250, 10, 5}));
    EXPECT_EQ(m.dest, (FidoAddress{2, 251, 20, 0}));
    EXPECT_EQ(m.attributes, 0x0101);
    EXPECT_EQ(m.cost, 7);
    EXPECT_EQ(m.dateTime, "24 Dec 26  21:07:30");
    EXPECT_EQ(m.toName, "All");
    EXPECT_EQ(m.fromName, "Sysop");
    EXPECT_EQ(m.subject, "Subject");
    EXPECT_EQ(m.text, text);
    ASSERT_TRUE(reader.next(m));
    // The first message takes 34 fixed bytes, "All", "Sysop" and "Subject" with their zeros (4 + 6
    // + 8), and 38 bytes of text with its zero, so the second starts at 58 + 34 + 18 + 39 = 149.
    EXPECT_EQ(m.offset, 58u + 34 + 4 + 6 + 8 + text.size() + 1);
    EXPECT_EQ(m.toName, "Joe");
    // The same PackedMessage is used again, so this also shows that zone 2 of the first message
    // does not linger.
    EXPECT_EQ(m.dest.zone, 0);  // no INTL line: unknown
    EXPECT_FALSE(reader.next(m));
    // next() returns false both at the end word and on a fault; only error() tells them apart.
    EXPECT_EQ(reader.error(), ErrorCode::none);
}

TEST(PacketReaderTest, ReadsWhatTheWriterWrote) {
    TempDir dir;
    PktMsgBase writer;
    writer.setBasePath(dir.path());
    writer.beginNewMessage();
    writer.setToName("All");
    writer.setFromName("Sysop");
    writer.setSubject("Hi");
    writer.setPacketCapability(1);
    writer.setPacketPassword("PW");
    writer.setOrigAddress({2, 250, 10, 3});
    writer.setDestAddress({2, 250, 20, 0});
    writer.appendLine("Body");
    writer.setDate("12-24-26");
    writer.setTime("21:07:00");
    ASSERT_EQ(writer.writeMessage(), ErrorCode::none);

    PacketReader reader;
    ASSERT_EQ(reader.open(writer.getPacketName()), ErrorCode::none);
    // The date was set as 12-24-26, while the header counts months from zero, so December reads
    // back as 11.
    EXPECT_EQ(reader.header().month, 11);
    EXPECT_EQ(reader.header().password, "PW");
    EXPECT_EQ(reader.header().orig, (FidoAddress{2, 250, 10, 3}));
    PackedMessage m;
    ASSERT_TRUE(reader.next(m));
    EXPECT_EQ(m.orig, (FidoAddress{2, 250, 10, 3}));
    // A message without an INTL line reads back with zone 0, so zone 2 here means the writer put
    // that line into the text.
    EXPECT_EQ(m.dest, (FidoAddress{2, 250, 20, 0}));
    EXPECT_EQ(m.subject, "Hi");
    EXPECT_NE(m.text.find("Body\r"), std::string::npos);
    EXPECT_FALSE(reader.next(m));
    EXPECT_EQ(reader.error(), ErrorCode::none);
}

TEST(PacketReaderTest, DamagedPacketsEndWithTheirFault) {
    // What open() must return, how many messages next() gives before it returns false, and the
    // error() left after that.
    struct Case {
        const char* what;
        std::string bytes;
        ErrorCode open;
        int messages;
        ErrorCode end;
    };
    std::string wrongType = packetHeader();
    putLe16(wrongType, 18, 3);
    std::string badMessage = packedMessage("All", "x");
    putLe16(badMessage, 0, 1);
    const std::string whole = packetHeader() + packedMessage("All", "Text\r");
    // "No end word" still gives its message, since that is complete and the fault only shows when
    // the next one is looked for. "Cut in the text" loses the closing zero and two characters, so
    // its message is not given at all. The 60 letter name does have a zero, but it comes beyond
    // the 36 bytes the format allows for a name.
    const Case cases[] = {
        {"short header", packetHeader().substr(0, 40), ErrorCode::shortRead, 0, ErrorCode::none},
        {"packet type 3", wrongType, notAPacket, 0, ErrorCode::none},
        {"no end word", whole, ErrorCode::none, 1, ErrorCode::shortRead},
        {"cut in the text", whole.substr(0, whole.size() - 3), ErrorCode::none, 0,
         ErrorCode::shortRead},
        {"message type 1", packetHeader() + badMessage, ErrorCode::none, 0, damagedMessage},
        {"name without zero", packetHeader() + packedMessage(std::string(60, 'N'), "x"),
         ErrorCode::none, 0, damagedMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.writeFile("p.pkt", c.bytes);
        PacketReader reader;
        ASSERT_EQ(reader.open(dir.file("p.pkt")), c.open);
        // The messages and end columns are not checked for a packet whose open() is expected to
        // fail.
        if (c.open != ErrorCode::none) continue;
        PackedMessage m;
        int count = 0;
        while (reader.next(m)) ++count;
        EXPECT_EQ(count, c.messages);
        EXPECT_EQ(reader.error(), c.end);
    }
}

}  // namespace
}  // namespace quillon::pkt
