// The quillon binary posting into a packet directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

TEST(PktPostingTest, WildcardPostGivesOnePacketEachWithDistinctNames) {
    testing::TempDir dir;
    dir.makeDir("out");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        dir.writeFile(std::string("texts/") + name, std::string("Text of ") + name + "\r\n");
    }
    // One run posts all three within a few hundredths of a second.
    const testing::ProgramRun run = testing::runProgram(
        testing::quillonBinary(), {"/AP" + dir.file("out"), "/R" + dir.file("texts") + "/*.txt",
                                   "/O2:250/10", "/D2:250/20", "/FSysop", "/TAll", "/SHi"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> packets = dir.list("out");
    ASSERT_EQ(packets.size(), 3u) << run.output;
    for (const std::string& p : packets) {
        EXPECT_EQ(p.size(), 12u) << p;
        EXPECT_EQ(p.substr(8), ".PKT") << p;
        EXPECT_NE(dir.readFile("out/" + p).find("Text of "), std::string::npos) << p;
    }
}

}  // namespace
}  // namespace quillon
