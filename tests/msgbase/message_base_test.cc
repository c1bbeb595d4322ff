// The base class's generic line reader and default appendKludge.
#include "msgbase/message_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/msgbase/text_only_base.h"

namespace quillon {
namespace {

using testing::TextOnlyBase;

struct Line {
    std::string text;
    bool wrapped;
    friend bool operator==(const Line&, const Line&) = default;
};

void PrintTo(const Line& line, std::ostream* os) {
    *os << ::testing::PrintToString(line.text) << (line.wrapped ? " (wrapped)" : "");
}

// Every line up to the end of the text, with lastLineWrapped after each.
std::vector<Line> readAll(TextOnlyBase& base, std::uint16_t maxLength) {
    std::vector<Line> lines;
    for (int guard = 0; guard < 100 && !base.atTextEnd(); ++guard) {
        std::string text = base.readLine(maxLength);
        lines.push_back({std::move(text), base.lastLineWrapped()});
    }
    return lines;
}

TEST(MessageBaseTest, GenericLineReaderWrapsAndEndsLines) {
    struct Case {
        std::string text;
        std::uint16_t maxLength;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        // Cut after the last blank that fits; the blank stays on the first part.
        {"abc def ghi\r", 10, {{"abc def ", true}, {"ghi", false}, {"", true}}},
        // No blank: cut at the maximum; the next call starts with the character not taken.
        {"abcdefgh", 5, {{"abcde", true}, {"fgh", true}}},
        // A continuation drops only one of its leading blanks.
        {"abcde  fg\r", 5, {{"abcde", true}, {" fg", false}, {"", true}}},
        // LF, soft CR and NUL never reach a line.
        {std::string("a\nb\x8D"
                     "c\0d\r",
                     8),
         20,
         {{"abcd", false}, {"", true}}},
        // The last line without a CR comes in full and counts as wrapped.
        {"one\rtwo", 20, {{"one", false}, {"two", true}}},
        // An empty line is a lone CR; the line after it is not treated as a continuation.
        {"\r x\r", 20, {{"", false}, {" x", false}, {"", true}}},
        {"", 20, {{"", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " max " + std::to_string(c.maxLength));
        TextOnlyBase base(c.text);
        EXPECT_EQ(readAll(base, c.maxLength), c.lines);
    }
}

TEST(MessageBaseTest, CutInsideAWordReadsTheCharacterNotTakenAgain) {
    TextOnlyBase base("abcdefgh");
    EXPECT_EQ(base.readLine(5), "abcde");
    EXPECT_EQ(base.readLine(5), "fgh");
    EXPECT_EQ(base.readCount, 9);  // f is read twice
}

TEST(MessageBaseTest, ReadLineAtTextEndReturnsEmptyAndKeepsWrapFlag) {
    TextOnlyBase base("abc\r");
    EXPECT_EQ(base.readLine(80), "abc");
    EXPECT_FALSE(base.lastLineWrapped());
    EXPECT_EQ(base.readLine(80), "");  // asks beyond the end: atTextEnd turns true
    ASSERT_TRUE(base.atTextEnd());
    EXPECT_TRUE(base.lastLineWrapped());
    const int reads = base.readCount;
    EXPECT_EQ(base.readLine(80), "");
    EXPECT_TRUE(base.lastLineWrapped());
    EXPECT_EQ(base.readCount, reads);
}

TEST(MessageBaseTest, DefaultAppendKludgeIsAppendLine) {
    TextOnlyBase base;
    base.appendKludge("\x01PID: test");
    base.appendLine("\x01PID: test");
    EXPECT_EQ(base.written, "\x01PID: test\r\x01PID: test\r");
}

}  // namespace
}  // namespace quillon
