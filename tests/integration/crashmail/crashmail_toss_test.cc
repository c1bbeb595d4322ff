// crashmail tosses packets written by the quillon binary and exports netmail it wrote into
// a *.MSG area; what crashmail stored is read back through the library (quillon::Area).
#include <quillon/area.h>
#include <quillon/fido_address.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/integration/crashmail/crashmail_site.h"
#include "tests/util/run_program.h"

namespace quillon {
namespace {

using testing::CrashmailSite;

// Runs the quillon binary and crashmail one after the other on the directories of a fresh
// CrashmailSite and judges the result by what is left there. A test first posts, as packets into
// in/ or as netmail into netmail/, then runs one toss or scan, and then looks at the directories,
// the log and the stored messages. postWithQuillon does the single posts, and readArea turns a
// *.MSG directory into StoredMessage values for comparison. The post has to finish before
// crashmail starts, and the tests skip when crashmail cannot run.
class CrashmailTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so no test body
        // has to check for crashmail itself.
        if (const std::string why = testing::crashmailMissing(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

// Posts the standard test message with quillon; extra are further options.
testing::ProgramRun postWithQuillon(const CrashmailSite& site, const std::string& areaId,
                                    const std::vector<std::string>& extra) {
    // A configuration of the test's own fixes the origin line, which the echomail test compares in
    // full.
    const std::string config = site.root().writeFile("quillon.cfg", "ORIGIN_LINE Test BBS\r\n");
    const std::string text =
        site.root().writeFile("msg.txt", "Hello world.\r\n\r\nSecond line.\r\n");
    // Underscores stand for spaces in these options: /FSysop_One is read back as "Sysop One".
    std::vector<std::string> args = {"/C" + config, "/A" + areaId, "/R" + text,
                                     "/FSysop_One", "/TJoe_User",  "/STest_subject"};
    // The caller's order is kept, which matters to the export test with its /YE followed by /YN.
    args.insert(args.end(), extra.begin(), extra.end());
    testing::ProgramRun run = testing::runProgram(testing::quillonBinary(), args);
    // ASSERT_* works only in functions returning void, so a failed post is recorded here and the
    // caller still goes on.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Message Saved to"), std::string::npos) << run.output;
    return run;
}

// The messages of a *.MSG area, as the library reads them.
std::vector<Message> readArea(const std::string& dir) {
    std::vector<Message> messages;
    auto area = Area::open(Format::fido, dir, Area::readOnly);
    EXPECT_TRUE(area) << area.error().message();
    if (!area) return messages;
    for (const Message& m : area->messages()) messages.push_back(m);
    EXPECT_FALSE(area->walkError().isFailure()) << area->walkError().message();
    return messages;
}

// Every line of the message: its control lines (with their 0x01), then its text's.
std::vector<std::string> allLines(const Message& m) {
    std::vector<std::string> lines;
    for (const std::string& control : m.controlLines) lines.push_back("\x01" + control);
    for (std::string_view line : m.lines()) lines.emplace_back(line);
    return lines;
}

bool hasLineStartingWith(const Message& m, const std::string& prefix) {
    for (const std::string& l : allLines(m)) {
        if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

TEST_F(CrashmailTest, EchomailPacketLandsInItsEchoArea) {
    CrashmailSite site;
    postWithQuillon(site, "P" + site.path("in"),
                    {"/O2:250/10", "/D2:250/20", std::string("/N") + testing::echoTag, "/YE"});
    const testing::ProgramRun toss = site.toss();
    ASSERT_EQ(toss.exitCode, 0) << toss.output;
    EXPECT_TRUE(site.list("in").empty()) << "the packet was not tossed";
    EXPECT_TRUE(site.list("bad").empty()) << site.log();
    EXPECT_TRUE(site.list("netmail").empty()) << site.log();

    const std::vector<Message> echo = readArea(site.path("echo"));
    ASSERT_EQ(echo.size(), 1u) << site.log();
    const Message& m = echo[0];
    const std::vector<std::string> lines = allLines(m);
    EXPECT_EQ(m.from, "Sysop One");
    EXPECT_EQ(m.to, "Joe User");
    EXPECT_EQ(m.subject, "Test subject");
    EXPECT_TRUE(hasLineStartingWith(m, "\x01MSGID: 2:250/10 "))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(hasLineStartingWith(m, "\x01PID: Quillon v1.11"));
    const std::vector<std::string> body = {"Hello world.", "", "Second line.", "---",
                                           " * Origin: Test BBS (2:250/10)"};
    const auto at = std::search(lines.begin(), lines.end(), body.begin(), body.end());
    EXPECT_NE(at, lines.end()) << ::testing::PrintToString(lines);
    // The area line is crashmail's to consume: it must not stay in the text.
    EXPECT_FALSE(hasLineStartingWith(m, "AREA:"));
}

TEST_F(CrashmailTest, NetmailPacketKeepsBothAddressesWithPoints) {
    CrashmailSite site;
    postWithQuillon(site, "P" + site.path("in"), {"/O1:100/10.5", "/D2:250/20.3"});
    const testing::ProgramRun toss = site.toss();
    ASSERT_EQ(toss.exitCode, 0) << toss.output;
    EXPECT_TRUE(site.list("in").empty());
    EXPECT_TRUE(site.list("bad").empty()) << site.log();
    // The packet header told crashmail the true origin, point included: net 0xFFFF at
    // offset 20 with the real net in the auxiliary field.
    EXPECT_NE(site.log().find("from 1:100/10.5"), std::string::npos) << site.log();

    const std::vector<Message> net = readArea(site.path("netmail"));
    ASSERT_EQ(net.size(), 1u) << site.log();
    EXPECT_EQ(formatAddress(net[0].orig), "1:100/10.5");
    EXPECT_EQ(formatAddress(net[0].dest), "2:250/20.3");
    EXPECT_EQ(net[0].from, "Sysop One");
    EXPECT_EQ(net[0].subject, "Test subject");
    EXPECT_TRUE(hasLineStartingWith(net[0], "Hello world."));
}

TEST_F(CrashmailTest, PacketsOfAWildcardPostAreAllTossed) {
    CrashmailSite site;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        site.root().writeFile(std::string("texts/") + name,
                              std::string("Text of ") + name + "\r\n");
    }
    const testing::ProgramRun post = testing::runProgram(
        testing::quillonBinary(),
        {"/AP" + site.path("in"), "/R" + site.path("texts") + "/*.txt", "/O2:250/10", "/D2:250/20",
         "/FSysop", "/TAll", "/SWildcard", std::string("/N") + testing::echoTag, "/YE"});
    ASSERT_EQ(post.exitCode, 0) << post.output;
    // Counted before the toss, which empties in/.
    ASSERT_EQ(site.list("in").size(), 3u) << post.output;
    ASSERT_EQ(site.toss().exitCode, 0);
    EXPECT_TRUE(site.list("bad").empty()) << site.log();
    EXPECT_EQ(readArea(site.path("echo")).size(), 3u) << site.log();
}

TEST_F(CrashmailTest, NetmailWrittenIntoAMsgAreaIsExported) {
    CrashmailSite site(true);
    // /YE then /YN: netmail whose Sent bit stays clear, which is what a scan exports.
    postWithQuillon(site, "F" + site.path("netmail"), {"/O2:250/20", "/D2:250/10.5", "/YE", "/YN"});
    ASSERT_EQ(site.list("netmail"), (std::vector<std::string>{"2.msg"}));
    const testing::ProgramRun scan = site.scan();
    ASSERT_EQ(scan.exitCode, 0) << scan.output;
    const std::string log = site.log();
    EXPECT_NE(log.find("Exporting message #2 from \"Sysop One\" to \"Joe User\" at 2:250/10.5"),
              std::string::npos)
        << log;
    EXPECT_EQ(site.list("out").size(), 1u) << log;  // the packet for 2:250/10

    // crashmail marks what it exported as sent.
    const std::vector<Message> net = readArea(site.path("netmail"));
    ASSERT_EQ(net.size(), 1u);
    EXPECT_EQ(net[0].number, 2);
    EXPECT_TRUE(net[0].attributes.has(Attribute::sent));
}

}  // namespace
}  // namespace quillon
