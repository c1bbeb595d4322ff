// A text with NUL bytes in it, posted as a packet: the NUL bytes used to be stored raw, and in
// a packet a NUL ends the message's text, so crashmail imported the first line only, took the
// bytes after it for the next message ("Unknown message type") and renamed the packet .bad,
// while /E had already erased the text. The NUL bytes are now dropped (with one warning line),
// and crashmail tosses the message whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/driver/msg_area_reader.h"
#include "tests/integration/crashmail/crashmail_site.h"
#include "tests/util/run_program.h"

namespace quillon {
namespace {

using testing::CrashmailSite;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ProgramRun;

TEST(CrashmailNulBytesTest, TextWithNulBytesIsTossedWhole) {
    if (const std::string why = testing::crashmailMissing(); !why.empty()) GTEST_SKIP() << why;
    CrashmailSite site;
    using namespace std::string_literals;
    const std::string textFile = site.root().writeFile(
        "nul.txt", "First line\0 goes on\r\n\0Second line\r\nThird\0\0 line\r\nLast line\0"s);
    const ProgramRun post = testing::runProgram(
        testing::quillonBinary(),
        {"/AP" + site.path("in"), "/R" + textFile, "/O2:250/10", "/D2:250/20", "/FSysop", "/TAll",
         "/SNul_bytes", std::string("/N") + testing::echoTag, "/YE", "/E"});
    ASSERT_EQ(post.exitCode, 0) << post.output;
    EXPECT_THAT(post.output, HasSubstr("■ Warning: 5 NUL bytes dropped from the text " + textFile));
    ASSERT_EQ(site.list("in").size(), 1u) << post.output;

    const ProgramRun toss = site.toss();
    ASSERT_EQ(toss.exitCode, 0) << toss.output;
    EXPECT_THAT(site.list("in"), IsEmpty()) << site.log();  // not renamed .bad
    EXPECT_THAT(site.list("bad"), IsEmpty()) << site.log();
    EXPECT_THAT(site.log(), ::testing::Not(HasSubstr("Unknown message type")));

    std::vector<testing::MsgFile> tossed = testing::readMsgArea(site.path("echo"));
    std::erase_if(tossed, [](const testing::MsgFile& m) { return m.name == "1.msg"; });
    ASSERT_EQ(tossed.size(), 1u) << site.log();
    EXPECT_EQ(tossed[0].subject, "Nul bytes");
    // The text's lines, without the control lines and the SEEN-BY lines crashmail adds.
    std::vector<std::string> text;
    for (const std::string& line : tossed[0].lines) {
        if (!line.starts_with('\x01') && !line.starts_with("SEEN-BY:")) text.push_back(line);
    }
    EXPECT_THAT(text, ElementsAre("First line goes on", "Second line", "Third line", "Last line"));
}

}  // namespace
}  // namespace quillon
