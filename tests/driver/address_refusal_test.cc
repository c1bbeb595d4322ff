// Addresses that do not parse completely refuse the post, and arguments the program reads
// otherwise than a sysop meant get a warning: through the real quillon binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/driver/msg_area_reader.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TempDir;

std::vector<std::string> warningsOf(const std::string& output) {
    std::vector<std::string> warnings;
    for (const std::string& line : testing::splitLines(output)) {
        if (line.starts_with("■ Warning: ")) warnings.push_back(line);
    }
    return warnings;
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> options;
    std::string configFile;  // empty: none
    std::string reason;      // the whole "■ Reason: " line after the mark
};

// Wrapped (2:99999/1 as 2:34463/1) or zero-filled (2-250-1 as 2:250/0) addresses would reach
// the base looking valid; each source of an address refuses the same way: nothing stored,
// the text kept despite /E, exit 5.
TEST(AddressRefusalTest, AnAddressThatDoesNotParseRefusesThePost) {
    const std::vector<RefusedCase> cases = {
        {"origin above 65535", {"/O2:99999/1"}, "", "/O2:99999/1: part 99999 is above 65535"},
        {"destination without separators",
         {"/D2-250-1", "/YN"},
         "",
         "/D2-250-1: the node \"2-250-1\" is not a number"},
        {"keyword PACKET_FROM", {}, "PACKET_FROM 2:250/x\r\n",
         "q.cfg line 1: PACKET_FROM 2:250/x: the node \"x\" is not a number"},
        {"keyword FROM_ADDRESS, not mended by a later option of another setting",
         {"/D2:250/1"},
         "FROM_ADDRESS 2:250/70000\r\n",
         "q.cfg line 1: FROM_ADDRESS 2:250/70000: part 70000 is above 65535"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string area = dir.makeDir("fido");
        const std::string text = dir.writeFile("t.txt", "Hello\r\n");
        std::vector<std::string> args = {"/AF" + area, "/R" + text, "/E"};
        if (!c.configFile.empty()) {
            dir.writeFile("q.cfg", c.configFile);
            args.push_back("/Cq.cfg");
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        const testing::ProgramRun run =
            testing::runProgram(testing::quillonBinary(), args, dir.path());
        EXPECT_EQ(run.exitCode, 5) << run.output;
        const std::vector<std::string> lines = testing::splitLines(run.output);
        EXPECT_THAT(lines, Contains("■ ERROR: invalid address; message not saved"));
        EXPECT_THAT(lines, Contains("■ Reason: " + c.reason)) << run.output;
        EXPECT_THAT(run.output, Not(HasSubstr("Message Saved")));
        EXPECT_THAT(dir.list("fido"), IsEmpty());
        EXPECT_EQ(dir.readFile("t.txt"), "Hello\r\n");
    }
}

// The address forms a sysop writes keep posting as before, without a warning; a valid later
// value of the same setting replaces a faulty one.
TEST(AddressRefusalTest, ValidAddressesPostUnchanged) {
    const std::vector<std::vector<std::string>> cases = {
        {"/O2:250/1", "/D2:250/10.5", "/YN"},
        {"/O250/1", "/D10", "/YN"},
        {"/O2:250/1.3", "/D.5", "/YN"},
        {"/O2:99999/1", "/O2:250/1", "/D2:250/10", "/YN"},
    };
    for (const std::vector<std::string>& options : cases) {
        SCOPED_TRACE(options.front());
        TempDir dir;
        const std::string area = dir.makeDir("fido");
        std::vector<std::string> args = {"/AF" + area};
        args.insert(args.end(), options.begin(), options.end());
        const testing::ProgramRun run = testing::runProgram(testing::quillonBinary(), args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_THAT(warningsOf(run.output), IsEmpty()) << run.output;
        EXPECT_THAT(run.output, HasSubstr("■ Message Saved to Fido Area: " + area + "\n"));
        EXPECT_EQ(testing::readMsgArea(area).size(), 1u);
    }
}

TEST(AddressRefusalTest, NetmailWithoutDestinationWarnsAndPosts) {
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    const testing::ProgramRun run =
        testing::runProgram(testing::quillonBinary(), {"/AF" + area, "/O2:250/1", "/YN"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(warningsOf(run.output),
                ::testing::ElementsAre("■ Warning: a netmail (/YN) without a destination "
                                       "address: give it with /D or TO_ADDRESS"));
    EXPECT_EQ(testing::readMsgArea(area).size(), 1u);
}

// "/tmp/.../weekly.txt" begins like an option: it is read as one, with a warning that says
// what was probably meant.
TEST(AddressRefusalTest, AnExistingPathReadAsAnOptionWarns) {
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    const std::string text = dir.writeFile("weekly.txt", "Hello\r\n");
    ASSERT_THAT(text, StartsWith("/"));
    const testing::ProgramRun run =
        testing::runProgram(testing::quillonBinary(), {"/AF" + area, text});
    const std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(text[1]))));
    EXPECT_THAT(warningsOf(run.output),
                Contains("■ Warning: " + text + " was read as option /" + letter +
                         "; for a text file write /R" + text))
        << run.output;
}

}  // namespace
}  // namespace quillon
