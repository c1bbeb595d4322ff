// crashmail makes a new JAM area, build/quillon posts echomail into it, and crashmail's
// scan exports every message into a packet with its kludges and marks them sent.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/formats/jam/jam_fixture.h"
#include "tests/integration/jam/jam_peers.h"

namespace quillon {
namespace {

using namespace quillon::testing;

bool contains(const std::vector<std::string_view>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(CrashmailJamTest, ScanExportsTheEchomailQuillonPostedIntoItsArea) {
    if (const std::string why = crashmailMissing(); !why.empty()) GTEST_SKIP() << why;
    CrashmailJamSite site;
    // The first scan finds no base and creates it.
    const ProgramRun created = site.scan();
    ASSERT_EQ(created.exitCode, 0) << created.output;
    ASSERT_EQ(site.list("echo"),
              (std::vector<std::string>{"test.jdt", "test.jdx", "test.jhr", "test.jlr"}))
        << site.log();

    const std::vector<std::vector<std::string>> texts = {
        {"First echo message.", "", "With an empty line above."},
        {"Second echo message."},
        {"Third, with a control line in its text:",
         "\x01"
         "CHRS: CP437 2",
         "end."},
    };
    TempDir textDir;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string text;
        for (const std::string& line : texts[i]) text += line + "\r\n";
        textDir.writeFile("m" + std::to_string(i) + ".txt", text);
    }
    const ProgramRun run =
        postWithQuillon("J" + site.basePath(), textDir.file("m*.txt"), "Echo_test");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const ProgramRun scanned = site.scan();
    ASSERT_EQ(scanned.exitCode, 0) << scanned.output;
    EXPECT_NE(site.log().find("3 messages exported"), std::string::npos) << site.log();
    std::vector<Message> exported;
    for (const std::string& name : site.list("out")) {
        if (!name.ends_with(".pkt")) continue;
        for (Message& m : readPacket(readWholeFile(site.file("out/" + name)))) {
            exported.push_back(std::move(m));
        }
    }
    ASSERT_EQ(exported.size(), texts.size()) << site.log();

    auto jam = openJam(site.basePath());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i + 1));
        const Message& m = exported[i];
        const std::vector<std::string_view> lines = m.lines();
        EXPECT_EQ(m.from, "John Doe");
        EXPECT_EQ(m.to, "All");
        EXPECT_EQ(m.subject, "Echo test");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "AREA:TEST.ECHO");
        // Our own reader and the packet agree on the control lines.
        jam->setPosition(static_cast<std::int32_t>(i + 1));
        jam->readHeader();
        EXPECT_TRUE(jam->isSent());  // crashmail marked it exported
        const std::vector<std::string> stored = readLines(*jam);
        ASSERT_GE(stored.size(), 2u);
        EXPECT_TRUE(std::regex_match(stored[0], std::regex("\x01MSGID: 2:9999/9999 [0-9a-f]{8}")));
        EXPECT_TRUE(contains(lines, stored[0]));
        EXPECT_TRUE(contains(lines, "\x01PID: Quillon v1.11"));
        for (const std::string& line : texts[i]) EXPECT_TRUE(contains(lines, line)) << line;
        EXPECT_TRUE(contains(lines, "SEEN-BY: 9999/1 9999"));
        EXPECT_TRUE(contains(lines, "\x01PATH: 9999/9999"));
    }
    (void)expectConsistentBase(site.basePath());

    // Nothing is exported twice, and the base still takes messages.
    const ProgramRun again = site.scan();
    EXPECT_NE(again.output.find("No messages exported"), std::string::npos) << again.output;
    EXPECT_EQ(post(*jam, TestMessage{}), ErrorCode::none);
}

// A base made by createBase (quillon-base create) is one crashmail scans without a step of
// its own; after the scan it still checks clean.
TEST(CrashmailJamTest, ScanExportsFromABaseQuillonCreated) {
    if (const std::string why = crashmailMissing(); !why.empty()) GTEST_SKIP() << why;
    CrashmailJamSite site;
    createJamBase(site.basePath());
    TempDir textDir;
    textDir.writeFile("m.txt", "Into a created base.\r\n");
    const ProgramRun run = postWithQuillon("J" + site.basePath(), textDir.file("m.txt"), "Made");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const ProgramRun scanned = site.scan();
    ASSERT_EQ(scanned.exitCode, 0) << scanned.output;
    EXPECT_NE(site.log().find("1 message exported"), std::string::npos) << site.log();
    EXPECT_EQ(expectConsistentBase(site.basePath()), (std::vector<std::string>{"Made"}));
}

}  // namespace
}  // namespace quillon
