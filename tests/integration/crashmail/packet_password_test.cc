// crashmail in secure mode, with a password for the link from 2:250/10: it tosses a packet
// whose header carries that password (PACKET_PASSWORD) and refuses one with another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/crashmail/crashmail_site.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A tossing configuration with the link's password and security on (TOSS without
// NOSECURITY): only known nodes, with the right password, into areas they are linked to.
std::string securePrefs(const std::string& d) {
    return "SYSOP \"Test\"\nLOGFILE \"" + d + "/crashmail.log\"\nLOGLEVEL 6\n" + "DUPEFILE \"" + d +
           "/dupes\" 200\nDUPEMODE BAD\n" + "INBOUND \"" + d + "/in\"\nOUTBOUND \"" + d +
           "/out\"\n" + "TEMPDIR \"" + d + "/tmp\"\nCREATEPKTDIR \"" + d + "/tmp\"\n" +
           "PACKETDIR \"" + d + "/out\"\nSTATSFILE \"" + d + "/stats\"\n" +
           "NOROUTE\nIMPORTSEENBY\nAKA 2:250/20\nDOMAIN \"FidoNet\"\n" +
           "NODE 2:250/10 \"\" \"LINKPW\"\n" + "NETMAIL \"NETMAIL\" 2:250/20 MSG \"" + d +
           "/netmail\"\n" + "AREA \"BAD\" 2:250/20 MSG \"" + d + "/bad\"\n" + "AREA \"" + echoTag +
           "\" 2:250/20 MSG \"" + d + "/echo\"\nEXPORT 2:250/10\n";
}

TEST(CrashmailPacketPasswordTest, RightPasswordIsTossedAndWrongOneRefused) {
    if (const std::string missing = crashmailMissing(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir site;
    for (const char* d : {"in", "out", "tmp", "netmail", "bad", "echo"}) site.makeDir(d);
    site.writeFile("crashmail.prefs", securePrefs(site.path()));
    site.writeFile("t.txt", "Hello over a secured link\n");
    site.writeFile("right.cfg", "PACKET_PASSWORD LINKPW\r\n");
    site.writeFile("wrong.cfg", "PACKET_PASSWORD NOTIT\r\n");
    const auto postAndToss = [&](const std::string& config, const std::string& subject) {
        const ProgramRun posted =
            runProgram(quillonBinary(),
                       {"/C" + config, "/AP" + site.file("in"), "/Rt.txt", "/O2:250/10",
                        "/D2:250/20", "/YE", std::string("/N") + echoTag, "/S" + subject},
                       site.path());
        EXPECT_EQ(posted.exitCode, 0) << posted.output;
        return runProgram("qemu-aarch64",
                          {crashmailBinary, "SETTINGS", site.file("crashmail.prefs"), "TOSS"},
                          site.path(), {}, 120);
    };

    const ProgramRun right = postAndToss("right.cfg", "Right");
    EXPECT_EQ(right.exitCode, 0) << right.output;
    EXPECT_THAT(site.list("in"), IsEmpty());
    ASSERT_EQ(site.list("echo").size(), 1u) << site.readFile("crashmail.log");
    EXPECT_THAT(site.readFile("echo/" + site.list("echo").front()), HasSubstr("Right"));

    (void)postAndToss("wrong.cfg", "Wrong");
    EXPECT_THAT(site.readFile("crashmail.log"), HasSubstr("Wrong password"));
    EXPECT_EQ(site.list("echo").size(), 1u);  // nothing more was tossed
    const std::vector<std::string> refused = site.list("in");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_THAT(refused.front(), HasSubstr(".bad"));  // crashmail keeps it, renamed
    EXPECT_THAT(site.list("bad"), IsEmpty());
}

}  // namespace
}  // namespace quillon::testing
