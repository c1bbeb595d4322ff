// PktMsgBase: packet bytes field by field, zone fields in either setter order, names and
// name collisions, failures that leave no file.
#include "formats/pkt/pkt_msg_base.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "formats/pkt/pkt_records.h"
#include "platform/syscalls.h"
#include "support/letter_case.h"
#include "support/work_file.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/util/le_bytes.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::le16;
using testing::putLe16;
using testing::TempDir;

// The message the posting driver builds in packet mode (clock-dependent lines left out).
struct PacketPost {
    FidoAddress orig{2, 250, 10, 0};
    FidoAddress dest{2, 250, 20, 0};
    std::string areaTag;
    std::vector<std::string> lines;
    bool originFirst = true;
};

ErrorCode post(PktMsgBase& base, const PacketPost& p) {
    base.beginNewMessage();
    base.setToName("All");
    base.setFromName("Sysop");
    base.setSubject("Hello");
    base.setPacketRevision(1, 11);
    base.setPacketCapability(1);
    base.setPacketProductCode(0x00FE);
    if (!p.areaTag.empty())
        base.appendKludge(
            "\x01"
            "AREA:" +
            p.areaTag);
    if (p.originFirst) {
        base.setOrigAddress(p.orig);
        base.setDestAddress(p.dest);
    } else {
        base.setDestAddress(p.dest);
        base.setOrigAddress(p.orig);
    }
    base.appendKludge("\x01PID: Quillon v1.11");
    for (const std::string& l : p.lines) base.appendLine(l);
    base.setPrivate(false);
    base.setDate("07-04-94");
    base.setTime("09:05:30");
    base.setLocal(true);
    base.setEchoPending(!p.areaTag.empty());
    base.setSent(p.areaTag.empty());
    base.setCrash(true);
    base.setFileRequest(false);
    base.setFileAttach(false);
    base.setKillSent(false);
    base.setReceiptRequest(false);
    base.setMailType(p.areaTag.empty() ? MailType::net : MailType::echo);
    base.appendLine("---");
    base.appendLine(" * Origin: Test (" + formatAddress(p.orig) + ")");
    return base.writeMessage();
}

// Posts one packet into a fresh directory and returns its bytes and name.
std::string postPacket(const TempDir& dir, const PacketPost& p, std::string* name = nullptr) {
    PktMsgBase base;
    base.setBasePath(dir.path());
    EXPECT_EQ(post(base, p), ErrorCode::none);
    base.destroy();
    const std::vector<std::string> files = dir.list();
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return "";
    if (name) *name = files[0];
    return dir.readFile(files[0]);
}

TEST(PktMsgBaseTest, NetmailPacketMatchesTheTypeTwoPlusLayout) {
    TempDir dir;
    PacketPost p;
    p.orig = {2, 250, 10, 5};
    p.dest = {2, 251, 20, 3};
    p.lines = {"Hi there", ""};
    std::string name;
    const std::string got = postPacket(dir, p, &name);

    // Built by hand from the type 2+ layout.
    std::string want(92, '\0');
    putLe16(want, 0, 10);       // originating node
    putLe16(want, 2, 20);       // destination node
    putLe16(want, 4, 1994);     // year
    putLe16(want, 6, 6);        // month, January = 0: July
    putLe16(want, 8, 4);        // day
    putLe16(want, 10, 9);       // hour
    putLe16(want, 12, 5);       // minute; second and baud stay 0
    putLe16(want, 18, 2);       // packet type
    putLe16(want, 20, 0xFFFF);  // origin is a point: net in the auxiliary field
    putLe16(want, 22, 251);     // destination net
    want[24] = '\xFE';          // product code, low byte
    want[25] = 1;               // revision major
    putLe16(want, 34, 2);       // originating zone
    putLe16(want, 36, 2);       // destination zone
    putLe16(want, 38, 250);     // auxiliary net
    want[40] = 0x00;            // capability validation copy, byte-swapped
    want[41] = 0x01;
    want[42] = 0x00;            // product code, high byte
    want[43] = 11;              // revision minor
    putLe16(want, 44, 0x0001);  // capability word: type 2+
    putLe16(want, 46, 2);
    putLe16(want, 48, 2);
    putLe16(want, 50, 5);  // originating point
    putLe16(want, 52, 3);  // destination point
    putLe16(want, 58, 2);  // message type
    putLe16(want, 60, 10);
    putLe16(want, 62, 20);
    putLe16(want, 64, 250);
    putLe16(want, 66, 251);
    putLe16(want, 68, 0x0100 | 0x0008 | 0x0002);  // local, sent, crash
    want.replace(72, 20, std::string("04 Jul 94  09:05:30\0", 20));
    want += std::string("All\0Sysop\0Hello\0", 16);
    // No area line: the first control line is preceded by an empty line.
    want +=
        "\r\x01"
        "FMPT 5\r\x01TOPT 3\r\x01INTL 2:251/20 2:250/10\r";  // no points in INTL
    want += "\x01PID: Quillon v1.11\rHi there\r\r---\r * Origin: Test (2:250/10.5)\r";
    want += std::string("\0\0\0", 3);  // end of text, end of packet: nothing after it

    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(static_cast<int>(static_cast<std::uint8_t>(got[i])),
                  static_cast<int>(static_cast<std::uint8_t>(want[i])))
            << "offset " << i;
    }
    EXPECT_EQ(name.size(), 12u);
    EXPECT_EQ(name.substr(8), ".PKT");
}

TEST(PktMsgBaseTest, EchomailTextStartsWithThePlainAreaLine) {
    TempDir dir;
    PacketPost p;
    p.areaTag = "TEST.ECHO";
    p.lines = {"Text"};
    const std::string b = postPacket(dir, p);
    ASSERT_GT(b.size(), 108u);
    // Tossers look for AREA: without ^A at the start of the text; no empty line before INTL.
    EXPECT_EQ(b.substr(108, 39), "AREA:TEST.ECHO\r\x01INTL 2:250/20 2:250/10\r");
    EXPECT_EQ(le16(b, 20), 250);  // not a point: the real net
    EXPECT_EQ(le16(b, 50), 0);
    EXPECT_EQ(le16(b, 68), 0x0100 | 0x0002);  // local, crash; not sent
}

TEST(PktMsgBaseTest, ZoneFieldsHoldBothZonesInEitherSetterOrder) {
    for (const bool originFirst : {true, false}) {
        SCOPED_TRACE(originFirst ? "origin first" : "destination first");
        TempDir dir;
        PacketPost p;
        p.orig = {3, 250, 10, 0};
        p.dest = {4, 250, 20, 0};
        p.originFirst = originFirst;
        const std::string b = postPacket(dir, p);
        EXPECT_EQ(le16(b, 34), 3);
        EXPECT_EQ(le16(b, 46), 3);
        EXPECT_EQ(le16(b, 36), 4);
        EXPECT_EQ(le16(b, 48), 4);
        EXPECT_NE(b.find("\x01INTL 4:250/20 3:250/10\r"), std::string::npos);
    }
    TempDir dir;
    PacketPost p;
    p.orig = {0, 250, 10, 0};  // no origin zone: no zones, no INTL
    const std::string b = postPacket(dir, p);
    EXPECT_EQ(le16(b, 34) | le16(b, 36) | le16(b, 46) | le16(b, 48), 0);
    EXPECT_EQ(b.find("INTL"), std::string::npos);
}

TEST(PktMsgBaseTest, LongestHeaderTextsStartTheTextAt236) {
    TempDir dir;
    PktMsgBase base;
    base.setBasePath(dir.path());
    base.beginNewMessage();
    base.setToName(std::string(40, 'T'));
    base.setFromName(std::string(35, 'F'));
    base.setSubject(std::string(80, 'S'));
    base.setOrigAddress({2, 250, 10, 0});
    base.setDestAddress({2, 250, 20, 0});
    base.setDate("12-31-99");
    base.setTime("14:35:07");
    ASSERT_EQ(base.writeMessage(), ErrorCode::none);
    base.destroy();
    const std::string b = dir.readFile(dir.list().at(0));
    EXPECT_EQ(b.substr(92, 36), std::string(35, 'T') + '\0');
    EXPECT_EQ(b.substr(164, 72), std::string(71, 'S') + '\0');
    EXPECT_EQ(b.substr(236), std::string("\x01INTL 2:250/20 2:250/10\r\0\0\0", 27));
    EXPECT_EQ(b.substr(72, 20), std::string("31 Dec 99  14:35:07\0", 20));
    EXPECT_EQ(le16(b, 4), 1999);
    EXPECT_EQ(le16(b, 6), 11);  // December
    EXPECT_EQ(le16(b, 8), 31);
    EXPECT_EQ(le16(b, 10), 14);
    EXPECT_EQ(le16(b, 12), 35);
    EXPECT_EQ(le16(b, 14), 0);
}

TEST(PktMsgBaseTest, LongTextReachesThePacketWhole) {
    TempDir dir;
    PacketPost p;
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        p.lines.push_back("line " + std::to_string(i) + std::string(i % 60, 'y'));
        text += p.lines.back() + '\r';
    }
    const std::string b = postPacket(dir, p);
    EXPECT_NE(b.find("\x01PID: Quillon v1.11\r" + text + "---\r"), std::string::npos);
    EXPECT_EQ(b.substr(b.size() - 3), std::string("\0\0\0", 3));
}

TEST(PktMsgBaseTest, PacketsOfOneMomentGetDistinctNames) {
    TempDir dir;
    for (int i = 0; i < 5; ++i) {
        PktMsgBase base;
        base.setBasePath(dir.path());
        ASSERT_EQ(post(base, PacketPost{}), ErrorCode::none);
    }
    EXPECT_EQ(dir.list().size(), 5u);
}

// DDHHMMhh.PKT for the given local time.
std::string packetName(std::time_t t, int hundredths) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char name[16];
    std::snprintf(name, sizeof name, "%02d%02d%02d%02d.PKT", tm.tm_mday, tm.tm_hour, tm.tm_min,
                  hundredths);
    return name;
}

TEST(PktMsgBaseTest, TimeNamesTakenInAnyCaseGiveLaterEightCharacterNames) {
    // Every name of this minute and the next is taken, half of them spelled in lower case
    // (a link of the upper-case name would not be refused by those), so whatever the clock
    // shows the packet's time name is taken: it gets a name of 8 hex digits that sorts after
    // every time name and the names before it, and nothing is replaced.
    TempDir dir;
    const std::time_t now = std::time(nullptr);
    std::set<std::string> taken;  // in upper case
    for (const std::time_t t : {now, now + 60}) {
        for (int h = 0; h < 100; ++h) {
            const std::string name = packetName(t, h);
            taken.insert(name);
            dir.writeFile(h % 2 == 0 ? lowerStr(name) : name, "taken");
        }
    }
    std::string before;
    for (int i = 0; i < 20; ++i) {
        PktMsgBase base;
        base.setBasePath(dir.path());
        ASSERT_EQ(post(base, PacketPost{}), ErrorCode::none);
        const std::string leaf = base.getPacketName().substr(dir.path().size() + 1);
        ASSERT_EQ(leaf.size(), 12u) << leaf;
        EXPECT_EQ(leaf.find_first_not_of("0123456789ABCDEF"), 8u) << leaf;
        EXPECT_EQ(leaf.substr(8), ".PKT");
        EXPECT_EQ(taken.count(leaf), 0u) << leaf;
        EXPECT_GT(leaf, before);
        EXPECT_GT(leaf, *taken.rbegin());
        before = leaf;
    }
    for (const std::string& n : dir.list()) {
        if (taken.count(upperStr(n)) != 0) {
            ASSERT_EQ(dir.readFile(n), "taken") << n;
        }
    }
    EXPECT_EQ(dir.list().size(), taken.size() + 20);
}

TEST(PktMsgBaseTest, NoFreeNameAfterBoundedAttemptsLeavesNoFile) {
    testing::SyscallGuard guard;
    TempDir dir;
    int renames = 0;
    platform::syscalls().renameNoReplace = [&](const char*, const char*) {
        ++renames;
        errno = EEXIST;
        return -1;
    };
    PktMsgBase base;
    base.setBasePath(dir.path());
    EXPECT_EQ(post(base, PacketPost{}), pkt::noFreePacketName);
    EXPECT_EQ(renames, 100);
    base.destroy();
    EXPECT_TRUE(dir.list().empty());
}

TEST(PktMsgBaseTest, UnwritableDirectoryIsNotSavedAndLeavesNoFile) {
    TempDir dir;
    {
        PktMsgBase base;
        base.setBasePath(dir.file("missing"));
        const ErrorCode e = post(base, PacketPost{});
        EXPECT_TRUE(e == pkt::noTempName || e == pkt::createFailed) << toNumber(e);
    }
    {
        // Destroyed before writeMessage: an unfinished packet leaves nothing.
        PktMsgBase base;
        base.setBasePath(dir.path());
        base.beginNewMessage();
        base.setToName("All");
        for (int i = 0; i < 20000; ++i) base.appendLine("a line long enough to be written");
        ASSERT_EQ(dir.list().size(), 1u);
        EXPECT_TRUE(isWorkFileName(dir.list()[0])) << dir.list()[0];
        base.destroy();
    }
    EXPECT_TRUE(dir.list().empty());
}

}  // namespace
}  // namespace quillon
