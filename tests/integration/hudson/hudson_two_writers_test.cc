// Two quillon processes posting into different boards of one Hudson base at the same
// moment: the base lock serialises them, so no message is lost, every number is used once
// and the info counts agree with the headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "formats/hudson/hudson_msg_base.h"
#include "tests/formats/hudson/hudson_test_util.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::ProgramRun;
using testing::TempDir;

constexpr int postsPerWriter = 120;

std::string messageText(int board, int n) {
    return "board " + std::to_string(board) + " message " + std::to_string(n);
}

// A directory of text files for one writer; quillon posts one message per file.
void writeTexts(const TempDir& dir, int board) {
    for (int n = 0; n < postsPerWriter; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "b%d/m%03d.txt", board, n);
        dir.writeFile(name, messageText(board, n) + "\r\n");
    }
}

TEST(HudsonTwoWritersTest, ConcurrentPostsIntoTwoBoardsLoseNothing) {
    TempDir dir;
    dir.makeDir("base");
    writeTexts(dir, 1);
    writeTexts(dir, 2);
    const std::string base = dir.file("base");

    ProgramRun runs[2];
    std::vector<std::thread> writers;
    for (int board : {1, 2}) {
        writers.emplace_back([&, board] {
            runs[board - 1] = testing::runProgram(
                testing::quillonBinary(),
                {"/AH00" + std::to_string(board) + base,
                 "/R" + dir.file("b" + std::to_string(board)) + "/*.txt", "/FWriter", "/YE"});
        });
    }
    for (std::thread& t : writers) t.join();
    for (const ProgramRun& run : runs) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        int saved = 0;
        for (const std::string& line : testing::splitLines(run.output)) {
            saved += line.find("Message Saved to Hudson Board") != std::string::npos;
        }
        EXPECT_EQ(saved, postsPerWriter) << run.output;
    }

    // Every header: numbers unique, the counts of the info record agree.
    const std::string headers = dir.readFile("base/msghdr.bbs");
    ASSERT_EQ(headers.size(), 2u * postsPerWriter * headerRecordBytes);
    std::set<int> numbers;
    int perBoard[2] = {0, 0};
    for (std::size_t r = 0; r < 2u * postsPerWriter; ++r) {
        numbers.insert(testing::le16(headers, r * headerRecordBytes));
        const int board = headers[r * headerRecordBytes + hudsonHeaderAt::board];
        ASSERT_TRUE(board == 1 || board == 2) << board;
        ++perBoard[board - 1];
    }
    EXPECT_EQ(numbers.size(), 2u * postsPerWriter);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 2 * postsPerWriter);
    const HudsonInfo info = testing::storedInfo(dir, "base");
    EXPECT_EQ(info.highMsg, 2 * postsPerWriter);
    EXPECT_EQ(info.totalActive, 2 * postsPerWriter);
    EXPECT_EQ(info.boardActive[0], perBoard[0]);
    EXPECT_EQ(info.boardActive[1], perBoard[1]);

    // Each board holds exactly its own texts, each once, and the echo export list names
    // every message.
    for (int board : {1, 2}) {
        std::set<std::string> texts;
        for (const testing::Stored& s : testing::readBoard("00" + std::to_string(board) + base)) {
            EXPECT_EQ(s.board, board);
            const std::size_t at = s.text.find("board ");
            ASSERT_NE(at, std::string::npos) << s.text;
            texts.insert(s.text.substr(at, s.text.find('\r', at) - at));
        }
        std::set<std::string> expected;
        for (int n = 0; n < postsPerWriter; ++n) expected.insert(messageText(board, n));
        EXPECT_EQ(texts, expected);
    }
    const std::string exports = dir.readFile("base/echomail.bbs");
    ASSERT_EQ(exports.size(), 2u * 2 * postsPerWriter);
    std::set<int> exported;
    for (std::size_t e = 0; e < exports.size(); e += 2) exported.insert(testing::le16(exports, e));
    EXPECT_EQ(exported.size(), 2u * postsPerWriter);
}

}  // namespace
}  // namespace quillon
