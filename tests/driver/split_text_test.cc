// Long texts through the real quillon binary: SPLIT <kilobytes> and /W<kilobytes> make parts
// at line ends, each a message with " [n/m]" after its subject (cut to the field), its own
// MSGID, the same PID and its own tear and origin lines; a text that fits stays whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/driver/msg_area_reader.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::MsgFile;
using testing::ProgramRun;
using testing::TempDir;

// Lines "Line nnn" and filler of varying lengths, about 60 bytes each.
std::vector<std::string> makeLines(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back("Line " + std::to_string(i) + " " + std::string(40 + i % 30, 'a' + i % 26));
    }
    return lines;
}

// Counts as the split limit is checked in these tests: one byte for a line end, although post
// writes both CR and LF to the file.
std::size_t textBytes(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const std::string& line : lines) n += line.size() + 1;  // each line and its CR
    return n;
}

struct Posted {
    ProgramRun run;
    std::vector<MsgFile> messages;
};

Posted post(const TempDir& dir, const std::vector<std::string>& lines,
            std::vector<std::string> args, const std::string& config = "") {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    const std::string area = dir.makeDir("area");
    // The fixed options go in front and the caller's keep their own order behind them, which the
    // cases about a later option winning depend on.
    args.insert(args.begin(), {"/AF" + area, "/O2:250/10", "/R" + dir.writeFile("t.txt", text)});
    args.push_back("/C" + dir.writeFile("q.cfg", "ORIGIN_LINE Split BBS\r\n" + config));
    // A braced list is evaluated from left to right, so the program has finished before the area
    // is read. Arguments of an ordinary function call would not have that guarantee.
    return {testing::runProgram(testing::quillonBinary(), args), testing::readMsgArea(area)};
}

TEST(SplitTextTest, PartsAtLineEndsEachAMessageOfItsOwn) {
    TempDir dir;
    const std::vector<std::string> lines = makeLines(100);  // about 6.5 KB
    // The underscore in the option stands for a space: the subject expected below is "Weekly
    // news".
    const Posted p = post(dir, lines, {"/W2", "/SWeekly_news"});
    ASSERT_EQ(p.run.exitCode, 0) << p.run.output;
    ASSERT_EQ(p.messages.size(), 4u) << p.run.output;

    std::vector<std::string> joined;
    std::set<std::string> msgIds;
    for (std::size_t n = 0; n < p.messages.size(); ++n) {
        SCOPED_TRACE("part " + std::to_string(n + 1));
        const MsgFile& m = p.messages[n];
        EXPECT_EQ(m.subject, "Weekly news [" + std::to_string(n + 1) + "/4]");
        const std::vector<std::string> control = testing::controlLines(m);
        // Ends the test before control[1] could be read from a shorter list, and also rules out
        // further control lines in a part.
        ASSERT_EQ(control.size(), 2u);
        EXPECT_THAT(control[0], ::testing::StartsWith("\x01MSGID: 2:250/10 "));
        msgIds.insert(control[0]);
        EXPECT_EQ(control[1], "\x01PID: Quillon v1.11");
        // Protects the size() - 2 below, which would wrap around to a huge index on a shorter
        // list.
        ASSERT_GE(m.lines.size(), 2u);
        EXPECT_EQ(m.lines[m.lines.size() - 2], "---");
        EXPECT_EQ(m.lines.back(), " * Origin: Split BBS (2:250/10)");
        const std::vector<std::string> body = testing::bodyLines(m);
        // The limit is checked on the text's own lines; the tear and origin lines are not among
        // them, as the comparison of the joined bodies with the input shows.
        EXPECT_LE(textBytes(body), 2048u);
        // Filled up to the limit: the next part's first line would not have fitted.
        if (n + 1 < p.messages.size()) {
            const std::string next = testing::bodyLines(p.messages[n + 1]).at(0);
            EXPECT_GT(textBytes(body) + next.size() + 1, 2048u);
        }
        joined.insert(joined.end(), body.begin(), body.end());
    }
    // A set drops duplicates, so four entries mean that no two parts share a MSGID line.
    EXPECT_EQ(msgIds.size(), 4u);
    EXPECT_THAT(joined, ElementsAreArray(lines));
    EXPECT_THAT(p.run.output, HasSubstr("■ Posting: " + dir.file("t.txt") + " [4/4]"));
}

TEST(SplitTextTest, SizeFromKeywordAndOptionLaterWins) {
    struct Case {
        const char* name;
        std::string config;
        std::vector<std::string> options;
        std::size_t messages;
    };
    // The 6240 bytes decide the counts below: three parts of 2048 hold at most 6144, so 2 KB needs
    // four; 4 KB needs two; 7 KB (7168) holds the whole text.
    const std::vector<std::string> lines = makeLines(100);
    const Case cases[] = {
        {"NoSplit", "", {}, 1},
        {"Keyword", "SPLIT 2\r\n", {}, 4},
        {"OptionOverridesKeyword", "SPLIT 2\r\n", {"/W4"}, 2},
        {"OptionZeroTurnsItOff", "SPLIT 1\r\n", {"/W0"}, 1},
        {"LaterOptionWins", "", {"/W1", "/W7"}, 1},
        {"BadValueKeepsTheSetting", "SPLIT 4\r\n", {"/Wbig"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Posted p = post(dir, lines, c.options, c.config);
        ASSERT_EQ(p.run.exitCode, 0) << p.run.output;
        EXPECT_EQ(p.messages.size(), c.messages);
        // The warning must appear in the bad value case and be absent in the others. The name is
        // wrapped in std::string so that the characters are compared, not the pointers.
        EXPECT_EQ(p.run.output.find("Warning: split size") != std::string::npos,
                  std::string(c.name) == "BadValueKeepsTheSetting")
            << p.run.output;
    }
}

TEST(SplitTextTest, TextThatFitsStaysWhole) {
    struct Case {
        const char* name;
        std::size_t bytes;  // of the text, line ends counted as one byte
        std::size_t messages;
    };
    const Case cases[] = {{"Exactly1024", 1024, 1}, {"OneMore", 1025, 2}, {"Empty", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        // Each round uses up at most 100 bytes, 99 characters and a line end: 1024 becomes ten
        // full lines and one of 23 characters. Since left is at least 1, the - 1 cannot wrap, and
        // left reaches exactly 0. For 0 bytes there are no lines, yet one message is still
        // expected.
        for (std::size_t left = c.bytes; left > 0;) {
            const std::size_t line = std::min<std::size_t>(left, 100) - 1;
            lines.push_back(std::string(line, 'x'));
            left -= line + 1;
        }
        TempDir dir;
        const Posted p = post(dir, lines, {"/W1", "/SNews"});
        ASSERT_EQ(p.run.exitCode, 0) << p.run.output;
        ASSERT_EQ(p.messages.size(), c.messages);
        EXPECT_EQ(p.messages[0].subject, c.messages == 1 ? "News" : "News [1/2]");
    }
}

TEST(SplitTextTest, LongSubjectIsCutSoThatThePartNumberFits) {
    TempDir dir;
    const std::string subject(100, 's');
    const Posted p = post(dir, makeLines(40), {"/W1", "/S" + subject});
    ASSERT_EQ(p.run.exitCode, 0) << p.run.output;
    // Forty lines come to 2430 bytes, more than two parts of 1024 can hold.
    ASSERT_EQ(p.messages.size(), 3u);
    // 71 characters: the narrowest subject field of the formats (72 bytes with its NUL).
    EXPECT_EQ(p.messages[0].subject, std::string(65, 's') + " [1/3]");
    // The part number with its leading space takes six characters, so 65 of the 100 remain: 65 + 6
    // = 71. The cut falls on the subject and leaves the number whole.
    EXPECT_EQ(p.messages[2].subject, std::string(65, 's') + " [3/3]");
}

}  // namespace
}  // namespace quillon
