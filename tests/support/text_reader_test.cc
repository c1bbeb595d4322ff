// TextReader: line ends of DOS, FidoNet and Linux text files, long lines, Ctrl-Z.
#include "support/text_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

TEST(TextReaderTest, EndsLinesAtCrCrLfAndLoneLf) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::string l255(255, 'a');
    const std::string l300 = std::string(255, 'b') + std::string(45, 'c');
    const Case cases[] = {
        {"one\rtwo\r", {"one", "two"}},        // FidoNet
        {"one\r\ntwo\r\n", {"one", "two"}},    // DOS: no extra empty line
        {"one\ntwo", {"one", "two"}},          // Linux, no final line end
        {"one\r\r\ntwo", {"one", "", "two"}},  // the LF belongs to the CR before it
        {"a\r\rb", {"a", "", "b"}},            // CR CR: an empty line
        {"a\n\nb\n", {"a", "", "b"}},          // LF LF: an empty line
        {"a\n\rb", {"a", "", "b"}},            // LF CR is two line ends
        {"", {}},
        {"\r\n", {""}},
        {"x\x1A", {"x"}},                                      // Ctrl-Z at the end is dropped
        {"x\x1Ay\r\x1A\nz", {"xy", "z"}},                      // ... and anywhere, text goes on
        {std::string("a\0b\r", 4), {std::string("a\0b", 3)}},  // a 0 byte is text
        {std::string("\0", 1), {std::string("\0", 1)}},
        {l300 + "\r\nnext", {std::string(255, 'b'), std::string(45, 'c'), "next"}},
        {l255 + "\r\nnext", {l255, "next"}},  // keeps its own line end
        {l255 + "\nnext", {l255, "next"}},
        {l255 + "\r\r\nnext", {l255, "", "next"}},
        {l255, {l255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes.substr(0, 20)));
        TempDir dir;
        EXPECT_EQ(readAllLines(dir.writeFile("t.txt", c.bytes)), c.lines);
    }
}

TEST(TextReaderTest, HasLineTellsWhetherTheLastReadFoundALine) {
    TempDir dir;
    struct Step {
        std::string line;
        bool hasLine;
    };
    struct Case {
        std::string bytes;
        bool hasLineAfterOpen;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"", false, {{"", false}}},
        {"last\r\n", true, {{"last", true}, {"", false}}},
        {"last", true, {{"last", true}, {"", false}, {"", false}}},
        {"\r\r", true, {{"", true}, {"", true}, {"", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        TextReader reader;
        ASSERT_TRUE(reader.openText(dir.writeFile("t.txt", c.bytes)));
        EXPECT_EQ(reader.hasLine(), c.hasLineAfterOpen);
        for (const Step& step : c.steps) {
            EXPECT_EQ(reader.readLine(), step.line);
            EXPECT_EQ(reader.hasLine(), step.hasLine);
        }
        EXPECT_TRUE(reader.close());
    }
}

TEST(TextReaderTest, LineWasCutOnlyWhenTheSameLineGoesOn) {
    TempDir dir;
    const std::string full(255, 'x');
    struct Case {
        std::string bytes;
        std::vector<bool> cut;  // lineWasCut after each readLine
    };
    const Case cases[] = {
        {full + "\r\nnext\r\n", {false, false}},
        {full + "\n", {false}},
        {full, {false}},
        {full + "rest\r\n", {true, false}},
        {full + full + "r", {true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes.size()));
        TextReader reader;
        ASSERT_TRUE(reader.openText(dir.writeFile("t.txt", c.bytes)));
        for (const bool cut : c.cut) {
            (void)reader.readLine();
            EXPECT_TRUE(reader.hasLine());
            EXPECT_EQ(reader.lineWasCut(), cut);
        }
        EXPECT_TRUE(reader.close());
    }
}

TEST(TextReaderTest, PairsCrLfAcrossTheBufferBoundary) {
    // The reader fills 1024 bytes at a time: put the CR last in one fill, the LF first in
    // the next, and a line that spans two fills.
    TempDir dir;
    std::string bytes;
    std::vector<std::string> expected;
    while (bytes.size() + 100 < 1023) {
        bytes += std::string(99, 'x') + "\n";
        expected.push_back(std::string(99, 'x'));
    }
    const std::string tail(1023 - bytes.size(), 'y');
    bytes += tail + "\r\n" + std::string(200, 'z') + "\r\n";
    expected.push_back(tail);
    expected.push_back(std::string(200, 'z'));
    ASSERT_EQ(bytes[1023], '\r');
    ASSERT_EQ(bytes[1024], '\n');
    EXPECT_EQ(readAllLines(dir.writeFile("t.txt", bytes)), expected);

    std::string big;
    for (int i = 0; i < 500; ++i) big += "line " + std::to_string(i) + "\r\n";
    const std::vector<std::string> lines = readAllLines(dir.writeFile("big.txt", big));
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines[499], "line 499");
}

TEST(TextReaderTest, MissingFileDoesNotOpen) {
    TempDir dir;
    TextReader reader;
    EXPECT_FALSE(reader.openText(dir.file("missing.txt")));
    EXPECT_EQ(reader.lastError(), ErrorCode::fileNotFound);
    EXPECT_FALSE(reader.hasLine());
    EXPECT_EQ(reader.readLine(), "");
    EXPECT_FALSE(reader.hasLine());
    EXPECT_FALSE(reader.close());  // nothing was open
}

}  // namespace
}  // namespace quillon
