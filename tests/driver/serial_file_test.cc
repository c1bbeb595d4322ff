// The MSGID serial file never overwrites what it does not own: a symbolic link in its place
// or a file that holds something else is left byte for byte, with one warning, and the run's
// serials are then random, so that runs that cannot use the file do not repeat each other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/driver/serial_posts.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramRun;
using testing::readWholeFile;
using testing::msgIdsBelow;
using testing::postEcho;
using testing::TempDir;

const std::string configText = "AREA_ID Fsomewhere\r\nSUBJECT kept as it is\r\n";

TEST(SerialFileTest, LinkedOrForeignFileIsLeftByteForByte) {
    struct Case {
        const char* what;
        const char* serialName;  // relative to the test directory; "" = the default place
        bool link;               // serialName is a symbolic link to target.txt
        bool byKeyword;          // SERIAL_FILE in the configuration file, else the variable
        std::string target;      // the bytes of target.txt (the file named, or linked to)
        const char* reason;
    };
    // The open refuses the link itself, whatever it points to (no system call failed).
    const char* const linked = "access denied: ";
    const char* const foreign = "it holds something other than a serial (DOS error 13)";
    const Case cases[] = {
        {"link by variable", "msgid.serial", true, false, configText, linked},
        {"link by keyword", "msgid.serial", true, true, configText, linked},
        {"link at the default place", "", true, false, configText, linked},
        // Even a link to a file that looks like a serial file is not written through.
        {"link to a serial record", "msgid.serial", true, false, "00000010\n", linked},
        {"dangling link", "msgid.serial", true, false, "", linked},
        {"keyword names the configuration file", "q.cfg", false, true, "", foreign},
        {"text file", "target.txt", false, false, "not a serial at all", foreign},
        {"digits and more", "target.txt", false, false, "0000abcd and some text\n", foreign},
        {"digits and a second line", "target.txt", false, false, "0000abcd\n0000abce\n", foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string area = dir.makeDir("area");
        std::map<std::string, std::string> env = {{"QUILLON_SERIAL_FILE", ""},
                                                  {"XDG_STATE_HOME", dir.file("state")}};
        const bool dangling = c.link && c.target.empty();
        const std::string target =
            dangling ? dir.file("target.txt") : dir.writeFile("target.txt", c.target);
        std::string serialFile = c.serialName[0] == '\0' ? dir.file("state/quillon/msgid.serial")
                                                         : dir.file(c.serialName);
        if (c.link) {
            std::filesystem::create_directories(std::filesystem::path(serialFile).parent_path());
            std::filesystem::create_symlink(target, serialFile);
        }
        std::string config = configText;
        if (c.byKeyword) config += "SERIAL_FILE " + serialFile + "\r\n";
        const std::string configFile = dir.writeFile("q.cfg", config);
        if (std::string(c.serialName) == "q.cfg") serialFile = configFile;
        if (!c.byKeyword && c.serialName[0] != '\0') env["QUILLON_SERIAL_FILE"] = serialFile;

        const ProgramRun r = postEcho(area, env, {"/C" + configFile});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_THAT(r.output, HasSubstr("■ Warning: MSGID serial file " + serialFile +
                                        " cannot be used: " + c.reason));
        EXPECT_THAT(r.output, HasSubstr("; serials are random\n"));
        if (c.link) {
            EXPECT_THAT(r.output, HasSubstr(serialFile +
                                            " is not an ordinary file, or is a symbolic link (DOS "
                                            "error 5); serials are random\n"));
        }
        EXPECT_EQ(msgIdsBelow(area).size(), 1u) << r.output;
        if (dangling) {
            EXPECT_FALSE(std::filesystem::exists(target));
        } else {
            EXPECT_EQ(readWholeFile(target), c.target);
        }
        EXPECT_EQ(readWholeFile(configFile), config);
        if (c.link) {
            EXPECT_TRUE(std::filesystem::is_symlink(serialFile));
        }
    }
}

// What a serial file of quillon's own can hold: it is used and rewritten as one record.
TEST(SerialFileTest, OwnRecordsAreUsed) {
    struct Case {
        const char* what;
        std::string stored;
        const char* serial;  // the MSGID serial the post gets; "" = from the time
    };
    const Case cases[] = {
        {"record", "f0000010\n", "f0000011"},
        {"hand-written upper case, CR LF", "F0000010\r\n", "f0000011"},
        {"without a line end", "f0000010", "f0000011"},
        {"NUL bytes a crash left", std::string(9, '\0'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.writeFile("msgid.serial", c.stored);
        const std::string area = dir.makeDir("area");
        const ProgramRun r = postEcho(area, {{"QUILLON_SERIAL_FILE", file}});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_THAT(r.output, Not(HasSubstr("Warning")));
        const std::vector<std::string> serials = msgIdsBelow(area);
        ASSERT_EQ(serials.size(), 1u);
        if (c.serial[0] != '\0') {
            EXPECT_EQ(serials[0], c.serial);
        }
        EXPECT_EQ(readWholeFile(file), serials[0] + "\n");
    }
}

// Runs that cannot use the file, one quickly after the other (the clock-made serials of the
// same tick used to repeat): every serial of every run differs.
TEST(SerialFileTest, FallbackSerialsDifferAcrossRuns) {
    constexpr int runs = 30;
    constexpr int textsPerRun = 3;
    TempDir dir;
    const std::string foreign = dir.writeFile("foreign.txt", "not a serial\n");
    for (int n = 0; n < textsPerRun; ++n) {
        dir.writeFile("texts/t" + std::to_string(n) + ".txt", "text " + std::to_string(n) + "\n");
    }
    std::vector<std::string> serials;
    for (int run = 0; run < runs; ++run) {
        const std::string area = dir.makeDir("area" + std::to_string(run));
        const ProgramRun r =
            postEcho(area, {{"QUILLON_SERIAL_FILE", foreign}}, {"/R" + dir.file("texts") + "/*.txt"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::vector<std::string> of = msgIdsBelow(area);
        ASSERT_EQ(of.size(), std::size_t{textsPerRun}) << r.output;
        serials.insert(serials.end(), of.begin(), of.end());
    }
    EXPECT_EQ(std::set<std::string>(serials.begin(), serials.end()).size(), serials.size());
    EXPECT_EQ(readWholeFile(foreign), "not a serial\n");
}

}  // namespace
}  // namespace quillon
