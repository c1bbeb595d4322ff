// quillon-base and quillon-dump on JAM bases: create makes the empty base once, check passes
// what quillon wrote and names the file of a fault, and looking where no base is creates
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::ProgramRun;
using testing::TempDir;

// Runs the tool as a separate process, so the tests judge it by its exit code, its output and the
// files it leaves.
ProgramRun base(const std::vector<std::string>& args) {
    return testing::runProgram(testing::quillonBaseBinary(), args);
}

TEST(JamBaseToolTest, CreateOnceCheckCleanThenReportTheDamagedFile) {
    TempDir dir;
    const std::string area = "J" + dir.file("news");
    const ProgramRun created = base({"create", area});
    ASSERT_EQ(created.exitCode, 0) << created.output;
    EXPECT_EQ(dir.list(),
              (std::vector<std::string>{"news.jdt", "news.jdx", "news.jhr", "news.jlr"}));
    // The bytes are kept because a failing exit code alone would not show that the second create
    // had already changed the header.
    const std::string header = dir.readFile("news.jhr");
    const ProgramRun again = base({"create", area});
    EXPECT_NE(again.exitCode, 0) << again.output;
    EXPECT_EQ(dir.readFile("news.jhr"), header);  // never overwritten

    const std::string text = dir.writeFile("text.txt", "A line of text.\r\n");
    // One post with each switch, so that check has to accept a base holding both.
    for (const char* type : {"/YE", "/YN"}) {
        const ProgramRun run = testing::runProgram(
            testing::quillonBinary(),
            {"/A" + area, "/R" + text, "/O2:250/20", "/D2:250/10", "/SCheck", type});
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    // The base must pass before it is damaged; otherwise the failure below could have another
    // cause.
    const ProgramRun clean = base({"check", area});
    EXPECT_EQ(clean.exitCode, 0) << clean.output;

    // Only the text file is emptied. The headers still point at texts in it, so the report has to
    // name this file and not the header or index.
    dir.writeFile("news.jdt", "");
    const ProgramRun damaged = base({"check", area});
    EXPECT_NE(damaged.exitCode, 0) << damaged.output;
    EXPECT_NE(damaged.output.find("news.jdt"), std::string::npos) << damaged.output;
}

TEST(JamBaseToolTest, LookingWhereNoBaseIsCreatesNothing) {
    TempDir dir;
    dir.makeDir("empty");
    const std::string area = "J" + dir.file("empty/news");
    for (const char* command : {"list", "check", "info"}) {
        const ProgramRun run = base({command, area});
        EXPECT_NE(run.exitCode, 0) << command << ": " << run.output;
        EXPECT_NE(run.output.find("news.jhr"), std::string::npos) << run.output;
    }
    const ProgramRun dump = testing::runProgram(testing::quillonDumpBinary(), {area});
    EXPECT_NE(dump.exitCode, 0) << dump.output;
    // Listed after all four runs, the three commands and the dump, so a file left by any one of
    // them fails here.
    EXPECT_EQ(dir.list("empty"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillon
