// LineSplitter: the rule sets of text files and stored texts, and the same lines whatever
// the blocks the bytes arrive in.
#include "support/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

std::vector<std::string> splitInBlocks(std::string_view text, const LineRules& rules,
                                       std::size_t blockSize) {
    std::vector<std::string> lines;
    LineSplitter splitter(rules);
    std::string line;
    for (std::size_t at = 0; at < text.size(); at += blockSize) {
        std::string_view block = text.substr(at, blockSize);
        while (!block.empty()) {
            const LineSplitter::Step step = splitter.feed(block, line);
            block.remove_prefix(step.taken);
            if (step.lineComplete) lines.push_back(line);
        }
    }
    if (splitter.finish(line)) lines.push_back(line);
    return lines;
}

TEST(LineSplitterTest, StoredTextEndsLinesAtCrOnly) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::string long300(300, 'x');
    const Case cases[] = {
        {"one\rtwo\r", {"one", "two"}},
        {"one\r\ntwo", {"one", "two"}},  // the LF after a CR belongs to it
        {"a\nb\r", {"a\nb"}},            // a lone LF is text
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\x1A\rb", {"a\x1A", "b"}},  // Ctrl-Z is text
        {std::string("a\0b\r", 4), {std::string("a\0b", 3)}},
        {long300 + "\r", {long300}},  // no length limit
        {"\r", {""}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes.substr(0, 20)));
        EXPECT_EQ(splitLines(c.bytes, storedTextRules), c.lines);
    }
}

TEST(LineSplitterTest, SameLinesWhateverTheBlocks) {
    const std::string full(255, 'f');
    const std::string texts[] = {
        "one\r\ntwo\nthree\rfour",
        "a\r\x1A\nb\x1A\r\n\r\n",
        full + "\r\n" + full + "\n" + full + "x\r" + full + full,
        full + "\x1A\rnext",  // a dropped Ctrl-Z changes no line end
        std::string("n\0\0l\r\0\nz", 9),
    };
    LineRules postRules = textFileRules;
    postRules.dropNul = true;
    for (const LineRules& rules : {textFileRules, storedTextRules, postRules}) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(::testing::PrintToString(text.substr(0, 12)));
            const std::vector<std::string> whole = splitLines(text, rules);
            for (std::size_t blockSize = 1; blockSize <= 7; ++blockSize) {
                EXPECT_EQ(splitInBlocks(text, rules, blockSize), whole) << blockSize;
            }
        }
    }
    EXPECT_EQ(splitLines(full + "\x1A\rnext", textFileRules),
              (std::vector<std::string>{full, "next"}));
}

TEST(LineSplitterTest, CutsAFullLineWhereTheCallerKeepsCharactersWhole) {
    // A character of two bytes ("\xC3\xA9") would straddle the limit of 4: it starts the
    // next line instead.
    LineRules rules;
    rules.maxLength = 4;
    rules.wholeCharacters = [](std::string_view line) {
        return line.back() == '\xC3' ? line.size() - 1 : line.size();
    };
    EXPECT_EQ(splitLines("abc\xC3\xA9z\r", rules), (std::vector<std::string>{"abc", "\xC3\xA9z"}));

    // The cut is reported, and a line of exactly the maximum length keeps its own end.
    std::string line;
    const std::string text = "abcdefgh\r";
    std::string_view rest = text;
    std::vector<bool> cuts;
    rules.wholeCharacters = nullptr;
    LineSplitter plain(rules);
    while (!rest.empty()) {
        const LineSplitter::Step step = plain.feed(rest, line);
        rest.remove_prefix(step.taken);
        if (step.lineComplete) cuts.push_back(plain.lineWasCut());
    }
    EXPECT_FALSE(plain.finish(line));
    EXPECT_EQ(cuts, (std::vector<bool>{true, false}));
}

TEST(LineSplitterTest, CountsDroppedNulsUntilReset) {
    LineRules rules = textFileRules;
    rules.dropNul = true;
    LineSplitter splitter(rules);
    std::string line;
    const std::string text("a\0b\0\r", 5);
    const LineSplitter::Step step = splitter.feed(text, line);
    EXPECT_TRUE(step.lineComplete);
    EXPECT_EQ(line, "ab");
    EXPECT_EQ(splitter.droppedNuls(), 2u);
    splitter.reset();
    EXPECT_EQ(splitter.droppedNuls(), 0u);
}

}  // namespace
}  // namespace quillon
