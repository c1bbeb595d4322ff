// quillon-base against the JAM peers: a base that `quillon-base create` made is taken by
// crashmail's toss and by jamnntpd's posts without any further step, and `quillon-base
// check` finds nothing wrong with what the peers wrote into it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/jam/jam_peers.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

// Runs quillon-base with a 60 second limit; both tests use it to take one JAM base through the
// same course. The tool creates the base, a peer program writes into it, and the tool then checks
// it and reads the messages back. Nothing but the peer adds messages, so what check, list, info
// and show report is the peer's work as quillon-base understands it. Each test skips itself with
// the reason when its peer cannot be run.
ProgramRun baseTool(const std::vector<std::string>& args) {
    return runProgram(quillonBaseBinary(), args, "", {}, 60);
}

TEST(QuillonBasePeersTest, CrashmailTossesIntoACreatedBaseThatThenChecksClean) {
    if (const std::string why = crashmailMissing(); !why.empty()) GTEST_SKIP() << why;
    CrashmailJamSite site;
    const std::string area = "J" + site.basePath();
    const ProgramRun created = baseTool({"create", area});
    ASSERT_EQ(created.exitCode, 0) << created.output;

    // Two echomail packets from the site's uplink 2:9999/1, tossed by crashmail.
    TempDir texts;
    texts.writeFile("m.txt", "Tossed into a created base.\r\n");
    // The switch carries underscores where the stored subject has spaces: /STossed_one is looked
    // for below as "Subject: Tossed one". Both posts go to the site's inbound directory as
    // packets, so they can reach the base only through the toss.
    for (const char* subject : {"/STossed_one", "/STossed_two"}) {
        const ProgramRun posted = runProgram(
            quillonBinary(), {"/AP" + site.file("in"), "/R" + texts.file("m.txt"), "/O2:9999/1",
                              "/D2:9999/9999", "/YE", "/NTEST.ECHO", subject});
        ASSERT_EQ(posted.exitCode, 0) << posted.output;
    }
    // The peer runs under qemu's emulation and gets 120 seconds, twice the limit of baseTool.
    const ProgramRun tossed = runProgram(
        "qemu-aarch64",
        {crashmailBinary, "SETTINGS", site.file("crashmail.prefs"), "TOSS", "NOSECURITY"},
        site.file(""), {}, 120);
    ASSERT_EQ(tossed.exitCode, 0) << tossed.output;

    const ProgramRun listed = baseTool({"list", area, "--long"});
    EXPECT_THAT(listed.output,
                AllOf(HasSubstr("Subject: Tossed one\n"), HasSubstr("Subject: Tossed two\n")))
        << site.log();
    const ProgramRun checked = baseTool({"check", area});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_THAT(checked.output, HasSubstr("no faults found"));
    // The comma is part of the pattern, so a count such as 20 or 21 would not pass for 2.
    const ProgramRun info = baseTool({"info", area, "--json"});
    EXPECT_THAT(info.output, HasSubstr("\"messages\":2,"));
}

TEST(QuillonBasePeersTest, JamnntpdPostsIntoACreatedBaseThatThenChecksClean) {
    if (const std::string why = jamnntpdMissing(); !why.empty()) GTEST_SKIP() << why;
    // This has to come before the server starts and the client connects, as both use the network
    // entered here.
    if (const std::string why = enterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const std::string base = dir.file("news");
    const ProgramRun created = baseTool({"create", "J" + base});
    ASSERT_EQ(created.exitCode, 0) << created.output;
    {
        // The inner scope ends the client and then the server before the base is checked below.
        JamNntpd server(base);
        NntpClient nntp(server.port());
        ASSERT_TRUE(nntp.isConnected()) << nntp.greeting << server.log();
        ASSERT_TRUE(nntp.login()) << server.log();
        // The empty string is the blank line that ends the article's headers; what follows is the
        // body. Reply code 240 is NNTP's acceptance of a posted article.
        EXPECT_TRUE(nntp.post({"From: Jane Poster <jane@example.org>",
                               std::string("Newsgroups: ") + groupTag, "Subject: Over NNTP", "",
                               "Posted into a created base."})
                        .starts_with("240"))
            << server.log();
    }
    const ProgramRun checked = baseTool({"check", "J" + base});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    const ProgramRun shown = baseTool({"show", "J" + base, "1"});
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    // The line break right after the name shows that the mail address is not part of the From
    // line, and the body is expected indented by two spaces.
    EXPECT_THAT(shown.output,
                AllOf(HasSubstr("From: Jane Poster\n"), HasSubstr("Subject: Over NNTP\n"),
                      HasSubstr("  Posted into a created base.\n")));
}

}  // namespace
}  // namespace quillon::testing
