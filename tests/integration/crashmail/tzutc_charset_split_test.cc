// What crashmail sees of the options beyond the DOS design: quillon posts a long UTF-8 text
// as echomail packets with /Z /XUTF-8:CP437 /W1; crashmail, with its dupe check on, tosses
// every part as a message of its own with its own MSGID, the TZUTC line right after the PID
// and the CHRS line, and the text converted to code page 437.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/driver/msg_area_reader.h"
#include "tests/integration/crashmail/crashmail_site.h"
#include "tests/util/run_program.h"

namespace quillon {
namespace {

using testing::CrashmailSite;
using ::testing::ElementsAreArray;
using testing::ProgramRun;

TEST(CrashmailOptionsTest, SplitPartsWithTzutcAndChrsAreTossedAsMessagesOfTheirOwn) {
    if (const std::string why = testing::crashmailMissing(); !why.empty()) GTEST_SKIP() << why;
    CrashmailSite site;
    // 60 lines of about 50 bytes once converted: three parts of at most 1 KB. "Grüße" in UTF-8.
    std::vector<std::string> lines, converted;
    std::string text;
    for (int i = 0; i < 60; ++i) {
        lines.push_back("Line " + std::to_string(i) +
                        " Gr\xC3\xBC\xC3\x9F"
                        "e " +
                        std::string(36, 'a' + i % 26));
        converted.push_back("Line " + std::to_string(i) +
                            " Gr\x81\xE1"
                            "e " +
                            std::string(36, 'a' + i % 26));
        text += lines.back() + "\n";
    }
    const std::string textFile = site.root().writeFile("long.txt", text);
    const ProgramRun post = testing::runProgram(
        testing::quillonBinary(),
        {"/AP" + site.path("in"), "/R" + textFile, "/O2:250/10", "/D2:250/20", "/FSysop", "/TAll",
         "/SLong_news", std::string("/N") + testing::echoTag, "/YE", "/Z", "/XUTF-8:CP437", "/W1"},
        "", {{"TZ", "XYZ-05:30"}});
    ASSERT_EQ(post.exitCode, 0) << post.output;
    ASSERT_EQ(site.list("in").size(), 3u) << post.output;

    const ProgramRun toss = site.toss();
    ASSERT_EQ(toss.exitCode, 0) << toss.output;
    EXPECT_TRUE(site.list("in").empty());
    EXPECT_TRUE(site.list("bad").empty()) << site.log();

    std::vector<testing::MsgFile> tossed = testing::readMsgArea(site.path("echo"));
    std::erase_if(tossed, [](const testing::MsgFile& m) { return m.name == "1.msg"; });
    ASSERT_EQ(tossed.size(), 3u) << site.log();
    std::set<std::string> subjects, msgIds;
    std::vector<std::string> joined;
    for (const testing::MsgFile& m : tossed) {
        subjects.insert(m.subject);
        // crashmail puts its INTL line first; ours follow in their order.
        const std::vector<std::string> control = testing::controlLines(m);
        const auto msgId = std::find_if(control.begin(), control.end(), [](const std::string& l) {
            return l.starts_with("\x01MSGID: 2:250/10 ");
        });
        ASSERT_LE(msgId + 4, control.end()) << ::testing::PrintToString(m.lines);
        msgIds.insert(*msgId);
        EXPECT_EQ(msgId[1], "\x01PID: Quillon v1.11");
        EXPECT_EQ(msgId[2], "\x01TZUTC: 0530");
        EXPECT_EQ(msgId[3],
                  "\x01"
                  "CHRS: IBMPC 2");
        for (const std::string& line : m.lines) {
            if (line.starts_with("Line ")) joined.push_back(line);
        }
    }
    EXPECT_EQ(subjects,
              (std::set<std::string>{"Long news [1/3]", "Long news [2/3]", "Long news [3/3]"}));
    EXPECT_EQ(msgIds.size(), 3u);
    // crashmail tosses in the packets' order; the parts together are the converted text.
    std::sort(joined.begin(), joined.end());
    std::sort(converted.begin(), converted.end());
    EXPECT_THAT(joined, ElementsAreArray(converted));
}

}  // namespace
}  // namespace quillon
