// A Squish base whose nextUid has reached 0x80000000 (the highest message number a reader can
// show, 2147483647, given out) used to check clean, refuse every post with only "DOS error
// 1003", and overflow a signed integer when asked for its highest number. Now the last number
// is still given, check names the state, the reason says it in words, and info shows the
// highest number.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/formats/squish/squish_fixture.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {
namespace {

using namespace squishLayout;
using ::testing::HasSubstr;

// Builds a two-message Squish base, overwrites its nextUid field, writes both files to a temporary
// directory and runs the command-line programs on them, judging each by exit code and output. One
// test begins at the last usable number, the other beyond it. The steps of the first depend on one
// another: only its successful post moves nextUid to 2147483648, the state that the later check,
// info and refused post need.
constexpr std::uint32_t highestNumber = 0x7FFFFFFF;

// The result is the area's name with the format letter S in front, as the base program takes it;
// the posting runs put /A before it.
std::string baseWithNextUid(const TempDir& dir, std::uint32_t nextUid) {
    SquishImage image;
    image.message("one\r").message("two\r");
    image.build();
    putLe32(image.data, nextUidAt, nextUid);
    writeBytes(dir.file("area.sqd"), image.data);
    writeBytes(dir.file("area.sqi"), image.index);
    return "S" + dir.file("area");
}

TEST(SquishUidLimitTest, LastNumberIsGivenThenEveryPostIsRefusedInWords) {
    TempDir dir;
    const std::string area = baseWithNextUid(dir, highestNumber);
    // nextUid 2147483647 is the number about to be given, not one past the limit, so check must
    // still pass.
    EXPECT_EQ(runProgram(quillonBaseBinary(), {"check", area}).exitCode, 0);
    const std::string text = dir.writeFile("t.txt", "numbered last\r\n");
    const ProgramRun last = runProgram(quillonBinary(), {"/A" + area, "/R" + text});
    ASSERT_EQ(last.exitCode, 0) << last.output;
    EXPECT_THAT(runProgram(quillonBaseBinary(), {"list", area, "--long"}).output,
                HasSubstr("Message: 2147483647\n"));

    // Giving out 2147483647 left nextUid at 2147483648, which check reports with exit code 4,
    // while info must still work on the same base.
    const ProgramRun check = runProgram(quillonBaseBinary(), {"check", area});
    EXPECT_EQ(check.exitCode, 4) << check.output;
    EXPECT_THAT(check.output, HasSubstr("area.sqd: nextUid 2147483648 is past the highest message "
                                        "number 2147483647"));
    const ProgramRun info = runProgram(quillonBaseBinary(), {"info", area});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_THAT(info.output, HasSubstr("2147483647"));

    // Taken after the successful post, so the later comparison covers the refused run alone, which
    // must leave the base unchanged.
    const std::string before = snapshotSquishBase(dir.file("area"));
    const ProgramRun refused = runProgram(quillonBinary(), {"/A" + area, "/R" + text, "/E"});
    EXPECT_EQ(refused.exitCode, 5) << refused.output;
    EXPECT_THAT(refused.output,
                HasSubstr("■ Reason: the Squish base has no message number left (its next UID "
                          "would pass 2147483647"));
    EXPECT_THAT(refused.output, HasSubstr("(error 1003, "));
    EXPECT_THAT(refused.output, ::testing::Not(HasSubstr("DOS error 1003")));
    EXPECT_EQ(snapshotSquishBase(dir.file("area")), before);
    // The base did not take this text, so its file must still be there, unchanged.
    EXPECT_EQ(dir.readFile("t.txt"), "numbered last\r\n");
}

TEST(SquishUidLimitTest, NextUidPastTheHighestNumberIsNamedByCheck) {
    // The first two values past the limit and one near the top of the 32-bit range. Read as signed
    // 32-bit numbers all three are negative (0xFFFFFFFE is -2), so a signed comparison with the
    // limit would let them pass.
    for (const std::uint32_t nextUid : {0x80000000u, 0x80000001u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(nextUid);
        TempDir dir;
        const std::string area = baseWithNextUid(dir, nextUid);
        const ProgramRun check = runProgram(quillonBaseBinary(), {"check", area});
        EXPECT_EQ(check.exitCode, 4) << check.output;
        EXPECT_THAT(check.output, HasSubstr("nextUid " + std::to_string(nextUid) +
                                            " is past the highest message number"));
        EXPECT_EQ(runProgram(quillonBaseBinary(), {"info", area}).exitCode, 0);
        const std::string text = dir.writeFile("t.txt", "refused\r\n");
        const ProgramRun refused = runProgram(quillonBinary(), {"/A" + area, "/R" + text});
        EXPECT_EQ(refused.exitCode, 5) << refused.output;
        EXPECT_THAT(refused.output, HasSubstr("no message number left"));
    }
}

}  // namespace
}  // namespace quillon::testing
