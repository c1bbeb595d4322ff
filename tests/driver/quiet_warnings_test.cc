// Warnings that reach the sysop: on standard error in a quiet run, /Q- against a file's
// QUIET YES, and the guess at what an unknown keyword, option or block name meant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/suggestion.h"
#include "tests/driver/split_run.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::runSplit;
using testing::SplitRun;
using testing::TempDir;

TEST(QuietWarningTest, KeywordTypoUnderQuietYesShowsOnStandardErrorWithTheGuess) {
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    dir.writeFile("t.txt", "Hello\n");
    dir.writeFile("cron.cfg", "QUIET YES\r\nSUBJCET Weekly rules\r\n");
    const std::string warning =
        "■ Warning: cron.cfg line 2: unknown keyword SUBJCET ignored; did you mean SUBJECT?";

    const SplitRun quiet = runSplit(dir, {"/Ccron.cfg", "/AF" + area, "/Rt.txt"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_THAT(testing::splitLines(quiet.err), ElementsAre(warning));

    // /Q- after the file's QUIET YES: the normal lines on standard output, the warning among them.
    const SplitRun loud = runSplit(dir, {"/Ccron.cfg", "/Q-", "/AF" + area, "/Rt.txt"});
    EXPECT_EQ(loud.exitCode, 0);
    EXPECT_EQ(loud.err, "");
    EXPECT_THAT(loud.out, HasSubstr("Message Base Posting Tool"));
    EXPECT_THAT(loud.out, HasSubstr(warning + "\n"));
    EXPECT_THAT(loud.out, HasSubstr("Message Saved to Fido Area: " + area));

    // Later options override earlier ones: /Q- /Q is quiet again.
    const SplitRun again = runSplit(dir, {"/Q-", "/Q", "/AF" + area, "/Rt.txt"});
    EXPECT_EQ(again.out, "");
}

TEST(QuietWarningTest, UnknownOptionSaysWhatItProbablyMeant) {
    struct Case {
        std::string option;
        std::string hint;
    };
    const Case cases[] = {
        {"/Pyes", "unknown option /Pyes ignored; did you mean /MP?"},
        {"/2:250/1", "unknown option /2:250/1 ignored; did you mean /D2:250/1 or /O2:250/1?"},
        {"/Gx",
         "unknown option /Gx ignored; the option letters are A B C D E F I K L M N O Q R S "
         "T W X Y Z"},
    };
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    dir.writeFile("t.txt", "Hello\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const SplitRun run = runSplit(dir, {"/AF" + area, "/Rt.txt", c.option});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_THAT(run.out, HasSubstr("■ Warning: " + c.hint + "\n"));
    }
}

TEST(QuietWarningTest, UnknownBlockNamesTheBlocksOfTheFile) {
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    dir.writeFile("t.txt", "Hello\n");
    dir.writeFile("b.cfg",
                  "AREA_BLOCK NEWS\r\nSUBJECT News\r\nEND_AREA\r\n"
                  "AREA_BLOCK WEEKLY\r\nSUBJECT Weekly\r\nEND_AREA\r\n");
    const std::string missing =
        "block NWES was not found in configuration file b.cfg; the file has blocks NEWS, WEEKLY";

    // With the area given elsewhere the post goes on, after a warning.
    const SplitRun posted = runSplit(dir, {"/Q", "/Cb.cfg", "/Bnwes", "/AF" + area, "/Rt.txt"});
    EXPECT_EQ(posted.exitCode, 0);
    EXPECT_THAT(testing::splitLines(posted.err),
                ElementsAre("■ Warning: " + missing + "; its settings are not used"));

    // Without one, the reason of the run's end names them.
    const SplitRun ended = runSplit(dir, {"/Cb.cfg", "/Bnwes", "/Rt.txt"});
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_THAT(ended.out, HasSubstr("■ Reason: " + missing + "\n"));
    EXPECT_THAT(ended.out, Not(HasSubstr("Warning")));
}

TEST(SuggestionTest, NearestKnownWordOnlyWhenClose) {
    constexpr std::string_view known[] = {"SUBJECT", "FROM", "TO", "TZUTC", "AREA_ID"};
    struct Case {
        std::string_view word;
        std::optional<std::string_view> nearest;
    };
    const Case cases[] = {
        {"SUBJCET", "SUBJECT"},  // two letters swapped: one typo
        {"SUBJET", "SUBJECT"},   {"FORM", "FROM"},     {"TOO", "TO"}, {"AREAID", "AREA_ID"},
        {"XYZZY", std::nullopt}, {"AB", std::nullopt},  // a short word is near everything
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearestWord(c.word, known), c.nearest) << c.word;
    }
}

}  // namespace
}  // namespace quillon
