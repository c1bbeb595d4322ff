// A run that keeps its base open from its first message to its last, while other quillon
// processes post single messages into the same base between its messages: every message of
// both is there exactly once, and the base holds together by its format's invariants. The
// run's format re-reads under its lock what the single posts changed (counts, sizes, the
// last index entry, the next *.MSG number).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fault/fault_base.h"
#include "tests/stress/area_checks.h"
#include "tests/stress/posting.h"
#include "tests/util/temp_dir.h"

namespace quillon::stress {
namespace {

using testing::TempDir;

constexpr int runPosts = 100;
constexpr int singlePosts = 25;

class OpenRunTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OpenRunTest, SinglePostsBetweenTheRunsMessagesAreAllKept) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const std::string baseDir = dir.makeDir("base");
    if (c.format == 'E') dir.makeDir("base/AREA1");
    const std::string id = areaIn(c, baseDir);
    if (c.format != 'F') {
        ASSERT_EQ(createArea(id), ErrorCode::none);
    }
    const std::string pattern = writePostFiles(dir, "run", runPosts);
    writePostFiles(dir, "single", singlePosts);
    std::multiset<std::string> expected;
    for (int n = 0; n < runPosts; ++n) expected.insert(serialLine("run", n));
    for (int n = 0; n < singlePosts; ++n) expected.insert(serialLine("single", n));

    ProgramRun run;
    std::vector<ProgramRun> singles(singlePosts);
    std::thread runner([&] { run = postFiles(id, pattern); });
    for (int n = 0; n < singlePosts; ++n) {
        std::string name = std::to_string(n);
        while (name.size() < 3) name.insert(name.begin(), '0');
        singles[n] = postFiles(id, dir.file("single/p" + name + ".txt"));
    }
    runner.join();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(countLines(run, "Message Saved to"), runPosts) << run.output;
    for (const ProgramRun& single : singles) EXPECT_EQ(single.exitCode, 0) << single.output;

    const ReadBack back = readArea(id);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.messages.size(), expected.size());
    EXPECT_EQ(linesStartingWith(back, "Serial "), expected);
    EXPECT_EQ(checkFormat(c.format, baseDir), Problems{});
}

std::vector<FormatCase> openRunCases() {
    std::vector<FormatCase> cases;
    for (const FormatCase& c : allFormatCases()) {
        if (c.format != 'P') cases.push_back(c);  // a packet per message: nothing to share
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, OpenRunTest, ::testing::ValuesIn(openRunCases()), caseName);

}  // namespace
}  // namespace quillon::stress
