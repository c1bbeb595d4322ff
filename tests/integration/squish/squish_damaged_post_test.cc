// Damaged Squish bases through the real binaries: an endOfData inside or before the last frame
// made the next post overwrite live messages and exit 0; a nextUid of 0xFFFFFFFF wrapped to 0
// and every later post was stored but never listed. Now the first is corrected from the frame
// chain, the second refused with exit 5, and quillon-base check reports both before the post.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/formats/squish/squish_fixture.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {
namespace {

using namespace squishLayout;

int countLines(const ProgramRun& run, const std::string& part) {
    int n = 0;
    for (const std::string& line : splitLines(run.output)) {
        if (line.find(part) != std::string::npos) ++n;
    }
    return n;
}

std::string damagedBase(const TempDir& dir, std::size_t field, std::uint32_t value) {
    SquishImage image;
    image.message("one\r").message("two\r").message("three\r");
    image.build();
    putLe32(image.data, field, value);
    writeBytes(dir.file("area.sqd"), image.data);
    writeBytes(dir.file("area.sqi"), image.index);
    return dir.file("area");
}

TEST(SquishDamagedPostTest, EndOfDataInsideTheLastFrameNeverOverwritesAMessage) {
    TempDir dir;
    const std::string base = damagedBase(dir, endOfDataAt, 300);
    const ProgramRun check = runProgram(quillonBaseBinary(), {"check", "S" + base});
    EXPECT_EQ(check.exitCode, 4) << check.output;
    EXPECT_GE(countLines(check, "area.sqd"), 1) << check.output;

    const std::string text = dir.writeFile("t.txt", "the new one\r\n");
    const ProgramRun run = runProgram(quillonBinary(), {"/AS" + base, "/R" + text});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(countLines(run, "Message Saved to Squish Area"), 1) << run.output;
    const SquishCheck after = checkSquishBase(base);
    EXPECT_EQ(after.problems, std::vector<std::string>{});
    ASSERT_EQ(after.texts.size(), 4u);
    EXPECT_EQ(after.texts[0], "one\r");
    EXPECT_EQ(after.texts[1], "two\r");
    EXPECT_EQ(after.texts[2], "three\r");
    EXPECT_NE(after.texts[3].find("the new one\r"), std::string::npos);
    EXPECT_EQ(runProgram(quillonBaseBinary(), {"check", "S" + base}).exitCode, 0);
}

TEST(SquishDamagedPostTest, NextUidThatCannotGrowFailsThePostAndKeepsTheText) {
    TempDir dir;
    const std::string base = damagedBase(dir, nextUidAt, 0xFFFFFFFF);
    const ProgramRun check = runProgram(quillonBaseBinary(), {"check", "S" + base});
    EXPECT_EQ(check.exitCode, 4) << check.output;
    EXPECT_EQ(countLines(check, "nextUid"), 1) << check.output;

    const std::string before = snapshotSquishBase(base);
    const std::string text = dir.writeFile("t.txt", "never numbered\r\n");
    const ProgramRun run = runProgram(quillonBinary(), {"/AS" + base, "/R" + text, "/E"});
    EXPECT_EQ(run.exitCode, 5) << run.output;
    EXPECT_EQ(countLines(run, "Error saving message"), 1) << run.output;
    EXPECT_EQ(countLines(run, "area.sqd"), 1) << run.output;  // the reason names the file
    EXPECT_EQ(snapshotSquishBase(base), before);
    EXPECT_EQ(dir.readFile("t.txt"), "never numbered\r\n");
}

}  // namespace
}  // namespace quillon::testing
