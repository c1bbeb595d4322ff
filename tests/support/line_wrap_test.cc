// wrapLine and wrapLines: the reader's lines of a stored text, in the cases where the engine's
// generic reader, Hudson's reader and quillon-base's listing once differed.
#include "support/line_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

// A text in memory that counts how often the reader goes back.
class CountingSource {
  public:
    explicit CountingSource(std::string_view text) : text(text) {}
    bool atEnd() const { return pos >= text.size(); }
    char peek() const { return text[pos]; }
    void advance() { ++pos; }
    std::size_t mark() const { return pos; }
    void restore(std::size_t at) {
        pos = at;
        ++restores;
    }
    std::size_t pos = 0;
    int restores = 0;

  private:
    std::string_view text;
};

// One call's result in one string: the text, then "|cr" (took its CR), "|wrapped" (the wrap
// state it leaves) or "|none" (the empty piece after the last line end).
std::string describe(const WrappedLine& line, bool wrapped) {
    std::string out = line.text;
    if (line.noLine) return out + "|none";
    if (line.endedByCr) out += "|cr";
    if (wrapped) out += "|wrapped";
    return out;
}

// Every call until the text is used up, the last call's empty piece included.
std::vector<std::string> readCalls(std::string_view text, const WrapRules& rules) {
    std::vector<std::string> calls;
    CountingSource source(text);
    bool wrapped = false;
    for (int guard = 0; guard < 100; ++guard) {
        const WrappedLine line = wrapLine(source, rules, wrapped);
        calls.push_back(describe(line, wrapped));
        if (source.atEnd()) break;
    }
    return calls;
}

TEST(LineWrapTest, WrapsCutsAndEndsLinesAsReadersDo) {
    struct Case {
        std::string text;
        std::size_t maxLength;
        std::vector<std::string> nulDropped;  // the generic reader, the listing of most formats
        std::vector<std::string> nulKept;     // Hudson
    };
    using V = std::vector<std::string>;
    const std::string withNul("a\0b\r", 4);
    const Case cases[] = {
        // NUL: no text for most formats, a byte of the line in Hudson texts.
        {withNul, 10, V{"ab|cr"}, V{std::string("a\0b|cr", 6)}},
        // A NUL counts towards the maximum only where it is kept.
        {std::string("ab\0cd\r", 6), 4, V{"abcd|cr"}, V{std::string("ab\0c|wrapped", 12), "d|cr"}},
        // LF and soft returns are no text in any format.
        {"a\nb\x8D" "c\r\n", 10, V{"abc|cr", "|none"}, V{"abc|cr", "|none"}},
        // Wrapped after the last blank that fits, which stays on the line.
        {"abc def ghi\r", 8, V{"abc def |wrapped", "ghi|cr"}, V{"abc def |wrapped", "ghi|cr"}},
        // A continuation drops the one blank the wrap stood for, not a second one.
        {"abcde  fg\r", 5, V{"abcde|wrapped", " fg|cr"}, V{"abcde|wrapped", " fg|cr"}},
        // No blank: cut at the maximum, the rest starts the next line.
        {"abcdefgh", 5, V{"abcde|wrapped", "fgh|wrapped"}, V{"abcde|wrapped", "fgh|wrapped"}},
        // Exactly the maximum and its CR: one whole line, no empty line after it.
        {"abcde\rxy\r", 5, V{"abcde|cr", "xy|cr"}, V{"abcde|cr", "xy|cr"}},
        // Full at the text's end: no wrap back to the blank, nothing is left to read.
        {"ab cd", 5, V{"ab cd|wrapped"}, V{"ab cd|wrapped"}},
        // A lone CR is an empty line; a line after it is no continuation.
        {"\r x\r", 10, V{"|cr", " x|cr"}, V{"|cr", " x|cr"}},
        // The piece after the last CR is no line.
        {"one\r", 10, V{"one|cr"}, V{"one|cr"}},
        {"", 10, V{"|none"}, V{"|none"}},
        // Only bytes that are no text after the last CR: still no line.
        {std::string("one\r\n\0", 6), 10, V{"one|cr", "|none"},
         V{"one|cr", std::string("\0|wrapped", 9)}},
        // Lines of 255 bytes, the longest a reader of the tools is given.
        {std::string(255, 'x') + "\r" + std::string(256, 'y'), 255,
         V{std::string(255, 'x') + "|cr", std::string(255, 'y') + "|wrapped", "y|wrapped"},
         V{std::string(255, 'x') + "|cr", std::string(255, 'y') + "|wrapped", "y|wrapped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " max " + std::to_string(c.maxLength));
        EXPECT_EQ(readCalls(c.text, {.maxLength = c.maxLength}), c.nulDropped);
        EXPECT_EQ(readCalls(c.text, {.maxLength = c.maxLength, .keepNul = true}), c.nulKept);
    }
}

TEST(LineWrapTest, GoesBackOnlyToWrapAtABlank) {
    CountingSource cut("abcdefgh");
    bool wrapped = false;
    EXPECT_EQ(wrapLine(cut, {.maxLength = 5}, wrapped).text, "abcde");
    EXPECT_EQ(cut.pos, 5U);  // the byte that did not fit was looked at, not taken
    EXPECT_EQ(cut.restores, 0);

    CountingSource wrap("ab cdefg");
    wrapped = false;
    EXPECT_EQ(wrapLine(wrap, {.maxLength = 5}, wrapped).text, "ab ");
    EXPECT_EQ(wrap.pos, 3U);
    EXPECT_EQ(wrap.restores, 1);
}

TEST(LineWrapTest, WrapLinesLeavesOutOnlyThePieceAfterTheLastLineEnd) {
    struct Case {
        std::string text;
        WrapRules rules;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one\r\rtwo", {.maxLength = 80}, {"one", "", "two"}},
        {"one\r\n", {.maxLength = 80}, {"one"}},
        {std::string("a\0\r", 3), {.maxLength = 80}, {"a"}},
        {std::string("a\0\r", 3), {.maxLength = 80, .keepNul = true}, {std::string("a\0", 2)}},
        {"abc def ghi", {.maxLength = 4}, {"abc ", "def ", "ghi"}},
        // 0 is no limit.
        {std::string(1000, 'z') + "\r", {.maxLength = 0}, {std::string(1000, 'z')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(wrapLines(c.text, c.rules), c.lines);
    }
}

}  // namespace
}  // namespace quillon
