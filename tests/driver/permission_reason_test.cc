// A refusal of the file system through the real quillon binary: the reason line gives the
// system's words, the file, whether the file or its directory refuses, and the user the
// process runs as, and the DOS number the scripts know. A test run as root meets the
// refusal under an unprivileged account, since no file mode refuses root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::Account;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::ProgramRun;
using testing::TempDir;

void setMode(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); }

TEST(PermissionReasonTest, RefusedFilesAreNamedWithTheSystemsWordsAndTheUser) {
    const std::optional<Account> account = testing::unprivilegedAccount();
    if (!account) GTEST_SKIP() << "root cannot run a program as another user here";
    const std::string byUser = " by user " + account->name + " (DOS error 5)";
    struct Case {
        const char* what;
        std::string area;  // "%" stands for the test directory
        // Makes the refusal, below the test directory (after the hand-over, as root).
        std::function<void(const TempDir&)> refuse;
        std::vector<std::string> lines;  // expected among the output lines; "%" as above
    };
    const Case cases[] = {
        {"JAM header file that is read-only",
         "J%/jam/news",
         [](const TempDir& d) { setMode(d.file("jam/news.jhr"), 0444); },
         {"Unable to open msg base: J%/jam/news",
          "■ Reason: Permission denied: %/jam/news.jhr is not writable" + byUser}},
        {"Squish data file that no one may read",
         "S%/squish/chat",
         [](const TempDir& d) { setMode(d.file("squish/chat.sqd"), 0); },
         {"Unable to open msg base: S%/squish/chat",
          "■ Reason: Permission denied: %/squish/chat.sqd is neither readable nor writable" +
              byUser}},
        {"*.MSG directory that takes no new file",
         "F%/netmail",
         [](const TempDir& d) { setMode(d.file("netmail"), 0555); },
         {"■ Error saving message",
          "■ Reason: Permission denied: %/netmail is not writable" + byUser}},
        {"text file that may not be read",
         "F%/netmail",
         [](const TempDir& d) { setMode(d.file("news.txt"), 0200); },
         {"Unable to open msg text file: %/news.txt",
          "■ Reason: Permission denied: %/news.txt is not readable" + byUser}},
        {"directory on the way that may not be searched",
         "J%/jam/news",
         [](const TempDir& d) { setMode(d.file("jam"), 0600); },
         {"Unable to open msg base: J%/jam/news",
          "■ Reason: Permission denied: %/jam/news.jhr: directory %/jam is not searchable" +
              byUser}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto here = [&dir](std::string text) {
            for (std::size_t at = text.find('%'); at != std::string::npos;
                 at = text.find('%', at + dir.path().size())) {
                text.replace(at, 1, dir.path());
            }
            return text;
        };
        const std::string area = here(c.area);
        if (area.front() == 'F') {
            dir.makeDir("netmail");
        } else {
            dir.makeDir(area.front() == 'J' ? "jam" : "squish");
            const ProgramRun made =
                testing::runProgram(testing::quillonBaseBinary(), {"create", area});
            ASSERT_EQ(made.exitCode, 0) << made.output;
        }
        const std::string text = dir.writeFile("news.txt", "Refused news.\r\n");
        ASSERT_TRUE(testing::handOver(dir.path(), *account));
        c.refuse(dir);
        // The serial file has a place the account may write, so that its warning stays out.
        const ProgramRun run = testing::runProgramAs(
            *account, testing::quillonBinary(), {"/A" + area, "/R" + text, "/O2:250/10", "/YE"},
            dir.path(), {{"QUILLON_SERIAL_FILE", dir.file("msgid.serial")}});
        EXPECT_EQ(run.exitCode, 5) << run.output;
        const std::vector<std::string> lines = testing::splitLines(run.output);
        for (const std::string& line : c.lines) EXPECT_THAT(lines, Contains(here(line)));
    }
}

// The serial file the account may not write gets its warning in the same words, and the run
// still posts with random serials.
TEST(PermissionReasonTest, SerialFileWarningNamesTheRefusal) {
    const std::optional<Account> account = testing::unprivilegedAccount();
    if (!account) GTEST_SKIP() << "root cannot run a program as another user here";
    TempDir dir;
    const std::string area = dir.makeDir("netmail");
    const std::string text = dir.writeFile("news.txt", "Serial news.\r\n");
    const std::string serials = dir.writeFile("msgid.serial", "00000010\n");
    const std::string lockedAway = dir.makeDir("locked");
    ASSERT_TRUE(testing::handOver(dir.path(), *account));
    setMode(serials, 0444);
    setMode(lockedAway, 0555);
    struct Case {
        std::string serialFile;
        std::string why;
    };
    const Case cases[] = {
        {serials, "Permission denied: " + serials + " is not writable"},
        {lockedAway + "/msgid.serial", "Permission denied: " + lockedAway +
                                           "/msgid.serial cannot be made: directory " + lockedAway +
                                           " is not writable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serialFile);
        const ProgramRun run = testing::runProgramAs(
            *account, testing::quillonBinary(), {"/AF" + area, "/R" + text, "/O2:250/10", "/YE"},
            dir.path(), {{"QUILLON_SERIAL_FILE", c.serialFile}});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_THAT(run.output, HasSubstr("■ Warning: MSGID serial file " + c.serialFile +
                                          " cannot be used: " + c.why + " by user " +
                                          account->name + " (DOS error 5); serials are random\n"));
        EXPECT_THAT(run.output, HasSubstr("■ Message Saved to Fido Area: " + area));
    }
    EXPECT_EQ(testing::readWholeFile(serials), "00000010\n");
}

}  // namespace
}  // namespace quillon
