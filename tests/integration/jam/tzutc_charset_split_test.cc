// What jamnntpd sees of the options beyond the DOS design in a JAM base: quillon posts a long
// UTF-8 text with /Z /XUTF-8 /W1; every part is an article of its own with its own MSGID,
// the TZUTC value read from the header subfield JAM defines for it (2004), and the CHRS line.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/integration/jam/jam_peers.h"

namespace quillon {
namespace {

using namespace quillon::testing;

TEST(JamNntpdOptionsTest, SplitPartsShowTzutcAndChrs) {
    if (const std::string why = jamnntpdMissing(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = enterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    dir.makeDir("area");
    const std::string base = dir.file("area/news");
    createJamBase(base);
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < 40; ++i) {
        lines.push_back("Line " + std::to_string(i) + " caf\xC3\xA9 " +
                        std::string(40, 'a' + i % 26));
        text += lines.back() + "\n";
    }
    const ProgramRun run =
        runProgram(quillonBinary(),
                   {"/AJ" + base, "/R" + dir.writeFile("long.txt", text), "/FJohn_Doe", "/TAll",
                    "/SLong_news", "/O2:9999/9999", "/YE", "/Z", "/XUTF-8", "/W1"},
                   "", {{"TZ", "ABC+03:30"}}, 120);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    JamNntpd server(base);
    NntpClient nntp(server.port());
    ASSERT_TRUE(nntp.isConnected()) << nntp.greeting << server.log();
    ASSERT_TRUE(nntp.login()) << server.log();
    ASSERT_TRUE(nntp.command(std::string("GROUP ") + groupTag).starts_with("211 3 1 3"));
    std::set<std::string> msgIds;
    std::vector<std::string> body;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("article " + std::to_string(n));
        Article a = fetchArticle(nntp, n);
        EXPECT_EQ(a.headers["Subject"], "Long news [" + std::to_string(n) + "/3]");
        // jamnntpd names subfield 2004 by the JAM name TZUTCINFO and dates the article by it.
        EXPECT_EQ(a.headers["X-JAM-TZUTCINFO"], "-0330") << ::testing::PrintToString(a.headers);
        EXPECT_TRUE(a.headers["Date"].ends_with(" -0330")) << a.headers["Date"];
        EXPECT_EQ(a.headers["X-JAM-FTSKLUDGE"], "CHRS: UTF-8 4");
        EXPECT_EQ(a.headers["X-JAM-PID"], "Quillon v1.11");
        msgIds.insert(a.headers["X-JAM-MSGID"]);
        body.insert(body.end(), a.body.begin(), a.body.end());
    }
    EXPECT_EQ(msgIds.size(), 3u);
    EXPECT_EQ(body, lines);
}

}  // namespace
}  // namespace quillon
