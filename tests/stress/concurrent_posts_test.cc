// Several quillon processes posting into the same base of each format at the same moment:
// every message must be there exactly once, read back through the reading side, and the base
// must hold together by its format's invariants afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/stress/area_checks.h"
#include "tests/stress/posting.h"
#include "tests/util/temp_dir.h"

namespace quillon::stress {
namespace {

using testing::TempDir;

// Starts four writers at once for each case, then compares what they stored with what they were
// given. Area identifiers are expanded to real paths, post files are written per writer, and the
// expected serial lines are collected per area, so writers sharing an area share one entry. Once
// the runs are checked for exit code and output, the areas are read back and the base is checked
// on disk; packets go through the packet parser instead.
constexpr int writersPerCase = 4;

// The format letter picks the setup and the checks; areas needs at least writersPerCase entries,
// since the test indexes it by writer.
struct StressCase {
    const char* name;
    char format;
    // One area identifier per writer; "@" stands for the base directory.
    std::vector<std::string> areas;
    int postsPerWriter;
};

void PrintTo(const StressCase& c, std::ostream* os) { *os << c.name; }

std::string expand(std::string id, const std::string& baseDir) {
    if (const std::size_t at = id.find('@'); at != std::string::npos) id.replace(at, 1, baseDir);
    return id;
}

// Reads the board number after the format letter, three digits for Hudson and four for Ezycom. The
// set drops repeats and sorts, so E0001@, E0001@, E0100@, E0101@ gives 1, 100, 101.
std::vector<int> boardsOf(const StressCase& c) {
    std::set<int> boards;
    if (c.format != 'H' && c.format != 'E') return {};
    const std::size_t digits = c.format == 'H' ? 3 : 4;
    for (const std::string& id : c.areas) boards.insert(std::stoi(id.substr(1, digits)));
    return {boards.begin(), boards.end()};
}

class ConcurrentPostsTest : public ::testing::TestWithParam<StressCase> {};

TEST_P(ConcurrentPostsTest, EveryMessageStoredOnceAndBaseConsistent) {
    const StressCase& c = GetParam();
    TempDir dir;
    const std::string baseDir = dir.makeDir("base");
    if (c.format == 'E') {
        dir.makeDir("base/AREA1");
        dir.makeDir("base/AREA2");
    }
    std::vector<std::pair<std::string, std::string>> writers;
    std::map<std::string, std::multiset<std::string>> expected;  // area -> serial lines
    for (int w = 0; w < writersPerCase; ++w) {
        const std::string writer = "w" + std::to_string(w);
        const std::string id = expand(c.areas[w], baseDir);
        writers.emplace_back(id, writePostFiles(dir, writer, c.postsPerWriter));
        // A multiset, so that a message stored twice is a mismatch and not merged away.
        for (int n = 0; n < c.postsPerWriter; ++n) expected[id].insert(serialLine(writer, n));
    }
    if (c.format == 'J' || c.format == 'S') {
        // One call before the writers start is enough, as all four name the same area in these
        // cases.
        ASSERT_EQ(createArea(writers.front().first), ErrorCode::none);
    }

    const std::vector<ProgramRun> runs = postAtOnce(writers);
    for (const ProgramRun& run : runs) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(countLines(run, "Message Saved to"), c.postsPerWriter) << run.output;
        EXPECT_EQ(countLines(run, "Error saving"), 0) << run.output;
    }

    Problems problems;
    if (c.format == 'P') {
        std::multiset<std::string> all;
        // readPackets returns the serials of the whole directory, so the expected lines are merged
        // over all areas first.
        for (const auto& [id, serials] : expected) all.insert(serials.begin(), serials.end());
        EXPECT_EQ(readPackets(baseDir, problems), all);
    } else {
        for (const auto& [id, serials] : expected) {
            SCOPED_TRACE(id);
            const ReadBack back = readArea(id);
            ASSERT_TRUE(back.opened);
            // Catches an extra message without a serial line, which the comparison of lines would
            // miss.
            EXPECT_EQ(back.messages.size(), serials.size());
            EXPECT_EQ(linesStartingWith(back, "Serial "), serials);
        }
        problems = checkFormat(c.format, baseDir, boardsOf(c));
    }
    // Comparing with an empty list makes a failure print the problems found.
    EXPECT_EQ(problems, Problems{});
}

// Packets are named DDHHMMhh.PKT: one minute holds 100 names, so a packet case posts fewer.
INSTANTIATE_TEST_SUITE_P(
    Formats, ConcurrentPostsTest,
    ::testing::Values(
        StressCase{"Jam", 'J', {"J@/news", "J@/news", "J@/news", "J@/news"}, 50},
        StressCase{"Squish", 'S', {"S@/area", "S@/area", "S@/area", "S@/area"}, 50},
        StressCase{"HudsonSameBoard", 'H', {"H001@", "H001@", "H001@", "H001@"}, 50},
        StressCase{"HudsonOtherBoards", 'H', {"H001@", "H001@", "H002@", "H200@"}, 50},
        StressCase{"EzycomSameBoard", 'E', {"E0001@", "E0001@", "E0001@", "E0001@"}, 50},
        StressCase{"EzycomOtherBoards", 'E', {"E0001@", "E0001@", "E0100@", "E0101@"}, 50},
        StressCase{"FidoMsg", 'F', {"F@", "F@", "F@", "F@"}, 50},
        StressCase{"Packets", 'P', {"P@", "P@", "P@", "P@"}, 20}),
    [](const ::testing::TestParamInfo<StressCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon::stress
