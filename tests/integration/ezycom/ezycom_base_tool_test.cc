// quillon-base and quillon-dump on Ezycom boards: create makes the empty board (with its
// AREAn directory) once, check passes what quillon wrote and names the file of a fault, and
// looking at a board that is not there creates nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::ProgramRun;
using testing::TempDir;

ProgramRun base(const std::vector<std::string>& args) {
    return testing::runProgram(testing::quillonBaseBinary(), args);
}

TEST(EzycomBaseToolTest, CreateOnceCheckCleanThenReportTheDamagedFile) {
    TempDir dir;
    dir.makeDir("msgbase");
    const std::string area = "E0101" + dir.file("msgbase");
    const ProgramRun created = base({"create", area});
    ASSERT_EQ(created.exitCode, 0) << created.output;
    EXPECT_EQ(dir.list("msgbase"),
              (std::vector<std::string>{"area2", "msgcount.bbs", "msgexprt.bbs", "msgfast.bbs"}));
    EXPECT_EQ(dir.list("msgbase/area2"), (std::vector<std::string>{"msgh101.bbs", "msgt101.bbs"}));
    const ProgramRun again = base({"create", area});
    EXPECT_NE(again.exitCode, 0) << again.output;

    for (const char* type : {"/YE", "/YN", "/YL"}) {
        const ProgramRun run = testing::runProgram(
            testing::quillonBinary(), {"/A" + area, "/O2:250/20", "/D2:250/10", "/SCheck", type});
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    const ProgramRun clean = base({"check", area});
    EXPECT_EQ(clean.exitCode, 0) << clean.output;

    // Board 101's count, at offset 2 * 100, says 7.
    std::string counts = dir.readFile("msgbase/msgcount.bbs");
    counts[200] = 7;
    dir.writeFile("msgbase/msgcount.bbs", counts);
    const ProgramRun damaged = base({"check", area});
    EXPECT_NE(damaged.exitCode, 0) << damaged.output;
    EXPECT_NE(damaged.output.find("msgcount.bbs"), std::string::npos) << damaged.output;
}

TEST(EzycomBaseToolTest, LookingAtAMissingBoardCreatesNothing) {
    TempDir dir;
    dir.makeDir("empty/AREA1");
    const std::string area = "E0001" + dir.file("empty");
    for (const char* command : {"list", "check", "info"}) {
        const ProgramRun run = base({command, area});
        EXPECT_NE(run.exitCode, 0) << command << ": " << run.output;
    }
    const ProgramRun dump = testing::runProgram(testing::quillonDumpBinary(), {area});
    EXPECT_NE(dump.exitCode, 0) << dump.output;
    EXPECT_EQ(dir.list("empty"), std::vector<std::string>{"AREA1"});
    EXPECT_EQ(dir.list("empty/AREA1"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillon
