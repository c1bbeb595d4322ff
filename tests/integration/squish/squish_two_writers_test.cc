// Two quillon processes posting into one Squish base at the same moment: the lock on byte 0
// of the data file serialises them, and each re-reads header and index under it, so no
// message is lost and the frame chain, the free chain and the index stay consistent, also
// while trimming frees frames that the other writer reuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "formats/squish/squish_msg_base.h"
#include "tests/formats/squish/squish_fixture.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {
namespace {

constexpr int filesPerWriter = 40;

std::string tagOf(const std::string& writer, int file) {
    return writer + " file " + std::to_string(file);
}

// Posts every file of both writers with two processes started together; returns the tags
// of all texts.
std::set<std::string> postFromTwoWriters(const TempDir& dir, const std::string& base) {
    const std::vector<std::string> writers = {"a", "b"};
    std::set<std::string> tags;
    for (const std::string& w : writers) {
        for (int file = 0; file < filesPerWriter; ++file) {
            char name[64];
            std::snprintf(name, sizeof name, "%s/m%02d.txt", w.c_str(), file);
            // Texts of different lengths, so that trimmed frames can be reused.
            std::string text = tagOf(w, file) + "\r\n";
            for (int line = 0; line < file % 7; ++line)
                text += "filler line " + std::to_string(line) + "\r\n";
            dir.writeFile(name, text);
            tags.insert(tagOf(w, file));
        }
    }
    std::vector<ProgramRun> runs(writers.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < writers.size(); ++i) {
        threads.emplace_back([&, i] {
            runs[i] = runProgram(quillonBinary(),
                                 {"/AS" + base, "/R" + dir.file(writers[i]) + "/*.txt",
                                  "/S" + writers[i], "/FWriter " + writers[i], "/O2:280/1"});
        });
    }
    for (std::thread& t : threads) t.join();
    for (const ProgramRun& run : runs) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        int saved = 0;
        for (const std::string& line : splitLines(run.output)) {
            if (line.find("Message Saved to Squish Area") != std::string::npos) ++saved;
        }
        EXPECT_EQ(saved, filesPerWriter) << run.output;
    }
    return tags;
}

// The tag line of every message, read through the contract.
std::vector<std::string> readTags(const std::string& base) {
    SquishMsgBase b;
    b.setBasePath(base);
    EXPECT_EQ(b.openBase(), ErrorCode::none);
    std::vector<std::string> found;
    for (b.seekFirst(0); b.seekFound(); b.seekNext()) {
        b.readHeader();
        while (!b.atTextEnd()) {
            const std::string line = b.readLine(200);
            if (line.find(" file ") != std::string::npos) {
                found.push_back(line);
                break;
            }
        }
    }
    return found;
}

std::string createBase(const TempDir& dir, std::uint16_t maxMessages) {
    dir.makeDir("base");
    const std::string base = dir.file("base/area");
    SquishMsgBase b;
    b.setBasePath(base);
    EXPECT_EQ(b.createBase(maxMessages, 0), ErrorCode::none);
    return base;
}

TEST(SquishTwoWritersTest, ParallelPostsLoseNothing) {
    TempDir dir;
    const std::string base = createBase(dir, 0);
    const std::set<std::string> tags = postFromTwoWriters(dir, base);
    const SquishCheck check = checkSquishBase(base);
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    EXPECT_EQ(check.uids.size(), tags.size());
    const std::vector<std::string> found = readTags(base);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), tags);
    EXPECT_EQ(found.size(), tags.size());
}

TEST(SquishTwoWritersTest, ParallelPostsWithTrimmingKeepChainsConsistent) {
    constexpr std::uint16_t maxMessages = 25;
    TempDir dir;
    const std::string base = createBase(dir, maxMessages);
    const std::set<std::string> tags = postFromTwoWriters(dir, base);
    const SquishCheck check = checkSquishBase(base);
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    // Every post got its own UID, and the newest maxMessages are kept.
    ASSERT_EQ(check.uids.size(), maxMessages);
    EXPECT_EQ(check.uids.back(), tags.size());
    EXPECT_EQ(check.uids.front(), tags.size() - maxMessages + 1);
    const std::vector<std::string> found = readTags(base);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()).size(), std::size_t{maxMessages});
    for (const std::string& tag : found) EXPECT_TRUE(tags.count(tag)) << tag;
    EXPECT_GT(check.freeFrames, 0u);
}

}  // namespace
}  // namespace quillon::testing
