// MSGIDs never repeat: the real quillon binary takes its serials from the serial file, so
// runs in the same second and processes running at the same time all get their own, and it
// falls back to random serials (unique within the run) when the file cannot be used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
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

// Parses a serial as base 16, so "00000010" gives 16. std::stoul throws when no digit can be read,
// which fails the test instead of passing a bad serial off as 0.
std::uint32_t hex(const std::string& digits) {
    return static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
}

TEST(MsgIdSerialTest, TwoQuickRunsGiveDistinctMsgIds) {
    TempDir dir;
    const std::string area = dir.makeDir("area");
    // Both runs get the same file, so the second has to carry on from what the first left there.
    const std::map<std::string, std::string> env = {{"QUILLON_SERIAL_FILE", dir.file("serial")}};
    for (int run = 0; run < 2; ++run) {
        const ProgramRun r = postEcho(area, env);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_THAT(r.output, Not(HasSubstr("Warning")));
    }
    // Serials are compared as text here. With a fixed width and lower-case digits, text order
    // equals number order, so std::max below finds the later serial whichever order the list has.
    const std::vector<std::string> serials = msgIdsBelow(area);
    ASSERT_EQ(serials.size(), 2u);
    EXPECT_NE(serials[0], serials[1]);
    // The file holds the last serial issued, eight lower-case digits and a line end.
    EXPECT_EQ(dir.readFile("serial"), std::max(serials[0], serials[1]) + "\n");
}

TEST(MsgIdSerialTest, EightProcessesAtOnceGiveDistinctMsgIds) {
    constexpr int processes = 8;
    constexpr int postsEach = 200;
    TempDir dir;
    const std::map<std::string, std::string> env = {{"QUILLON_SERIAL_FILE", dir.file("serial")}};
    // All texts and areas are made before the first thread starts. Each writer has its own pair of
    // directories, while the serial file is common to all eight.
    for (int p = 0; p < processes; ++p) {
        for (int n = 0; n < postsEach; ++n) {
            dir.writeFile("texts" + std::to_string(p) + "/t" + std::to_string(n) + ".txt",
                          "Post " + std::to_string(n) + " of writer " + std::to_string(p) + "\r\n");
        }
        dir.makeDir("area" + std::to_string(p));
    }
    // Sized up front: each thread assigns only its own element, so the vector never reallocates
    // under them and needs no lock.
    std::vector<ProgramRun> runs(processes);
    std::vector<std::thread> threads;
    for (int p = 0; p < processes; ++p) {
        // p is captured by value because the loop goes on changing it while the thread starts; by
        // reference, a thread could pick up another writer's number.
        threads.emplace_back([&, p] {
            const std::string n = std::to_string(p);
            runs[p] = postEcho(dir.file("area" + n), env, {"/R" + dir.file("texts" + n) + "/*.txt"});
        });
    }
    // Results may be read only after the joins. A fatal assertion between starting and joining
    // would leave by return and destroy joinable threads, which ends the whole test program.
    for (std::thread& t : threads) t.join();
    for (const ProgramRun& r : runs) {
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_THAT(r.output, Not(HasSubstr("Warning")));
    }
    // The search starts at the common parent, so it covers all eight areas: 8 * 200 = 1600
    // serials. The count is checked first because a lost post would not show up as a duplicate,
    // and because rbegin() below needs a non-empty set.
    const std::vector<std::string> serials = msgIdsBelow(dir.path());
    ASSERT_EQ(serials.size(), std::size_t{processes * postsEach});
    const std::set<std::string> distinct(serials.begin(), serials.end());
    EXPECT_EQ(distinct.size(), serials.size());
    // No serial was handed out beyond the last one the file records.
    EXPECT_EQ(dir.readFile("serial"), *distinct.rbegin() + "\n");
}

TEST(MsgIdSerialTest, DefaultFileIsMadeUnderTheStateDirectory) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;  // "@" stands for the test's directory
        const char* file;                        // relative to it
    };
    const Case cases[] = {
        {"XdgStateHome",
         {{"XDG_STATE_HOME", "@/state"}, {"HOME", "@/home"}},
         "state/quillon/msgid.serial"},
        {"Home",
         {{"XDG_STATE_HOME", ""}, {"HOME", "@/home"}},
         "home/.local/state/quillon/msgid.serial"},
        {"RelativeXdgIgnored",
         {{"XDG_STATE_HOME", "state"}, {"HOME", "@/home"}},
         "home/.local/state/quillon/msgid.serial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::map<std::string, std::string> env = {{"QUILLON_SERIAL_FILE", ""}};
        // Taken by copy, since the cases are const and the value is edited. With the directory
        // /tmp/x, "@/state" becomes /tmp/x/state; a value without "@", such as "state", stays
        // relative.
        for (auto [name, value] : c.env) {
            if (const std::size_t at = value.find('@'); at != std::string::npos) {
                value.replace(at, 1, dir.path());
            }
            env[name] = value;
        }
        const ProgramRun r = postEcho(dir.makeDir("area"), env);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The test makes only the area itself, so finding the serial at c.file also shows that the
        // run created the directories leading to it.
        const std::vector<std::string> serials = msgIdsBelow(dir.file("area"));
        ASSERT_EQ(serials.size(), 1u);
        EXPECT_EQ(dir.readFile(c.file), serials[0] + "\n");
    }
}

TEST(MsgIdSerialTest, ConfigurationKeywordOverridesTheEnvironment) {
    TempDir dir;
    const std::string config =
        dir.writeFile("q.cfg", "SERIAL_FILE " + dir.file("cfg.serial") + "\r\n");
    // The two sources name different files, so the one that exists afterwards tells which setting
    // won.
    const ProgramRun r = postEcho(dir.makeDir("area"),
                              {{"QUILLON_SERIAL_FILE", dir.file("env.serial")}}, {"/C" + config});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(dir.readFile("cfg.serial"), msgIdsBelow(dir.file("area")).at(0) + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("env.serial")));
}

TEST(MsgIdSerialTest, CounterNeverFallsBehindTheFileOrTheTime) {
    struct Case {
        const char* name;
        std::string stored;  // the file's bytes before the post
        bool fromFile;       // the serial is the stored one + 1; otherwise at least the time
    };
    const Case cases[] = {
        {"AheadOfTheTime", "fffffff0\n", true},
        {"BehindTheTime", "00000010\n", false},
        {"Empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.writeFile("serial", c.stored);
        // Read before the run starts, so a serial taken from the clock cannot be lower, even when
        // the second changes meanwhile.
        const std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr));
        const ProgramRun r = postEcho(dir.makeDir("area"), {{"QUILLON_SERIAL_FILE", file}});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::vector<std::string> serials = msgIdsBelow(dir.file("area"));
        ASSERT_EQ(serials.size(), 1u);
        // A serial continued from the file is known exactly: fffffff0 + 1 = fffffff1. One taken
        // from the clock has only a lower bound; the stored 00000010 is just 16, far behind the
        // time.
        if (c.fromFile) {
            EXPECT_EQ(serials[0], "fffffff1");
        } else {
            EXPECT_GE(hex(serials[0]), before);
        }
        EXPECT_EQ(dir.readFile("serial"), serials[0] + "\n");
    }
}

TEST(MsgIdSerialTest, UnusableFileFallsBackToTheClockWithoutRepeats) {
    TempDir dir;
    // Five texts go through a single run, so a fallback that repeated itself within the run would
    // show.
    for (int n = 0; n < 5; ++n) dir.writeFile("texts/t" + std::to_string(n) + ".txt", "x\r\n");
    const std::string area = dir.makeDir("area");
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"MissingDirectory", dir.file("no/such/dir/serial")},  // named, so never created
        {"UsedUp", dir.writeFile("used-up", "ffffffff\n")},
        {"IsADirectory", dir.makeDir("a-directory")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The area is emptied for each case; otherwise the second case would find ten messages
        // instead of five.
        std::filesystem::remove_all(area);
        std::filesystem::create_directory(area);
        const ProgramRun r =
            postEcho(area, {{"QUILLON_SERIAL_FILE", c.file}}, {"/R" + dir.file("texts") + "/*.txt"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // Said once, not for every post, and the posts still go in.
        const std::string warning = "Warning: MSGID serial file " + c.file + " cannot be used";
        EXPECT_THAT(r.output, HasSubstr(warning));
        // Equal first and last positions mean one occurrence. They are also equal when the text is
        // absent, so the check above must come with this one.
        EXPECT_EQ(r.output.find(warning), r.output.rfind(warning)) << r.output;
        const std::vector<std::string> serials = msgIdsBelow(area);
        ASSERT_EQ(serials.size(), 5u);
        EXPECT_EQ(std::set<std::string>(serials.begin(), serials.end()).size(), 5u);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
    // The highest 32-bit serial has no successor, and the file must keep it rather than wrap round
    // to low numbers.
    EXPECT_EQ(dir.readFile("used-up"), "ffffffff\n");
}

}  // namespace
}  // namespace quillon
