// crashmail tosses the packets of one second in name order: the packets of a run must have
// names that sort in the order they were written. A wildcard run of 150 texts, one of them
// split into 7 parts, lands in the echo area in the order quillon posted them, run after run
// (the later runs of the same minute meet the names the earlier ones took), and two runs at
// once keep each its own order.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/driver/msg_area_reader.h"
#include "tests/integration/crashmail/crashmail_site.h"
#include "tests/util/run_program.h"

namespace quillon {
namespace {

using testing::CrashmailSite;

constexpr int smallTexts = 149;  // and the long one: 150 texts
constexpr int parts = 7;

// The texts in the order quillon posted them, from its "Posting:" lines: the file's stem for
// a text of one part, "long [n/7]" for a part.
std::vector<std::string> postingOrder(const std::string& output) {
    std::vector<std::string> order;
    for (const std::string& line : testing::splitLines(output)) {
        const std::size_t at = line.find("Posting: ");
        if (at == std::string::npos) continue;
        const std::size_t dot = line.find(".txt", at);
        const std::size_t slash = line.rfind('/', dot);
        std::string stem = line.substr(slash + 1, dot - slash - 1);
        const std::size_t part = line.find(" [", dot);
        if (part != std::string::npos) stem += line.substr(part);
        order.push_back(stem);
    }
    return order;
}

// The same for a tossed message: the stem from the first text line, the part from the
// subject.
std::string textOf(const testing::MsgFile& m) {
    if (m.subject.starts_with("Order [")) return "long" + m.subject.substr(5);
    const std::vector<std::string> body = testing::bodyLines(m);
    return body.empty() ? std::string("(empty)") : body.front();
}

TEST(CrashmailPacketOrderTest, TextsAndSplitPartsOfEachRunAreTossedInTheirOrder) {
    if (const std::string why = testing::crashmailMissing(); !why.empty()) GTEST_SKIP() << why;
    CrashmailSite site;
    // Lines of 60 bytes: a 1 KB part holds 17 of them, 112 lines make 7 parts.
    std::string longText;
    for (int i = 0; i < 112; ++i) {
        std::string line = "Long line " + std::to_string(i) + " ";
        longText += line + std::string(58 - line.size(), 'x') + "\r\n";
    }
    std::vector<std::string> expected;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string texts = "texts" + std::to_string(run);
        for (int i = 0; i < smallTexts; ++i) {
            const std::string stem = "t" + std::to_string(run) + "_" + std::to_string(i);
            site.root().writeFile(texts + "/" + stem + ".txt", stem + "\r\n");
        }
        site.root().writeFile(texts + "/long.txt", longText);
        const testing::ProgramRun post = testing::runProgram(
            testing::quillonBinary(),
            {"/AP" + site.path("in"), "/R" + site.path(texts) + "/*.txt", "/O2:250/10",
             "/D2:250/20", "/FSysop", "/TAll", "/SOrder", std::string("/N") + testing::echoTag,
             "/YE", "/W1"});
        ASSERT_EQ(post.exitCode, 0) << post.output.substr(0, 2000);
        const std::vector<std::string> order = postingOrder(post.output);
        ASSERT_EQ(order.size(), std::size_t{smallTexts + parts}) << post.output.substr(0, 2000);
        ASSERT_EQ(site.list("in").size(), order.size());
        for (const std::string& name : site.list("in")) {
            ASSERT_EQ(name.size(), 12u) << name;
            ASSERT_EQ(name.substr(8), ".PKT") << name;
        }
        expected.insert(expected.end(), order.begin(), order.end());

        const testing::ProgramRun toss = site.toss();
        ASSERT_EQ(toss.exitCode, 0) << toss.output;
        ASSERT_TRUE(site.list("in").empty()) << site.log().substr(0, 4000);
        ASSERT_TRUE(site.list("bad").empty()) << site.log().substr(0, 4000);
        std::vector<std::string> tossed;
        for (const testing::MsgFile& m : testing::readMsgArea(site.path("echo"))) {
            if (m.name != "1.msg") tossed.push_back(textOf(m));
        }
        ASSERT_EQ(tossed, expected);
    }
}

// Two runs at once into one directory: neither replaces a packet of the other, and each
// run's texts are tossed in its own order (the runs' packets may interleave).
TEST(CrashmailPacketOrderTest, TwoRunsAtOnceKeepEachRunsOrder) {
    if (const std::string why = testing::crashmailMissing(); !why.empty()) GTEST_SKIP() << why;
    CrashmailSite site;
    constexpr int texts = 150;
    std::vector<testing::ProgramRun> posts(2);
    {
        std::vector<std::thread> runs;
        for (int run = 0; run < 2; ++run) {
            const std::string dir = "texts" + std::to_string(run);
            for (int i = 0; i < texts; ++i) {
                const std::string stem = "r" + std::to_string(run) + "_" + std::to_string(i);
                site.root().writeFile(dir + "/" + stem + ".txt", stem + "\r\n");
            }
            runs.emplace_back([&, run, dir] {
                posts[run] = testing::runProgram(
                    testing::quillonBinary(),
                    {"/AP" + site.path("in"), "/R" + site.path(dir) + "/*.txt", "/O2:250/10",
                     "/D2:250/20", "/FSysop", "/TAll", "/SOrder",
                     std::string("/N") + testing::echoTag, "/YE"});
            });
        }
        for (std::thread& t : runs) t.join();
    }
    ASSERT_EQ(posts[0].exitCode, 0) << posts[0].output.substr(0, 2000);
    ASSERT_EQ(posts[1].exitCode, 0) << posts[1].output.substr(0, 2000);
    ASSERT_EQ(site.list("in").size(), std::size_t{2 * texts});
    const testing::ProgramRun toss = site.toss();
    ASSERT_EQ(toss.exitCode, 0) << toss.output;
    ASSERT_TRUE(site.list("in").empty()) << site.log().substr(0, 4000);
    std::vector<std::string> tossed[2];
    for (const testing::MsgFile& m : testing::readMsgArea(site.path("echo"))) {
        if (m.name == "1.msg") continue;
        const std::string text = textOf(m);
        tossed[text.starts_with("r1_") ? 1 : 0].push_back(text);
    }
    EXPECT_EQ(tossed[0], postingOrder(posts[0].output));
    EXPECT_EQ(tossed[1], postingOrder(posts[1].output));
}

}  // namespace
}  // namespace quillon
