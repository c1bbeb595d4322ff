// crashmail against the packet names and INTL lines: a wildcard run of 1 000 texts gives
// 1 000 packets that crashmail tosses, with a month it can name; point-to-point netmail with
// an INTL line of zone:net/node only is routed to the point from a packet and from a *.MSG
// area.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "formats/fido/fido_msg_base.h"
#include "formats/pkt/packet_reader.h"
#include "tests/integration/crashmail/crashmail_site.h"
#include "tests/util/run_program.h"

namespace quillon {
namespace {

using testing::CrashmailSite;

// Checks quillon's packet names, packet dates and point addresses by having crashmail work on
// them. The first test posts a thousand texts in one run, looks at the names in in/, tosses them
// and compares the message count and the month in the log. The other two send netmail between
// points: one goes through a packet and a toss and is read back with FidoMsgBase, the other
// through a *.MSG area and a scan and is read from the exported packet with PacketReader. Each
// test has its own site, so counts start from empty directories.
class CrashmailNamesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = testing::crashmailMissing(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

int countMessages(const std::string& dir) {
    // The base is opened anew for the call, so the count is that of the area as the toss left it.
    FidoMsgBase base;
    base.setBasePath(dir);
    return base.getActiveCount();
}

TEST_F(CrashmailNamesTest, AThousandTextsGiveAThousandPacketsAllTossed) {
    constexpr int texts = 1000;
    CrashmailSite site;
    for (int i = 0; i < texts; ++i) {
        site.root().writeFile("texts/" + std::to_string(i) + ".txt",
                              "Text number " + std::to_string(i) + "\r\n");
    }
    const testing::ProgramRun post = testing::runProgram(
        testing::quillonBinary(),
        {"/AP" + site.path("in"), "/R" + site.path("texts") + "/*.txt", "/O2:250/10", "/D2:250/20",
         "/FSysop", "/TAll", "/SMany", std::string("/N") + testing::echoTag, "/YE"},
        "", {{"QUILLON_UNSAFE_NO_SYNC", "1"}}, 600);
    // The output is cut to keep a failure readable; substr from 0 is fine for shorter text too.
    ASSERT_EQ(post.exitCode, 0) << post.output.substr(0, 2000);
    // Listed before the toss, which removes the packets from in/.
    const std::vector<std::string> packets = site.list("in");
    ASSERT_EQ(packets.size(), static_cast<std::size_t>(texts));
    for (const std::string& name : packets) {
        // Eight characters and ".PKT" make 12. This check must come first, as substr(8) throws on
        // a name shorter than eight characters.
        ASSERT_EQ(name.size(), 12u) << name;
        ASSERT_EQ(name.substr(8), ".PKT") << name;
    }
    const testing::ProgramRun toss = site.toss();
    ASSERT_EQ(toss.exitCode, 0) << toss.output;
    EXPECT_TRUE(site.list("in").empty()) << "packets left untossed";
    EXPECT_TRUE(site.list("bad").empty()) << site.log().substr(0, 4000);
    EXPECT_EQ(countMessages(site.path("echo")), texts);
    // The header's month counts from 0: crashmail names the packet's month as it is (a
    // month counted from 1 shows as the next one, or "???" in December).
    const std::string log = site.log();
    const std::size_t tossing = log.find(".PKT (");  // "Tossing <name>.PKT (size) from ..."
    ASSERT_NE(tossing, std::string::npos) << log.substr(0, 4000);
    // The piece runs from ".PKT (" to the end of that log line, leaving the packet's name out of
    // the search. If no newline follows, the count becomes very large and substr stops at the end
    // of the log.
    const std::string line = log.substr(tossing, log.find('\n', tossing) - tossing);
    // Indexed by tm_mon, which runs from 0 for January to 11 for December.
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The dashes on both sides tie the match to the month within a date, not to the same letters
    // elsewhere in the line.
    EXPECT_NE(line.find(std::string("-") + months[local.tm_mon] + "-"), std::string::npos) << line;
}

TEST_F(CrashmailNamesTest, PointToPointNetmailFromAPacketReachesThePoint) {
    CrashmailSite site;
    const std::string text = site.root().writeFile("msg.txt", "To the point.\r\n");
    const testing::ProgramRun post = testing::runProgram(
        testing::quillonBinary(), {"/AP" + site.path("in"), "/R" + text, "/O2:250/10.7",
                                   "/D2:250/20.3", "/FSysop", "/TPoint", "/SP2P"});
    ASSERT_EQ(post.exitCode, 0) << post.output;
    ASSERT_EQ(site.toss().exitCode, 0);
    EXPECT_TRUE(site.list("bad").empty()) << site.log();
    FidoMsgBase base;
    base.setBasePath(site.path("netmail"));
    base.seekFirst(1);
    // Fatal on purpose, since the header and addresses below can only be read from a message that
    // was found.
    ASSERT_TRUE(base.seekFound()) << site.log();
    base.readHeader();
    FidoAddress orig, dest;
    base.getOrigAddress(orig);
    base.getDestAddress(dest);
    EXPECT_EQ(formatAddress(orig), "2:250/10.7");
    EXPECT_EQ(formatAddress(dest), "2:250/20.3");
}

TEST_F(CrashmailNamesTest, PointToPointNetmailFromAMsgAreaIsRoutedToThePoint) {
    CrashmailSite site(true);
    const std::string text = site.root().writeFile("msg.txt", "To the point.\r\n");
    // The message goes straight into the netmail area, so the scan, not quillon, writes the packet
    // that is read below.
    const testing::ProgramRun post = testing::runProgram(
        testing::quillonBinary(), {"/AF" + site.path("netmail"), "/R" + text, "/O2:250/20.1",
                                   "/D2:250/10.5", "/FSysop", "/TPoint", "/SP2P", "/YN"});
    ASSERT_EQ(post.exitCode, 0) << post.output;
    ASSERT_EQ(site.scan().exitCode, 0);
    const std::string log = site.log();
    EXPECT_NE(log.find("Exporting message #2 from \"Sysop\" to \"Point\" at 2:250/10.5"),
              std::string::npos)
        << log;
    const std::vector<std::string> out = site.list("out");
    // Must hold before out[0] is used, and it also shows that the one message gave one packet.
    ASSERT_EQ(out.size(), 1u) << log;
    // The exported packet carries the points through FMPT and TOPT.
    pkt::PacketReader reader;
    ASSERT_EQ(reader.open(site.path("out") + "/" + out[0]), ErrorCode::none);
    pkt::PackedMessage m;
    // Fills m with the first message of the packet; the checks below would otherwise look at a
    // default one.
    ASSERT_TRUE(reader.next(m));
    EXPECT_EQ(m.dest.point, 5);
    EXPECT_EQ(m.orig.point, 1);
    EXPECT_EQ(m.dest.zone, 2) << ::testing::PrintToString(m.text);
}

}  // namespace
}  // namespace quillon
