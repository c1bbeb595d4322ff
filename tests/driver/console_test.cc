// Console lines and exit codes of the real quillon binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/format_registry.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

const std::vector<std::string> bannerLines = {
    "", "Quillon v1.11 - Message Base Posting Tool for JAM/HUDSON/FIDO/EZYCOM/SQUISH/PKT"};

const std::vector<std::string> usageLines = {
    "",
    "SYNTAX: QUILLON <options>",
    "",
    "<options>",
    "=========",
    "/E                       - Erase file after it has been posted",
    "/B<block name>           - Area Block to Use in Config File",
    "/R<textfile>             - Read Text from File",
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

struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;  // created in the working directory
    std::vector<std::string> lines;            // after the banner
    int exitCode;
};

TEST(ConsoleTest, LinesAndExitCodesOfTheRun) {
    const std::string down = "■ Quillon v1.11 down";
    const Case cases[] = {
        {"no arguments: usage, no key wait", {}, {}, usageLines, 0},
        {"no area", {"notAnOption", "/TX"}, {}, {"■ No Message Area Given", down}, 1},
        {"pattern matches nothing",
         {"/AQ1", "/Rnothing*.txt"},
         {{"nothing.doc", ""}},
         {"■ ERROR: could not find nothing*.txt", down},
         3},
        {"missing config file, before any option",
         {"/AQ1", "/Cmissing.cfg"},
         {},
         {"■ Reading Config File: missing.cfg", "■ ERROR: Could not open: missing.cfg",
          "■ Quillon v1.11 Down."},
         4},
        {"letter without a format", {"/AQ:\\BASE"}, {}, {"Unable to open msg base: Q:\\BASE"}, 5},
        {"RemoteAccess files missing",
         {"/AR1"},
         {},
         {"■ ERROR: Cannot Open: CONFIG.RA", "■ Quillon v1.11 down."},
         2},
        {"GEcho files missing",
         {"/AG", "/NGECHO_HELP"},
         {},
         {"■ ERROR: Cannot Open: SETUP.GE", "■ Quillon v1.11 down."},
         2},
        {"config block and relative pattern, every match tried",
         {"/Cq.cfg", "/bnews"},
         {{"q.cfg", "AREA_BLOCK NEWS\r\nAREA_ID Q1\r\nIMPORT_FILE *.TXT\r\nEND_AREA\r\n"},
          {"a.txt", "one\n"},
          {"b.txt", "two\n"}},
         {"■ Reading Config File: q.cfg", "Unable to open msg base: Q1",
          "Unable to open msg base: Q1"},
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& [name, bytes] : c.files) dir.writeFile(name, bytes);
        const testing::ProgramRun run =
            testing::runProgram(testing::quillonBinary(), c.args, dir.path(), {}, 20);
        std::vector<std::string> expected = bannerLines;
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_THAT(testing::splitLines(run.output), ElementsAreArray(expected));
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_THAT(run.output, Not(HasSubstr("\x1b")));  // no colours into a pipe
    }
}

TEST(ConsoleTest, SavedMessageIsReportedAndItsTextFileErased) {
    FormatRegistry registry;
    (void)registerAllFormats(registry);
    if (registry.find('F') == nullptr) GTEST_SKIP() << "the Fido *.MSG format is not built in";
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    const std::string text = dir.writeFile("news.txt", "Hello\n");
    const testing::ProgramRun run =
        testing::runProgram(testing::quillonBinary(), {"/AF" + area, "/E", "/R" + text});
    std::vector<std::string> expected = bannerLines;
    expected.insert(expected.end(), {"■ Posting: " + text, "■ Message Saved to Fido Area: " + area,
                                     "■ Erasing " + text});
    EXPECT_THAT(testing::splitLines(run.output), ElementsAreArray(expected));
    EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
}  // namespace quillon
