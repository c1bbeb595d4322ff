// Netmail leaves the system: crashmail's scan exports a /YN post of the quillon binary from a
// *.MSG netmail area and from a JAM netmail area to its destination, and leaves local mail
// alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/crashmail/crashmail_site.h"
#include "tests/util/le_bytes.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::ProgramRun;
using testing::TempDir;

// Each test posts one netmail with postNetmail, lets crashmail scan the area, and judges the
// result by the log or output and by what lies in the out directory. The two export tests end in
// expectExportedToThePoint, which reads the packet back through readExported; the local mail test
// looks for the absence of a packet instead. Every test builds its own site, so none sees
// another's messages or packets. The fixture itself only skips the tests when crashmail is
// missing.
class CrashmailNetmailExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = testing::crashmailMissing(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

// A scanning site of node 2:250/20 whose netmail area is JAM (<root>/netmail/net), routing
// everything to 2:250/10.
class JamNetmailSite final {
  public:
    JamNetmailSite() {
        // Only the netmail directory is made here, not the JAM base "net" inside it, so a scan has
        // to run before the first post.
        for (const char* d : {"in", "out", "tmp", "netmail", "bad"}) dir.makeDir(d);
        const std::string d = dir.path();
        std::ostringstream p;
        p << "SYSOP \"Test\"\nLOGFILE \"" << d << "/crashmail.log\"\nLOGLEVEL 6\n"
          << "DUPEFILE \"" << d << "/dupes\" 200\nDUPEMODE BAD\n"
          << "INBOUND \"" << d << "/in\"\nOUTBOUND \"" << d << "/out\"\n"
          << "TEMPDIR \"" << d << "/tmp\"\nCREATEPKTDIR \"" << d << "/tmp\"\n"
          << "PACKETDIR \"" << d << "/out\"\nSTATSFILE \"" << d << "/stats\"\n"
          << "AKA 2:250/20\nDOMAIN \"FidoNet\"\nNODE 2:250/10 \"\" \"\" AUTOADD\n"
          << "NETMAIL \"NETMAIL\" 2:250/20 JAM \"" << d << "/netmail/net\"\n"
          << "AREA \"BAD\" 2:250/20 MSG \"" << d << "/bad\"\n"
          << "ROUTE \"*:*/*.*\" \"2:250/10\" 2:250/20\n";
        dir.writeFile("crashmail.prefs", p.str());
    }
    // A base name without an extension: JAM keeps several files, such as .jhr and .jdt, under this
    // one name.
    std::string basePath() const { return dir.file("netmail/net"); }
    std::string file(const std::string& sub) const { return dir.file(sub); }
    std::vector<std::string> list(const std::string& sub) const { return dir.list(sub); }
    std::string log() const { return dir.readFile("crashmail.log"); }
    ProgramRun scan() const {
        return testing::runProgram(
            "qemu-aarch64",
            {testing::crashmailBinary, "SETTINGS", dir.file("crashmail.prefs"), "SCAN"}, dir.path(),
            {}, 120);
    }

  private:
    TempDir dir;
};

// The areaId is a type letter followed by a path, "F" for a *.MSG directory or "J" for a JAM base.
// Underscores in the names arrive as spaces, which is why the log is searched for "Sysop One". The
// addressee is point 5 of the node that the mail is routed to.
ProgramRun postNetmail(const std::string& areaId, const std::string& type) {
    return testing::runProgram(testing::quillonBinary(),
                               {"/A" + areaId, "/O2:250/20", "/D2:250/10.5", "/FSysop_One",
                                "/TJoe_User", "/SLeaving", type});
}

// The one packet crashmail wrote into out/ for 2:250/10: its first message's destination
// node and net (offsets 4 and 8 of the packed message after the 58-byte packet header) and
// whether its text holds the line.
struct Exported {
    // The zeros stay when no packet could be read, and then fail the comparisons with 250 and 10.
    std::uint16_t destNode = 0, destNet = 0;
    std::string bytes;
};
Exported readExported(const std::vector<std::string>& names, const std::string& outDir) {
    Exported e;
    if (names.size() != 1) return e;
    e.bytes = testing::readWholeFile(outDir + "/" + names[0]);
    // The destination net ends at byte 58 + 8 + 2 = 68, so anything shorter cannot be read at
    // these offsets.
    if (e.bytes.size() < 58 + 10) return e;
    e.destNode = testing::le16(e.bytes, 58 + 4);
    e.destNet = testing::le16(e.bytes, 58 + 8);
    return e;
}

void expectExportedToThePoint(const std::string& log, const std::vector<std::string>& out,
                              const std::string& outDir, const std::string& number) {
    // The number is the one crashmail gives the message in its area, and differs between the two
    // area types.
    EXPECT_NE(log.find("Exporting message #" + number +
                       " from \"Sysop One\" to \"Joe User\" at 2:250/10.5"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("1 message exported"), std::string::npos) << log;
    const Exported e = readExported(out, outDir);
    EXPECT_EQ(e.destNet, 250);
    EXPECT_EQ(e.destNode, 10);
    EXPECT_NE(e.bytes.find("Leaving"), std::string::npos);
    // The packed message's header has room for net and node only, so the 5 of 2:250/10.5 must
    // travel in this control line.
    EXPECT_NE(e.bytes.find("\x01TOPT 5\r"), std::string::npos);
}

TEST_F(CrashmailNetmailExportTest, NetmailPostedIntoAMsgAreaIsExported) {
    testing::CrashmailSite site(true);
    const ProgramRun run = postNetmail("F" + site.path("netmail"), "/YN");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const ProgramRun scan = site.scan();
    ASSERT_EQ(scan.exitCode, 0) << scan.output;
    // Number 2, because 1.msg is crashmail's high-water mark in a *.MSG area; the JAM area below
    // starts at 1.
    expectExportedToThePoint(site.log(), site.list("out"), site.path("out"), "2");
}

TEST_F(CrashmailNetmailExportTest, NetmailPostedIntoAJamAreaIsExported) {
    JamNetmailSite site;
    // Nothing is posted yet, so this scan has no mail to export and the single packet expected
    // later comes from the second scan.
    const ProgramRun created = site.scan();  // crashmail creates the JAM base
    ASSERT_EQ(created.exitCode, 0) << created.output;
    const ProgramRun run = postNetmail("J" + site.basePath(), "/YN");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const ProgramRun scan = site.scan();
    ASSERT_EQ(scan.exitCode, 0) << scan.output;
    expectExportedToThePoint(site.log(), site.list("out"), site.file("out"), "1");
}

TEST_F(CrashmailNetmailExportTest, LocalMailStaysWhereItIs) {
    testing::CrashmailSite site(true);
    // Same sender and remote addressee as in the first test: only /YL in place of /YN keeps the
    // message from being exported.
    const ProgramRun run = postNetmail("F" + site.path("netmail"), "/YL");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const ProgramRun scan = site.scan();
    ASSERT_EQ(scan.exitCode, 0) << scan.output;
    EXPECT_NE(scan.output.find("No messages exported"), std::string::npos) << scan.output;
    EXPECT_TRUE(site.list("out").empty());
}

}  // namespace
}  // namespace quillon
