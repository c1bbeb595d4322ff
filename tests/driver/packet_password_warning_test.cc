// A PACKET_PASSWORD longer than the packet header's 8 characters, or with a blank in it, used
// to be cut without a word, and the link then refused the packets for a password the sysop
// never wrote. Now the run warns, naming the value's problem but never the password, on the
// console and in the log; the packet still carries what fits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramRun;
using testing::TempDir;

TEST(PacketPasswordWarningTest, CutPasswordIsWarnedAboutWithoutShowingIt) {
    struct Case {
        const char* value;
        const char* problem;  // nullptr: no warning
        const char* sent;     // the password in the packet header
    };
    const Case cases[] = {
        {"Qx7pLm", nullptr, "Qx7pLm"},
        {"Qx7pLm2z", nullptr, "Qx7pLm2z"},
        {"Qx7pLm2zKw", "has 10 characters (a packet holds 8 at most): only its first 8",
         "Qx7pLm2z"},
        {"Qx7p Zq9w", "holds a blank (a packet password is one word): only its first 4", "Qx7p"},
        {"Qx7pLm2zKw Zq9w",
         "holds a blank (a packet password is one word) and its first word has 10 characters",
         "Qx7pLm2z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TempDir dir;
        dir.makeDir("out");
        const std::string config =
            dir.writeFile("q.cfg", std::string("PACKET_PASSWORD ") + c.value + "\r\n");
        const std::string text = dir.writeFile("t.txt", "Hello\r\n");
        const ProgramRun run = testing::runProgram(
            testing::quillonBinary(), {"/C" + config, "/AP" + dir.file("out"), "/R" + text,
                                       "/O2:250/10", "/D2:250/20", "/K" + dir.file("run.log")});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::string log = dir.readFile("run.log");
        for (const std::string& lines : {run.output, log}) {
            if (c.problem == nullptr) {
                EXPECT_THAT(lines, Not(HasSubstr("PACKET_PASSWORD")));
            } else {
                EXPECT_THAT(lines, HasSubstr("Warning: " + config + " line 1: PACKET_PASSWORD " +
                                             c.problem));
            }
            // No part of a secret reaches the console or the log.
            EXPECT_THAT(lines, Not(HasSubstr("Qx7p")));
            EXPECT_THAT(lines, Not(HasSubstr("Zq9w")));
        }
        const ProgramRun listed = testing::runProgram(testing::quillonBaseBinary(),
                                                      {"list", "P" + dir.file("out"), "--json"});
        EXPECT_THAT(listed.output, HasSubstr(std::string("\"password\":\"") + c.sent + "\""));
    }
}

}  // namespace
}  // namespace quillon
