// quillon processes posting into one Ezycom base at the same moment, several into the same
// board and others into other boards: the text file lock serialises the writers of a board,
// the fast index and count locks those of different boards, so no message, fast index entry
// or count is lost, and every header points at its own text.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/formats/ezycom/ezycom_fixture.h"
#include "tests/util/le_bytes.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::le16;
using testing::ProgramRun;
using testing::TempDir;

constexpr int runsPerWriter = 3;
constexpr int filesPerRun = 8;

struct Writer {
    std::uint16_t board;
    std::string name;  // directory of its text files and tag of its texts
};

std::string textTag(const Writer& w, int run, int file) {
    return w.name + " run " + std::to_string(run) + " file " + std::to_string(file);
}

TEST(EzycomParallelWritersTest, PostsIntoSameAndOtherBoardsLoseNothing) {
    TempDir dir;
    dir.makeDir("base/AREA1");
    dir.makeDir("base/AREA2");
    const std::string base = dir.file("base");
    const std::vector<Writer> writers = {{1, "a"}, {1, "b"}, {1, "c"},   {1, "d"},
                                         {2, "e"}, {2, "f"}, {150, "g"}, {150, "h"}};
    for (const Writer& w : writers) {
        for (int run = 0; run < runsPerWriter; ++run) {
            for (int file = 0; file < filesPerRun; ++file) {
                char name[64];
                std::snprintf(name, sizeof name, "%s/r%d/m%02d.txt", w.name.c_str(), run, file);
                dir.writeFile(name, textTag(w, run, file) + "\r\nsecond line\r\n");
            }
        }
    }

    // Each writer runs quillon several times one after the other; all writers at once. Every
    // run posts its files one by one, each a full open, write, close of the board.
    std::vector<std::vector<ProgramRun>> runs(writers.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < writers.size(); ++i) {
        threads.emplace_back([&, i] {
            const Writer& w = writers[i];
            for (int run = 0; run < runsPerWriter; ++run) {
                runs[i].push_back(testing::runProgram(
                    testing::quillonBinary(),
                    {"/AE" + testing::ezycomId(base, w.board),
                     "/R" + dir.file(w.name + "/r" + std::to_string(run)) + "/*.txt", "/S" + w.name,
                     "/FWriter_" + w.name, "/O2:280/1", "/YE"}));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& writerRuns : runs) {
        for (const ProgramRun& run : writerRuns) {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            int saved = 0;
            for (const std::string& line : testing::splitLines(run.output)) {
                if (line.find("Message Saved to Ezycom Board") != std::string::npos) ++saved;
            }
            EXPECT_EQ(saved, filesPerRun) << run.output;
        }
    }

    // What each board should hold: the tags of its writers' texts.
    std::map<std::uint16_t, std::set<std::string>> expected;
    for (const Writer& w : writers) {
        for (int run = 0; run < runsPerWriter; ++run) {
            for (int file = 0; file < filesPerRun; ++file) {
                expected[w.board].insert(textTag(w, run, file));
            }
        }
    }

    const std::string fast = dir.readFile("base/msgfast.bbs");
    const std::string counts = dir.readFile("base/msgcount.bbs");
    std::map<std::uint16_t, std::set<std::uint16_t>> indexed;
    ASSERT_EQ(fast.size() % ezycomFastIndexBytes, 0u);
    for (std::size_t at = 0; at < fast.size(); at += ezycomFastIndexBytes) {
        EXPECT_TRUE(indexed[le16(fast, at + 4)].insert(le16(fast, at + 6)).second)
            << "fast index entry twice at " << at;
    }
    EXPECT_EQ(fast.size(), writers.size() * runsPerWriter * filesPerRun * ezycomFastIndexBytes);

    for (const auto& [board, tags] : expected) {
        SCOPED_TRACE(board);
        EXPECT_EQ(le16(counts, 2u * (board - 1)), tags.size());
        std::set<std::uint16_t> numbers;
        for (std::uint16_t n = 1; n <= tags.size(); ++n) numbers.insert(n);
        EXPECT_EQ(indexed[board], numbers);

        auto reader = testing::openEzycom(base, board);
        std::set<std::string> found;
        for (const testing::ReadMessage& m : testing::readBoard(*reader)) {
            // The MSGID and PID lines, then the text's two lines.
            ASSERT_EQ(m.lines.size(), 4u);
            EXPECT_EQ(m.lines[2].substr(0, 1), m.subject);  // the header's own text
            EXPECT_EQ(m.lines[3], "second line");
            found.insert(m.lines[2]);
        }
        EXPECT_EQ(found, tags);
    }
}

}  // namespace
}  // namespace quillon
