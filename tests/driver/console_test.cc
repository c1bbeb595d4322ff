// Console lines and exit codes of the real quillon binary.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/format_registry.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

// Starts the built program as a separate process and compares its console output and exit code
// with expected texts. The expected lines are put together from the banner, the usage screen and
// the closing line, which the tests share, plus what a test adds. A table covers failures that
// need no more than arguments and a few files. The two tests about waiting also need a second
// process that holds the lock of a JAM base: the base is created first, the lock is confirmed
// next, and only then is the post started.
const std::vector<std::string> bannerLines = {
    "", "Quillon v1.11 - Message Base Posting Tool for JAM/HUDSON/FIDO/EZYCOM/SQUISH/PKT"};

// Two of these texts are also search keys: usageScreen finds the prompt and the "/A<message area
// id>" line by their exact wording. A change to either must be made there as well, or the search
// ends at end(), which may not be erased or stepped past.
const std::vector<std::string> usageLines = {
    "",
    "SYNTAX: QUILLON <options>",
    "",
    "<options>",
    "=========",
    "/E                       - Erase file after it has been posted",
    "/B<block name>           - Area Block to Use in Config File",
    "/R<textfile>             - Read Text from File",
    "/R-                      - Read Text from Standard Input",
    "/O<origin address>       - Origin Address of Message",
    "/D<destination address>  - Destination Address of Message",
    "/F<From>                 - From (Spaces converted to underscores",
    "/T<To>                   - To (Spaces converted to underscores)",
    "/S<subject>              - Subject (Spaces converted to underscores)",
    "/N<areatag>              - AreaTag (PKT posts ONLY)",
    "/Y<N|E|L>                - Message Type (Net/Echo/Local)",
    "/M<P|C|R|A|K|E>          - Message Bits (Priv/Crash/FREQ/Fattch/Kill/ReqRct)",
    "/A<message area id>      - Message Area ID - See Below",
    "",
    "Press [Any Key] to Continue",
    "",
    "Message Area ID",
    "===============",
    "Hudson     : H<3 digit boardnum><path>   => H001D:\\BBS\\MSGBASE",
    "EzyCom     : E<4 digit boardnum><path>   => E0001D:\\BBS\\MSGBASE",
    "Squish     : S<path/base filename>       => SD:\\BBS\\MSGBASE\\GEHELP",
    "Fido       : F<path>                     => FD:\\BBS\\MSGBASE",
    "JAM        : J<path/base filename>       => JD:\\BBS\\MSGBASE\\GEHELP",
    "PKT        : P<path>                     => PD:\\BBS\\PKTIN",
    "RA 2.0x    : R<message area number>      => R1",
    "GEcho 1.02 : G<areatag>                  => GGECHO_HELP",
};

// Kept apart because usageScreen places them in the middle of the screen, right after the /A line,
// and so ahead of the empty line and the prompt.
const std::vector<std::string> usageOptionLines = {
    "/C<config file>          - Read this Config File first",
    "/I<origin line>          - Origin Line (Spaces converted to underscores)",
    "/Q                       - Quiet: only failure lines, on standard error",
    "/K<log file>             - Append every status line to this log file",
    "/Z, /Z-                  - Add or Leave Out a TZUTC Line (Offset from UTC)",
    "/X<set>                  - Character Set: CP437, UTF-8 or UTF-8:CP437",
    "/L<file>                 - Add the Tag of Echomail Posts to File",
    "/W<kilobytes>            - Split Texts Larger than This into Parts",
    "--help, -h, /?           - This screen;  --version - Name and version",
};

// The usage screen; with the prompt between its halves (a run without arguments) or not.
std::vector<std::string> usageScreen(bool withPrompt) {
    std::vector<std::string> lines = usageLines;
    const auto prompt = std::find(lines.begin(), lines.end(), "Press [Any Key] to Continue");
    // Erased before the insertion below, which would shift the prompt and invalidate the iterator
    // to it.
    if (!withPrompt) lines.erase(prompt);
    const auto areaLine = std::find(lines.begin(), lines.end(),
                                    "/A<message area id>      - Message Area ID - See Below");
    // insert() puts the lines ahead of the position it is given, so the + 1 makes them follow the
    // /A line.
    lines.insert(areaLine + 1, usageOptionLines.begin(), usageOptionLines.end());
    return lines;
}

// The closing line is spelt three ways, each matched by scripts: after the run sequence,
// after the configuration file, after an area lookup.
const std::string runDown = "■ Quillon v1.11 down";
const std::string configDown = "■ Quillon v1.11 Down.";
const std::string lookupDown = "■ Quillon v1.11 down.";

// One run of the program with its surroundings and its expected result.
struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;  // created in the working directory
    // After the banner. A line "■ Reason: " followed by text must begin so and contain each
    // of the words the case lists in reasonWords (the cause it names).
    std::vector<std::string> lines;
    // Shared by all reason lines of the case: where two are expected, as in the last case, both
    // must contain every word. Empty when the case expects no reason line.
    std::vector<std::string> reasonWords;
    // In the table, 1 stands for no message area, 2 for a CONFIG.RA or SETUP.GE that was not
    // found, 3 for no text file found, 4 for a configuration file that cannot be opened and 5 for
    // a message base that cannot be opened.
    int exitCode;
};

::testing::Matcher<std::string> lineMatcher(const std::string& line,
                                            const std::vector<std::string>& reasonWords) {
    // Only the bare prefix is treated as a pattern; any other line, even one that starts with the
    // prefix and goes on, must match exactly.
    if (line != "■ Reason: ") return ::testing::Eq(line);
    std::vector<::testing::Matcher<std::string>> parts = {::testing::StartsWith(line)};
    // The words may stand in any order, so a reason can be reworded as long as it still names its
    // cause.
    for (const std::string& word : reasonWords) parts.push_back(HasSubstr(word));
    return ::testing::AllOfArray(parts);
}

// Every failure of the console table, each with the line that names its cause.
TEST(ConsoleTest, LinesAndExitCodesOfTheRun) {
    const std::string reason = "■ Reason: ";
    const Case cases[] = {
        {"no arguments: usage, no key wait", {}, {}, usageScreen(true), {}, 0},
        {"no area",
         {"notAnOption", "/TX"},
         {},
         {"■ No Message Area Given", reason, runDown},
         {"/A<message area id>", "AREA_ID"},
         1},
        {"block name not in the configuration file",
         {"/Cq.cfg", "/Bnosuch"},
         {{"q.cfg", "AREA_BLOCK NEWS\r\nAREA_ID Q1\r\nEND_AREA\r\n"}},
         {"■ Reading Config File: q.cfg", "■ No Message Area Given", reason, runDown},
         {"block NOSUCH", "not found", "q.cfg"},
         1},
        {"pattern matches nothing",
         {"/AQ1", "/Rnothing*.txt"},
         {{"nothing.doc", ""}},
         {"■ ERROR: could not find nothing*.txt", reason, runDown},
         {"no file in directory .", "nothing*.txt"},
         3},
        {"pattern on a drive without a mapping",
         {"/AQ1", "/RY:\\TEXT\\*.TXT"},
         {},
         {"■ ERROR: could not find Y:\\TEXT\\*.TXT", reason, runDown},
         {"drive Y: has no mapping", "QUILLON_DRIVE_Y"},
         3},
        {"pattern in a missing directory",
         {"/AQ1", "/Rnodir/*.txt"},
         {},
         {"■ ERROR: could not find nodir/*.txt", reason, runDown},
         {"nodir", "does not exist"},
         3},
        {"missing config file, before any option",
         {"/AQ1", "/Cmissing.cfg"},
         {},
         {"■ Reading Config File: missing.cfg", "■ ERROR: Could not open: missing.cfg", reason,
          configDown},
         {"No such file or directory: missing.cfg (DOS error 2)"},
         4},
        {"config file that is a directory",
         {"/AQ1", "/Ccfgdir/"},
         {{"cfgdir/keep", ""}},
         {"■ Reading Config File: cfgdir/", "■ ERROR: Could not open: cfgdir/", reason,
          configDown},
         {"Is a directory: cfgdir (DOS error 5)"},
         4},
        {"letter without a format",
         {"/AQ:\\BASE"},
         {},
         {"Unable to open msg base: Q:\\BASE", reason},
         {"no message base format has the letter Q", "J (JAM)", "F (Fido)"},
         5},
        {"JAM base that does not exist",
         {"/AJbase"},
         {},
         {"Unable to open msg base: Jbase", reason},
         {"No such file or directory: base.jhr", "quillon-base create Jbase"},
         5},
        {"base on a drive without a mapping",
         {"/AH001Y:\\BBS\\MSGBASE"},
         {},
         {"Unable to open msg base: H001Y:\\BBS\\MSGBASE", reason},
         {"drive Y: has no mapping", "QUILLON_DRIVE_Y"},
         5},
        {"RemoteAccess files missing",
         {"/AR1"},
         {},
         {"■ ERROR: Cannot Open: CONFIG.RA", reason, lookupDown},
         {"searched", "the current directory", "for CONFIG.RA", "RA is not set"},
         2},
        {"GEcho files missing",
         {"/AG", "/NGECHO_HELP"},
         {},
         {"■ ERROR: Cannot Open: SETUP.GE", reason, lookupDown},
         {"searched", "for SETUP.GE", "GE is not set"},
         2},
        {"config block and relative pattern, every match tried",
         {"/Cq.cfg", "/bnews"},
         {{"q.cfg", "AREA_BLOCK NEWS\r\nAREA_ID Q1\r\nIMPORT_FILE *.TXT\r\nEND_AREA\r\n"},
          {"a.txt", "one\n"},
          {"b.txt", "two\n"}},
         {"■ Reading Config File: q.cfg", "Unable to open msg base: Q1", reason,
          "Unable to open msg base: Q1", reason, "■ 0 of 2 messages saved",
          "■ Not saved: <dir>/a.txt", "■ Not saved: <dir>/b.txt"},
         {"letter Q"},
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& [name, bytes] : c.files) {
            dir.writeFile(name, bytes);
        }
        const testing::ProgramRun run = testing::runProgram(
            testing::quillonBinary(), c.args, dir.path(), {{"RA", ""}, {"GE", ""}}, 20);
        std::vector<::testing::Matcher<std::string>> expected;
        for (const std::string& line : bannerLines) expected.push_back(::testing::Eq(line));
        for (std::string line : c.lines) {
            // A line that names a text names it by its full path.
            if (const std::size_t at = line.find("<dir>"); at != std::string::npos) {
                line.replace(at, 5, dir.path());
            }
            expected.push_back(lineMatcher(line, c.reasonWords));
        }
        EXPECT_THAT(testing::splitLines(run.output), ElementsAreArray(expected));
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_THAT(run.output, Not(HasSubstr("\x1b")));  // no colours into a pipe
    }
}

TEST(ConsoleTest, HelpAndVersionExitZeroWithoutWaiting) {
    for (const std::string arg : {"--help", "-h", "/?"}) {
        SCOPED_TRACE(arg);
        const testing::ProgramRun run = testing::runProgram(testing::quillonBinary(), {arg});
        std::vector<std::string> expected = bannerLines;
        // The prompt is left out here: a help option prints the same screen as a run without
        // arguments, less the "Press [Any Key]" line.
        const std::vector<std::string> screen = usageScreen(false);
        expected.insert(expected.end(), screen.begin(), screen.end());
        EXPECT_THAT(testing::splitLines(run.output), ElementsAreArray(expected));
        EXPECT_EQ(run.exitCode, 0);
    }
    const testing::ProgramRun version =
        testing::runProgram(testing::quillonBinary(), {"--version"});
    // Compares the whole output, so neither the banner nor anything else may come with the version
    // line.
    EXPECT_EQ(version.output, "Quillon v1.11\n");
    EXPECT_EQ(version.exitCode, 0);
}

// Ignored input gets one warning line each and changes nothing else: the post still goes
// through with the values as parsed before. (An address that does not parse refuses the
// post: address_refusal_test.)
TEST(ConsoleTest, WarningsForWhatIsIgnored) {
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    dir.writeFile("q.cfg",
                  "; a comment line\r\n\r\nTO_ADRESS 2:250/1\r\nAREA_ID F" + area + "\r\n");
    const testing::ProgramRun run =
        testing::runProgram(testing::quillonBinary(), {"/Cq.cfg", "/U"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> lines = testing::splitLines(run.output);
    std::vector<std::string> warnings;
    for (const std::string& line : lines) {
        if (line.starts_with("■ Warning: ")) warnings.push_back(line);
    }
    EXPECT_THAT(
        warnings,
        ElementsAre(AllOf(HasSubstr("q.cfg line 3"), HasSubstr("unknown keyword TO_ADRESS")),
                    HasSubstr("unknown option /U")));
    EXPECT_THAT(run.output, HasSubstr("■ Message Saved to Fido Area: " + area + "\n"));
}

// A child process that holds byte 0 of a file (the JAM base lock, a classic fcntl lock as
// the peers take it) from construction until release() or destruction.
class LockHolder final {
  public:
    // Returns only after the child has reported its attempt, so isHolding() is final from then on.
    // One pipe carries that report to the parent; the other carries nothing, and its closing tells
    // the child to end. If a pipe can't be made, the members keep their defaults and release() has
    // nothing to do.
    explicit LockHolder(const std::string& file) {
        int locked[2];
        int release[2];
        // Close-on-exec, so that no program the test starts keeps the release pipe open.
        if (::pipe2(locked, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
        // A classic fcntl lock belongs to a process and is lost as soon as that process closes any
        // descriptor of the file. A child that does nothing else keeps it until it exits.
        pid = ::fork();
        if (pid == 0) {
            ::close(release[1]);  // or the read below would never see the end
            ::close(locked[0]);
            // Opened without O_CREAT, so the file must exist before a LockHolder is made for it.
            const int fd = ::open(file.c_str(), O_RDWR);
            struct flock range = {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_start = 0;
            // One byte only; a length of 0 would lock to the end of the file.
            range.l_len = 1;
            // F_SETLK does not wait: if the byte is already locked, the child reports '0' at once
            // instead of blocking the test.
            const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0) ? '1' : '0';
            (void)::write(locked[1], &ok, 1);
            char done;
            (void)::read(release[0], &done, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(release[0]);
        releaseEnd = release[1];
        char ok = '0';
        // The parent has closed its own copy of the write end, so a child that dies without
        // reporting gives end of file here, and holding becomes false instead of the read hanging.
        holding = pid > 0 && ::read(locked[0], &ok, 1) == 1 && ok == '1';
        ::close(locked[0]);
    }
    // A copy would close the same descriptor and wait for the same child a second time.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() { release(); }

    bool isHolding() const { return holding; }
    // Ends the child, which drops the lock; waits for it.
    void release() {
        // The child's read then sees end of file and the child exits. As waitpid returns only
        // after that, the lock is free when release() returns.
        if (releaseEnd >= 0) ::close(releaseEnd);
        releaseEnd = -1;
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        // With both members reset, the destructor may follow an explicit release() without harm.
        pid = -1;
    }

  private:
    pid_t pid = -1;
    int releaseEnd = -1;
    // Records the outcome of the constructor; release() does not change it.
    bool holding = false;
};

// The lock failure of the console table: another process holds the JAM base's lock for the
// whole post.
TEST(ConsoleTest, HeldLockNamesTheOtherProgramAndHowLongItWaited) {
    TempDir dir;
    const std::string area = "J" + dir.file("base");
    ASSERT_EQ(testing::runProgram(testing::quillonBaseBinary(), {"create", area}).exitCode, 0);
    // Made after the base was created, since the holder opens the existing .jhr file.
    LockHolder holder(dir.file("base.jhr"));
    ASSERT_TRUE(holder.isHolding());
    const std::string text = dir.writeFile("t.txt", "Hello\n");
    const testing::ProgramRun run =
        testing::runProgram(testing::quillonBinary(), {"/A" + area, "/R" + text}, "", {}, 120);
    // Comes after the run has ended, so the post never had a chance to get the lock.
    holder.release();
    EXPECT_EQ(run.exitCode, 5);
    // The waiting time varies from run to run, so only the words on both sides of the number are
    // checked.
    EXPECT_THAT(run.output, HasSubstr("■ Error saving message\n■ Reason: the base's lock was held "
                                      "by another program for "));
    EXPECT_THAT(run.output, HasSubstr(" seconds"));
}

// The console lines are held back only until the settings are read: the post's first line
// is out while the post still waits for the base's lock. (Were the lines held to the end of
// the run, the line would only come after the save had given up, and the run would fail.)
TEST(ConsoleTest, LinesAppearWhileThePostWaits) {
    TempDir dir;
    const std::string area = "J" + dir.file("base");
    ASSERT_EQ(testing::runProgram(testing::quillonBaseBinary(), {"create", area}).exitCode, 0);
    const std::string text = dir.writeFile("t.txt", "Hello\n");
    LockHolder holder(dir.file("base.jhr"));
    ASSERT_TRUE(holder.isHolding());
    const std::string command =
        "'" + testing::quillonBinary() + "' '/A" + area + "' '/R" + text + "' </dev/null 2>&1";
    // Uses popen because the output has to be read while the program is still running.
    FILE* program = ::popen(command.c_str(), "r");
    ASSERT_NE(program, nullptr);
    std::string output;
    char buffer[512];
    // Ends at the posting line or, if the program exits without printing it, at end of file, so a
    // failure does not hang the test.
    while (output.find("■ Posting: ") == std::string::npos &&
           std::fgets(buffer, sizeof buffer, program) != nullptr) {
        output += buffer;
    }
    holder.release();  // the post now gets the lock within its retries
    while (std::fgets(buffer, sizeof buffer, program) != nullptr) output += buffer;
    // pclose returns a wait status, not the exit code itself, hence the macros below.
    const int status = ::pclose(program);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_THAT(output, HasSubstr("■ Message Saved to JAM Area: "));
}

TEST(ConsoleTest, SavedMessageIsReportedAndItsTextFileErased) {
    // This registry only answers whether the Fido format is part of the build; the program started
    // below does not use it.
    FormatRegistry registry;
    (void)registerAllFormats(registry);
    if (registry.find('F') == nullptr) GTEST_SKIP() << "the Fido *.MSG format is not built in";
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    const std::string text = dir.writeFile("news.txt", "Hello\n");
    const testing::ProgramRun run =
        testing::runProgram(testing::quillonBinary(), {"/AF" + area, "/E", "/R" + text});
    std::vector<std::string> expected = bannerLines;
    // The text file is erased only after the save has been reported, and the list is complete: a
    // successful post prints no closing line.
    expected.insert(expected.end(), {"■ Posting: " + text, "■ Message Saved to Fido Area: " + area,
                                     "■ Erasing " + text});
    EXPECT_THAT(testing::splitLines(run.output), ElementsAreArray(expected));
    EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
}  // namespace quillon
