// Started with standard descriptors closed (a cron job's ">&-"), the programs never give a
// base file the number of a standard descriptor: the console lines would be written into it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramRun;
using testing::TempDir;

// program with args through the shell, with the redirections applied first.
ProgramRun runRedirected(const std::string& program, const std::vector<std::string>& args,
                         const std::string& redirections) {
    std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" " + redirections, program};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return testing::runProgram("/bin/sh", shellArgs);
}

TEST(ClosedDescriptorsTest, ClosedOutputNeverLandsInTheBase) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string redirections;
    };
    const Case cases[] = {
        {"stdout and stderr closed", {}, ">&- 2>&-"},
        {"quiet, stdout and stderr closed", {"/Q"}, ">&- 2>&-"},
        {"quiet, stderr closed", {"/Q"}, "2>&-"},
        {"all three closed", {}, "<&- >&- 2>&-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string base = "J" + dir.makeDir("jam") + "/base";
        ASSERT_EQ(testing::runProgram(testing::quillonBaseBinary(), {"create", base}).exitCode, 0);
        for (int i = 1; i <= 4; ++i) {
            dir.writeFile("texts/t" + std::to_string(i) + ".txt",
                          "text number " + std::to_string(i) + "\n");
        }
        std::vector<std::string> args = {"/A" + base, "/R" + dir.file("texts/*.txt"), "/SClosed"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramRun run = runRedirected(testing::quillonBinary(), args, c.redirections);
        EXPECT_EQ(run.exitCode, 0) << run.output;

        const ProgramRun check = testing::runProgram(testing::quillonBaseBinary(), {"check", base});
        EXPECT_EQ(check.exitCode, 0) << check.output;
        const ProgramRun list = testing::runProgram(testing::quillonBaseBinary(), {"list", base, "--long"});
        ASSERT_EQ(list.exitCode, 0) << list.output;
        for (int i = 1; i <= 4; ++i) {
            EXPECT_THAT(list.output, HasSubstr("  text number " + std::to_string(i) + "\n"));
        }
        EXPECT_THAT(list.output, Not(HasSubstr("Message: 5")));
        EXPECT_THAT(list.output, Not(HasSubstr("Message Saved")));
    }
}

// /R- (or IMPORT_FILE -) with standard input closed at start has no text: a failure line,
// exit 5, nothing stored (it used to post an empty message, reading its own spill file).
TEST(ClosedDescriptorsTest, ClosedStandardInputIsNoText) {
    TempDir dir;
    const std::string area = dir.makeDir("area");
    const std::string config = dir.writeFile("q.cfg", "IMPORT_FILE -\r\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/AF" + area, "/R-"},
          std::vector<std::string>{"/AF" + area, "/C" + config}}) {
        SCOPED_TRACE(args.back());
        const ProgramRun run = runRedirected(testing::quillonBinary(), args, "<&-");
        EXPECT_EQ(run.exitCode, 5) << run.output;
        EXPECT_THAT(run.output,
                    HasSubstr("Unable to open msg text file: standard input\n■ Reason: standard "
                              "input is not open for reading: invalid handle (DOS error 6)\n"));
        EXPECT_TRUE(std::filesystem::is_empty(area));
    }
    // With standard input open the same run posts (an empty pipe is an empty text).
    const ProgramRun open =
        runRedirected(testing::quillonBinary(), {"/AF" + area, "/R-"}, "</dev/null");
    EXPECT_EQ(open.exitCode, 0) << open.output;
    EXPECT_FALSE(std::filesystem::is_empty(area));
}

}  // namespace
}  // namespace quillon
