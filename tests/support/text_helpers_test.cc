// The exact formats of the text, number and date helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/asciiz_field.h"
#include "support/date_text.h"
#include "support/dos_time.h"
#include "support/letter_case.h"
#include "support/number_text.h"
#include "support/path_text.h"
#include "support/trim_pad.h"
#include "support/words.h"

namespace quillon {
namespace {

// padLeft and padRight return exactly the given width, so longer text is cut. Even padLeft keeps
// the front when it cuts: "123" at width 2 gives "12", not "23". padLeftNoCut treats the width as
// a minimum and returns longer text whole.
TEST(TextHelpersTest, PadsTrimsAndCutsToWidth) {
    EXPECT_EQ(padLeft("123", '0', 2), "12");
    EXPECT_EQ(padLeftNoCut("123", '0', 2), "123");
    EXPECT_EQ(padLeft("7", '0', 3), "007");
    EXPECT_EQ(padLeftNoCut("7", ' ', 3), "  7");
    EXPECT_EQ(padRight("0123456789", ' ', 5), "01234");
    EXPECT_EQ(padRight("ab", '.', 5), "ab...");
    EXPECT_EQ(padRight("", ' ', 0), "");
    EXPECT_EQ(trimLeftChar("  a b  ", ' '), "a b  ");
    EXPECT_EQ(trimRightChar("  a b  ", ' '), "  a b");
    EXPECT_EQ(trimChar("xxaxx", 'x'), "a");
    // Text made up only of the trimmed character must end as the empty string, where the scans
    // from both ends meet.
    EXPECT_EQ(trimChar("xxxx", 'x'), "");
}

TEST(TextHelpersTest, AddsBackslashUnlessPresentOrEmpty) {
    EXPECT_EQ(addBackslash(""), "");
    EXPECT_EQ(addBackslash("C:"), "C:\\");
    EXPECT_EQ(addBackslash("C:\\BBS"), "C:\\BBS\\");
    EXPECT_EQ(addBackslash("C:\\BBS\\"), "C:\\BBS\\");
    // "D:" and "D:\" differ in DOS: the first is the current directory of the drive, the second
    // its root. The KeepDrive form therefore leaves a bare drive alone.
    EXPECT_EQ(addBackslashKeepDrive("D:"), "D:");
    EXPECT_EQ(addBackslashKeepDrive(""), "");
    EXPECT_EQ(addBackslashKeepDrive("D:\\X"), "D:\\X\\");
    std::string s = "MAIL";
    addBackslashInPlace(s);
    EXPECT_EQ(s, "MAIL\\");
}

TEST(TextHelpersTest, ChangesCaseOfAsciiAndNationalLetters) {
    // '[' directly follows 'Z' in ASCII and '{' follows 'z', so a letter range one too wide would
    // show here. The byte 0x8E must come through unchanged because these two functions handle
    // ASCII letters only.
    EXPECT_EQ(lowerStr("AbZ\x8E["), "abz\x8E[");
    EXPECT_EQ(upperStr("aBz\x84{"), "ABZ\x84{");
    initNationalCase();
    // a umlaut (0x84) -> A umlaut (0x8E); e acute (0x82) -> E; n tilde (0xA4) -> N tilde (0xA5).
    EXPECT_EQ(upperStrNational("a\x84\x82\xA4\xA6~"),
              "A\x8E"
              "E\xA5\xA6~");
    // Where char is signed, 0x80 is held as -128 and would not equal the int 0x80, hence the cast.
    EXPECT_EQ(static_cast<std::uint8_t>(upperCharNational('\x87')), 0x80);  // c cedilla
}

// The result 0 stands for both a real zero and unusable text, so a caller that must tell them
// apart has to check the text itself.
TEST(TextHelpersTest, ParsesNumbersOrGivesZero) {
    struct Case {
        std::string text;
        std::int32_t value;
    };
    // Blanks around the number are accepted, blanks inside it are not. One past either end of the
    // 32-bit range gives 0 instead of wrapping or stopping at the limit.
    const Case cases[] = {
        {"  42  ", 42},
        {"12a", 0},
        {"$1F", 31},
        {"$ff", 255},
        {"", 0},
        {"   ", 0},
        {"-17", -17},
        {"+5", 5},
        {"-", 0},
        {"$", 0},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"-2147483648", INT32_MIN},
        {"-2147483649", 0},
        {"99999999999999999999999", 0},
        {"1 2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(strToLong(c.text), c.value);
    }
    // Only the low 16 bits are kept: 65537 is 0x10001, which leaves 1.
    EXPECT_EQ(strToWord("65537"), 1);
    EXPECT_EQ(strToWord("65535"), 65535);
    EXPECT_EQ(strToWord("$12345"), 0x2345);
    EXPECT_EQ(strToWord("x"), 0);
}

TEST(TextHelpersTest, FormatsNumbers) {
    EXPECT_EQ(longToStr(0), "0");
    EXPECT_EQ(longToStr(-123), "-123");
    // The smallest value has no positive counterpart in 32 bits, so negating it before formatting
    // would overflow.
    EXPECT_EQ(longToStr(INT32_MIN), "-2147483648");
    EXPECT_EQ(hexByte(255), "FF");
    EXPECT_EQ(hexByte(0x0A), "0A");
    EXPECT_EQ(hexWord(0xBEEF), "BEEF");
    EXPECT_EQ(hexLong(1), "00000001");
    EXPECT_EQ(hexLong(0xDEADBEEF), "DEADBEEF");
}

TEST(TextHelpersTest, FormatsPackedDatesAndTimes) {
    // The odd second is lost in packing: 7 is halved to 3, which unpacks as 6.
    const std::uint32_t july4 = packDateTime({1994, 7, 4, 9, 5, 7});
    EXPECT_EQ(formatDate(july4), "07-04-94");
    EXPECT_EQ(formatTime(july4), "09:05:06");  // two-second resolution
    EXPECT_EQ(formatTime(packDateTime({2001, 1, 1, 0, 0, 0})), "00:00:00");
    EXPECT_EQ(formatDate(packDateTime({2001, 12, 31, 0, 0, 0})), "12-31-01");
    EXPECT_EQ(formatDate(0), "00-00-80");  // the zero date unpacks to 1980 month 0 day 0
    EXPECT_EQ(monthName(1), "Jan");
    EXPECT_EQ(monthName(12), "Dec");
    EXPECT_EQ(monthName(0), "???");
    EXPECT_EQ(monthName(13), "???");
}

TEST(TextHelpersTest, FillsDateTemplates) {
    const DateTimeRec july4{1994, 7, 4, 9, 5, 30};
    const DateTimeRec evening{2003, 11, 28, 21, 45, 3};
    struct Case {
        DateTimeRec dt;
        std::string templ;
        std::string expected;
    };
    const Case cases[] = {
        {july4, "MM-DD-YY", "07-04-94"},
        {july4, "HH:II", " 9:05"},
        {july4, "DD NNN YY  ", "04 Jul 94  "},
        {july4, "dd nnn yy", "04 Jul 94"},  // tokens match in either case
        {july4, "YYYY-MM-DD", "1994-07-04"},
        {evening, "HH:II:SS", "21:45:03"},
        {evening, "DD-MM-YYYY HH:II:SS", "28-11-2003 21:I"},  // cut to 15: no II left
        {july4, "Date: DD", "Date: 04"},
        {july4, "no tokens", "no tokens"},
        {july4, "DD DD", "04 DD"},  // only the first occurrence
        {july4, "D", "D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templ);
        EXPECT_EQ(formatDateTemplate(c.dt, c.templ), c.expected);
    }
}

TEST(TextHelpersTest, ConvertsFixedWidthFields) {
    // The 0xEE filler makes untouched bytes visible. A field of 36 holds at most 35 characters, as
    // the last byte is kept for the terminating 0.
    std::vector<std::uint8_t> field(36, 0xEE);
    toAsciiz(std::string(40, 'x'), field);
    EXPECT_EQ(std::string(field.begin(), field.begin() + 35), std::string(35, 'x'));
    EXPECT_EQ(field[35], 0);

    std::vector<std::uint8_t> small(8, 0xEE);
    toAsciiz("abc", small);
    // Bytes behind the terminator keep their old contents.
    EXPECT_EQ(small, (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0xEE, 0xEE, 0xEE, 0xEE}));
    toAsciiz("abc", std::span<std::uint8_t>());  // nothing to write into, nothing written

    // Without a 0 byte the field's own length ends the text.
    const std::uint8_t full[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(fromAsciiz(full), "wxyz");
    const std::uint8_t cut[4] = {'a', 0, 'b', 'c'};
    EXPECT_EQ(fromAsciiz(cut), "a");
}

TEST(TextHelpersTest, PicksWords) {
    // A run of separators counts as one gap, such as the tab and blank before "three". Words and
    // positions count from 1, which leaves position 0 free to mean that there is no such word.
    const CharSet blanks = makeCharSet(" \t");
    const std::string s = "  one two\t three ";
    EXPECT_EQ(countWords(s, blanks), 3);
    EXPECT_EQ(countWords("", blanks), 0);
    EXPECT_EQ(nthWordPos(1, s, blanks), 3u);
    EXPECT_EQ(nthWordPos(3, s, blanks), 12u);
    EXPECT_EQ(nthWord(2, s, blanks), "two");
    EXPECT_EQ(nthWord(3, s, blanks), "three");
    EXPECT_EQ(nthWordPos(3, "a b", blanks), 0u);
    EXPECT_EQ(nthWord(3, "a b", blanks), "");
    EXPECT_EQ(nthWordPos(0, s, blanks), 0u);

    // Here a semicolon ends the word before it and stays as the first character of the next one.
    EXPECT_EQ(nthWordSemi("INTL 2:280/1 2:280/2", 2), "2:280/1");
    EXPECT_EQ(nthWordSemi("INTL 2:280/1 2:280/2", 4), "");
    EXPECT_EQ(nthWordSemi("key value;comment here", 3), ";comment");
    EXPECT_EQ(nthWordSemi(";;  first", 1), "first");  // a blank stands before it
    EXPECT_EQ(nthWordSemi("a;b", 2), ";b");
}

}  // namespace
}  // namespace quillon
