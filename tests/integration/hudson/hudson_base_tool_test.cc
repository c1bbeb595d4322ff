// quillon-base and quillon-dump on Hudson boards: create makes the empty base once, check
// passes what quillon wrote and names the file of a fault, and looking at a directory without
// a base creates nothing.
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

TEST(HudsonBaseToolTest, CreateOnceCheckCleanThenReportTheDamagedFile) {
    TempDir dir;
    const std::string area = "H002" + dir.file("msgbase");
    const ProgramRun created = base({"create", area});
    ASSERT_EQ(created.exitCode, 0) << created.output;
    EXPECT_EQ(dir.list("msgbase"),
              (std::vector<std::string>{"msghdr.bbs", "msgidx.bbs", "msginfo.bbs", "msgtoidx.bbs",
                                        "msgtxt.bbs"}));
    const ProgramRun again = base({"create", area});
    EXPECT_NE(again.exitCode, 0) << again.output;

    for (const char* type : {"/YE", "/YN"}) {
        const ProgramRun run = testing::runProgram(
            testing::quillonBinary(), {"/A" + area, "/O2:250/20", "/D2:250/10", "/SCheck", type});
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    const ProgramRun clean = base({"check", area});
    EXPECT_EQ(clean.exitCode, 0) << clean.output;

    dir.writeFile("msgbase/msgtxt.bbs", "");
    const ProgramRun damaged = base({"check", area});
    EXPECT_NE(damaged.exitCode, 0) << damaged.output;
    EXPECT_NE(damaged.output.find("msgtxt.bbs"), std::string::npos) << damaged.output;
}

TEST(HudsonBaseToolTest, LookingAtAnEmptyDirectoryCreatesNothing) {
    TempDir dir;
    dir.makeDir("empty");
    const std::string area = "H001" + dir.file("empty");
    for (const char* command : {"list", "check", "info"}) {
        const ProgramRun run = base({command, area});
        EXPECT_NE(run.exitCode, 0) << command << ": " << run.output;
        EXPECT_NE(run.output.find("msginfo.bbs"), std::string::npos) << run.output;
    }
    const ProgramRun dump = testing::runProgram(testing::quillonDumpBinary(), {area});
    EXPECT_NE(dump.exitCode, 0) << dump.output;
    EXPECT_EQ(dir.list("empty"), std::vector<std::string>{});
}


// A base whose creation a kill cut short (the info file there, half written; the data files
// not yet made) is looked at as the empty base the next writer makes of it: list, info and
// quillon-dump show no message, check names the files the next writer completes (exit 4,
// faults), and nothing changes; then a post completes the base and check passes.
TEST(HudsonBaseToolTest, ABaseWhoseCreationWasCutShortReadsAsEmpty) {
    TempDir dir;
    const std::string area = "H001" + dir.makeDir("msgbase");
    dir.writeFile("msgbase/msginfo.bbs", std::string("\x01\x00\x00", 3));
    dir.writeFile("msgbase/msgidx.bbs", "");

    const ProgramRun listed = base({"list", area});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_EQ(listed.output.find("DOS error"), std::string::npos) << listed.output;
    const ProgramRun dumped = testing::runProgram(testing::quillonDumpBinary(), {area});
    EXPECT_EQ(dumped.exitCode, 0) << dumped.output;
    const ProgramRun info = base({"info", area});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("Messages: 0"), std::string::npos) << info.output;
    const ProgramRun checked = base({"check", area});
    EXPECT_EQ(checked.exitCode, 4) << checked.output;
    for (const char* file : {"msginfo.bbs", "msghdr.bbs", "msgtxt.bbs", "msgtoidx.bbs"}) {
        EXPECT_NE(checked.output.find(dir.file("msgbase/") + file + ": "), std::string::npos)
            << file << ": " << checked.output;
    }
    EXPECT_EQ(checked.output.find("msgidx.bbs"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("the next writer"), std::string::npos) << checked.output;
    EXPECT_EQ(dir.list("msgbase"), (std::vector<std::string>{"msgidx.bbs", "msginfo.bbs"}));
    EXPECT_EQ(dir.readFile("msgbase/msginfo.bbs"), std::string("\x01\x00\x00", 3));

    const ProgramRun posted = testing::runProgram(testing::quillonBinary(),
                                                  {"/A" + area, "/O2:250/20", "/SAfter the cut"});
    ASSERT_EQ(posted.exitCode, 0) << posted.output;
    const ProgramRun clean = base({"check", area});
    EXPECT_EQ(clean.exitCode, 0) << clean.output;
    const ProgramRun after = base({"list", area});
    EXPECT_NE(after.output.find("After the cut"), std::string::npos) << after.output;
}

}  // namespace
}  // namespace quillon
