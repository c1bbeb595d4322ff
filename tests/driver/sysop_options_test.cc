// The options and keywords a sysop's scheduled runs use, through the real quillon binary:
// quiet runs, the log file, the origin line option and the packet header of a secured link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/driver/split_run.h"
#include "tests/util/le_bytes.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::le16;
using ::testing::Not;
using testing::runSplit;
using testing::SplitRun;
using testing::TempDir;

TEST(QuietRunTest, SuccessPrintsNothingAndFailurePrintsOnlyItsLinesToStandardError) {
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    dir.writeFile("t.txt", "Hello\n");
    dir.writeFile("quiet.cfg", "QUIET YES\r\n");
    for (const std::vector<std::string>& quiet :
         {std::vector<std::string>{"/Q"}, std::vector<std::string>{"/Cquiet.cfg"}}) {
        SCOPED_TRACE(quiet.front());
        std::vector<std::string> args = quiet;
        args.insert(args.end(), {"/AF" + area, "/Rt.txt", "/Xtypo"});
        const SplitRun saved = runSplit(dir, args);
        EXPECT_EQ(saved.exitCode, 0);
        EXPECT_EQ(saved.out, "");
        // The warning goes where the failure lines go: a typo in a cron job reaches the sysop.
        EXPECT_THAT(testing::splitLines(saved.err),
                    ElementsAre(AllOf(HasSubstr("■ Warning: unknown character set \"typo\""))));

        args = quiet;
        args.insert(args.end(), {"/AJmissing", "/Rt.txt"});
        const SplitRun failed = runSplit(dir, args);
        EXPECT_EQ(failed.exitCode, 5);
        EXPECT_EQ(failed.out, "");
        EXPECT_THAT(testing::splitLines(failed.err),
                    ElementsAre("Unable to open msg base: Jmissing",
                                AllOf(HasSubstr("■ Reason: "), HasSubstr("quillon-base create"))));
    }
    // Without /Q the same failure is on standard output, banner first, as always.
    const SplitRun loud = runSplit(dir, {"/AJmissing", "/Rt.txt"});
    EXPECT_EQ(loud.err, "");
    EXPECT_THAT(loud.out, HasSubstr("Message Base Posting Tool"));
    EXPECT_THAT(loud.out, HasSubstr("Unable to open msg base: Jmissing\n"));
}

TEST(LogFileTest, EveryLineIsAppendedWithTimeAndProcessId) {
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    dir.writeFile("t.txt", "Hello\n");
    dir.writeFile("log.cfg", "LOG_FILE keyword.log\r\n");
    dir.writeFile("keyword.log", "an earlier line\n");
    const SplitRun byKeyword = runSplit(dir, {"/Clog.cfg", "/AF" + area, "/Rt.txt"});
    const SplitRun byOption = runSplit(dir, {"/Q", "/Koption.log", "/AJmissing", "/Rt.txt"});
    EXPECT_EQ(byKeyword.exitCode, 0);
    EXPECT_EQ(byOption.exitCode, 5);

    const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[\d+\] .+)");
    const std::vector<std::string> keywordLines = testing::splitLines(dir.readFile("keyword.log"));
    ASSERT_GE(keywordLines.size(), 4u);
    EXPECT_EQ(keywordLines.front(), "an earlier line");  // appended, never rewritten
    const std::vector<std::string> added(keywordLines.begin() + 1, keywordLines.end());
    for (const std::string& line : added) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    EXPECT_THAT(added.back(), HasSubstr("] Message Saved to Fido Area: " + area));
    EXPECT_THAT(dir.readFile("keyword.log"), HasSubstr("] Posting: " + dir.file("t.txt") + "\n"));

    // A quiet run still logs everything, the lines it kept off the console too.
    const std::string optionLog = dir.readFile("option.log");
    EXPECT_THAT(optionLog, HasSubstr("] Quillon v1.11 - Message Base Posting Tool"));
    EXPECT_THAT(optionLog, HasSubstr("] Unable to open msg base: Jmissing\n"));
    EXPECT_THAT(optionLog, HasSubstr("] Reason: "));
}

// Several runs logging into one file at the same time: every line arrives whole, each with
// its own process's stamp, and none is lost.
TEST(LogFileTest, ConcurrentRunsKeepTheirLinesWhole) {
    TempDir dir;
    constexpr int runs = 6;
    constexpr int textsPerRun = 20;
    std::string script;
    for (int r = 0; r < runs; ++r) {
        const std::string texts = dir.makeDir("texts" + std::to_string(r));
        for (int t = 0; t < textsPerRun; ++t) {
            dir.writeFile("texts" + std::to_string(r) + "/" + std::to_string(t) + ".txt", "Hi\n");
        }
        const std::string area = dir.makeDir("area" + std::to_string(r));
        script += "\"$0\" /Q /Kshared.log /AF" + area + " \"/R" + texts + "/*.txt\" & ";
    }
    script += "wait";
    const testing::ProgramRun run =
        testing::runProgram("/bin/sh", {"-c", script, testing::quillonBinary()}, dir.path());
    EXPECT_EQ(run.output, "");
    const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[(\d+)\] (.+))");
    int saved = 0;
    std::set<std::string> processes;
    for (const std::string& line : testing::splitLines(dir.readFile("shared.log"))) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(line, parts, stamped)) << line;
        processes.insert(parts[1].str());
        if (parts[2].str().starts_with("Message Saved to Fido Area: ")) ++saved;
    }
    EXPECT_EQ(saved, runs * textsPerRun);
    EXPECT_EQ(processes.size(), static_cast<std::size_t>(runs));
}

TEST(OriginOptionTest, SetsTheOriginLineLikeTheKeyword) {
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    dir.writeFile("t.txt", "Hello\n");
    ASSERT_EQ(
        testing::runProgram(testing::quillonBinary(),
                            {"/AF" + area, "/Rt.txt", "/O2:250/10", "/IThe_Quill_BBS"}, dir.path())
            .exitCode,
        0);
    const testing::ProgramRun dump =
        testing::runProgram(testing::quillonDumpBinary(), {"F" + area});
    EXPECT_THAT(dump.output, HasSubstr("\n  ---\n   * Origin: The Quill BBS (2:250/10)\n"));
}

// The header of a type 2+ packet: password at 26 (8 bytes), origin and destination node at
// 0 and 2, nets at 20 and 22, zones at 34/36 and 46/48, points at 50 and 52.
TEST(PacketKeywordsTest, PasswordAndHeaderAddressesGoIntoThePacketHeader) {
    TempDir dir;
    const std::string out = dir.makeDir("out");
    dir.writeFile("t.txt", "Hello\n");
    dir.writeFile("link.cfg",
                  "PACKET_PASSWORD SECRET12345\r\nPACKET_FROM 2:250/1.7\r\nPACKET_TO 2:251/2\r\n");
    ASSERT_EQ(testing::runProgram(testing::quillonBinary(),
                                  {"/Clink.cfg", "/AP" + out, "/Rt.txt", "/O2:250/10", "/D2:250/20",
                                   "/YE", "/NTEST"},
                                  dir.path())
                  .exitCode,
              0);
    const std::vector<std::string> packets = dir.list("out");
    ASSERT_EQ(packets.size(), 1u);
    const std::string packet = dir.readFile("out/" + packets.front());
    ASSERT_GT(packet.size(), 92u);
    EXPECT_EQ(packet.substr(26, 8), "SECRET12");
    EXPECT_EQ(le16(packet, 0), 1);        // origin node
    EXPECT_EQ(le16(packet, 2), 2);        // destination node
    EXPECT_EQ(le16(packet, 20), 0xFFFF);  // a point origin's net
    EXPECT_EQ(le16(packet, 38), 250);     // its real net, the auxiliary net
    EXPECT_EQ(le16(packet, 22), 251);
    EXPECT_EQ(le16(packet, 34), 2);
    EXPECT_EQ(le16(packet, 36), 2);
    EXPECT_EQ(le16(packet, 50), 7);
    EXPECT_EQ(le16(packet, 52), 0);
    // The packed message keeps the message's own addresses (orig node 60, dest node 62).
    EXPECT_EQ(le16(packet, 60), 10);
    EXPECT_EQ(le16(packet, 62), 20);

    // Without the keywords the password field stays zero.
    const std::string plain = dir.makeDir("plain");
    ASSERT_EQ(
        testing::runProgram(testing::quillonBinary(),
                            {"/AP" + plain, "/Rt.txt", "/O2:250/10", "/D2:250/20"}, dir.path())
            .exitCode,
        0);
    const std::string plainPacket = dir.readFile("plain/" + dir.list("plain").front());
    EXPECT_EQ(plainPacket.substr(26, 8), std::string(8, '\0'));
    EXPECT_EQ(le16(plainPacket, 0), 10);
}

TEST(LockWaitTest, VariableThatIsNoNumberIsAWarningAndTheRunGoesOn) {
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    dir.writeFile("t.txt", "Hello\n");
    const testing::ProgramRun run =
        testing::runProgram(testing::quillonBinary(), {"/AF" + area, "/Rt.txt"}, dir.path(),
                            {{"QUILLON_LOCK_WAIT", "soon"}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(testing::splitLines(run.output),
                ElementsAre("", HasSubstr("Message Base Posting Tool"),
                            "■ Warning: QUILLON_LOCK_WAIT: lock wait \"soon\" is no number of "
                            "seconds from 0 to 86400; the wait stays 15 seconds",
                            "■ Posting: " + dir.file("t.txt"),
                            "■ Message Saved to Fido Area: " + area));
}

}  // namespace
}  // namespace quillon
