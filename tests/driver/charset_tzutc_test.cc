// Character sets and the time zone line through the real quillon binary: /X and CHARSET
// (CP437 as it is, UTF-8 with "CHRS: UTF-8 4", UTF-8:CP437 converted with "CHRS: IBMPC 2",
// invalid UTF-8 refused), /Z and TZUTC, and the configuration file against the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/driver/msg_area_reader.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::MsgFile;
using ::testing::Not;
using testing::ProgramRun;
using testing::TempDir;

// Code page 437's upper half, byte 0x80 + i, as IBM's code page chart gives it.
constexpr char32_t cp437UpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80 Ç ü é â ä à å ç
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88 ê ë è ï î ì Ä Å
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90 É æ Æ ô ö ò û ù
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98 ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0 á í ó ú ñ Ñ ª º
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8 ¿ ⌐ ¬ ½ ¼ ¡ « »
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0 ░ ▒ ▓ │ ┤ ╡ ╢ ╖
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8 ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0 └ ┴ ┬ ├ ─ ┼ ╞ ╟
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8 ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0 ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8 ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0 α ß Γ π Σ σ µ τ
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8 Φ Θ Ω δ ∞ φ ε ∩
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0 ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8 ° ∙ · √ ⁿ ² ■ nbsp
};

// Encodes one code point, with the length chosen by its value: one byte below 0x80, two below
// 0x800, three below 0x10000, otherwise four. Surrogates and values above 0x10FFFF are not
// refused, so the tests for invalid text spell out their bytes instead of calling this.
std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        // Shifts bind tighter than & and |, so no parentheses are needed around c >> 6. For
        // U+00E9, 0xE9 >> 6 is 3 and gives 0xC3; the low six bits, 0x29, give 0xA9.
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC: the top four bits are 2, the middle six 0x02 and the low six
        // 0x2C.
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // U+1D11E becomes F0 9D 84 9E; its top three bits are zero, so the lead byte stays 0xF0.
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// The outcome of the program together with the messages read back from the area, a list the tests
// expect to be empty when a text is refused. The directory stays with the caller, who can still
// look at the text file afterwards.
struct Posted {
    ProgramRun run;
    std::vector<MsgFile> messages;
};

// One post of the text into a fresh *.MSG area; "@" in an argument is the text file.
Posted post(const TempDir& dir, const std::string& text, std::vector<std::string> args,
            const std::map<std::string, std::string>& env = {}) {
    const std::string area = dir.makeDir("area");
    const std::string textFile = dir.writeFile("text.txt", text);
    for (std::string& a : args) {
        // Replaces the first "@" of an argument. This is done before the fixed arguments are
        // added, so an "@" in a directory path stays untouched.
        if (const std::size_t at = a.find('@'); at != std::string::npos) a.replace(at, 1, textFile);
    }
    args.insert(args.begin(), {"/AF" + area, "/O2:250/10", "/R" + textFile});
    Posted p;
    p.run = testing::runProgram(testing::quillonBinary(), args, "", env);
    // The area is read after the program has ended, so this sees what was really left on disk.
    p.messages = testing::readMsgArea(area);
    return p;
}

TEST(CharsetTest, Utf8ToCp437ConvertsEveryCharacterOfTheCodePage) {
    TempDir dir;
    std::string upperHalf, expected;
    for (int i = 0; i < 128; ++i) {
        // Character i of the line must come back as byte 0x80 + i, so a mismatch at a position
        // points straight to its table entry.
        upperHalf += utf8(cp437UpperHalf[i]);
        expected += static_cast<char>(0x80 + i);
    }
    // ASCII and its controls stay; characters the code page lacks become "?".
    const std::string unmapped = utf8(0x20AC) + utf8(0x0151) + utf8(0x263A) + utf8(0x1D11E) +
                                 utf8(0x03B2) + utf8(0x2126) + utf8(0x00C0);
    const std::string text = upperHalf + "\r\n" + "ASCII ~\x7f\t!\r\n" + unmapped + "\r\n";
    // The subject and both names are converted like the text: U+00C4 becomes 0x8E, U+2500 becomes
    // 0xC4, U+00DF becomes 0xE1 and U+00E9 becomes 0x82. The underscores come out as blanks.
    const Posted p = post(dir, text,
                          {"/XUTF-8:CP437", "/S" + utf8(0xC4) + "rger_" + utf8(0x2500),
                           "/F" + utf8(0x00DF) + "_" + utf8(0x20AC), "/TJos" + utf8(0xE9)});
    ASSERT_EQ(p.run.exitCode, 0) << p.run.output;
    ASSERT_EQ(p.messages.size(), 1u);
    const MsgFile& m = p.messages[0];
    const std::vector<std::string> body = testing::bodyLines(m);
    ASSERT_EQ(body.size(), 3u);
    // The length shows that each character became a single byte, and it guards the indexing in the
    // loop.
    ASSERT_EQ(body[0].size(), 128u);
    for (int i = 0; i < 128; ++i) {
        // Plain char may be signed, and byte 0x80 would then compare as -128.
        EXPECT_EQ(static_cast<unsigned char>(body[0][i]), 0x80 + i)
            << "U+" << std::hex << static_cast<std::uint32_t>(cp437UpperHalf[i]);
    }
    EXPECT_EQ(body[1], "ASCII ~\x7f\t!");
    // One mark per character, not per byte: U+1D11E takes four bytes and gives one "?". Lookalikes
    // are not replaced either: U+03B2 does not become the sharp s at 0xE1, nor U+2126 the omega at
    // 0xEA.
    EXPECT_EQ(body[2], "???????");
    EXPECT_EQ(m.subject, "\x8erger \xc4");
    EXPECT_EQ(m.from, "\xe1 ?");
    EXPECT_EQ(m.to, "Jos\x82");
    // The literal is split because a hex escape takes in every hex digit that follows, and the C
    // of CHRS is one.
    EXPECT_THAT(testing::controlLines(m), Contains("\x01"
                                                   "CHRS: IBMPC 2"));
}

TEST(CharsetTest, ControlLinesFollowTheCharacterSet) {
    // The config text goes into a file passed with /C, and an empty one means no file. The
    // converted flag says whether the body is expected in code page 437 or byte for byte as it was
    // posted.
    struct Case {
        const char* name;
        std::string config;
        std::vector<std::string> options;
        std::string chrs;  // "" for no CHRS line
        bool converted;
    };
    const Case cases[] = {
        {"Default", "", {}, "", false},
        {"Cp437", "", {"/Xcp437"}, "", false},
        {"Utf8", "", {"/XUTF-8"}, "CHRS: UTF-8 4", false},
        {"Utf8Keyword", "CHARSET utf-8\r\n", {}, "CHRS: UTF-8 4", false},
        {"Converted", "", {"/Xutf-8:cp437"}, "CHRS: IBMPC 2", true},
        {"OptionOverridesKeyword", "CHARSET UTF-8:CP437\r\n", {"/XCP437"}, "", false},
        {"LaterOptionWins", "", {"/XUTF-8:CP437", "/XUTF-8"}, "CHRS: UTF-8 4", false},
        {"UnknownKeepsTheSetting", "CHARSET UTF-8\r\n", {"/Xlatin-1"}, "CHRS: UTF-8 4", false},
    };
    const std::string text = "Gr" + utf8(0xFC) + utf8(0xDF) + "e\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> options = c.options;
        // The /C argument comes after the case's own options, yet in "OptionOverridesKeyword" the
        // option still wins. The position of /C on the command line therefore does not decide
        // which setting holds.
        if (!c.config.empty()) options.push_back("/C" + dir.writeFile("q.cfg", c.config));
        const Posted p = post(dir, text, options);
        ASSERT_EQ(p.run.exitCode, 0) << p.run.output;
        ASSERT_EQ(p.messages.size(), 1u);
        const std::vector<std::string> control = testing::controlLines(p.messages[0]);
        // MSGID, PID, then the CHRS line.
        ASSERT_GE(control.size(), 2u);
        EXPECT_EQ(control[1], "\x01PID: Quillon v1.11");
        if (c.chrs.empty()) {
            // With exactly two lines there is neither a CHRS line nor another one in its place.
            EXPECT_EQ(control.size(), 2u) << ::testing::PrintToString(control);
        } else {
            ASSERT_EQ(control.size(), 3u);
            EXPECT_EQ(control[2], "\x01" + c.chrs);
        }
        // The unconverted body is the text without its line end: 2 bytes for "Gr", 2 for each of
        // the two special characters and 1 for "e" make 7. Converted, the two become 0x81 and
        // 0xE1.
        EXPECT_THAT(testing::bodyLines(p.messages[0]),
                    ElementsAre(c.converted ? std::string("Gr\x81\xe1"
                                                          "e")
                                            : text.substr(0, 7)));
        // Comparing two truth values demands the warning in the one case and its absence in the
        // others. The name is made a std::string because == on two char pointers would compare
        // addresses.
        EXPECT_EQ(p.run.output.find("unknown character set") != std::string::npos,
                  std::string(c.name) == "UnknownKeepsTheSetting")
            << p.run.output;
    }
}

TEST(CharsetTest, InvalidUtf8IsRefusedWithItsOffsetAndTheFileKept) {
    // The offset counts from zero in the file and names the first byte of the broken sequence, not
    // the byte where decoding stopped: "ab\xC3" gives 2, and "a\xE2\x82\r\nb" gives 1. A byte
    // order mark counts too, so its three bytes and the "a" put the bad byte at 4.
    struct Case {
        const char* name;
        std::string text;
        std::size_t offset;
    };
    const Case cases[] = {
        {"LoneContinuation", "ok\r\n\x80", 4},
        {"CutAtTheEnd", "ab\xC3", 2},
        {"CutByALineEnd", "a\xE2\x82\r\nb", 1},
        {"Overlong", "\xC0\xAF", 0},
        {"OverlongThreeBytes", "x\xE0\x80\xAF", 1},
        {"Surrogate", "xy\xED\xA0\x80", 2},
        {"AboveU10FFFF", "\xF4\x90\x80\x80", 0},
        {"ByteFF", "good \xFF", 5},
        {"AfterAByteOrderMark",
         "\xEF\xBB\xBF"
         "a\xC3(",
         4},
    };
    // The check must hold whether the text is kept as UTF-8 or converted.
    for (const char* set : {"/XUTF-8", "/XUTF-8:CP437"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(set) + " " + c.name);
            TempDir dir;
            // With /E a posted text would be erased, so the comparison of the file below shows
            // that a refusal keeps it unchanged.
            const Posted p = post(dir, c.text, {set, "/E"});
            EXPECT_EQ(p.run.exitCode, 5) << p.run.output;
            EXPECT_THAT(p.run.output, HasSubstr("ERROR: " + dir.file("text.txt") +
                                                " is not valid UTF-8 (first bad byte at offset " +
                                                std::to_string(c.offset) + "); message not saved"));
            EXPECT_TRUE(p.messages.empty());
            EXPECT_EQ(dir.readFile("text.txt"), c.text);
        }
    }
}

TEST(CharsetTest, InvalidUtf8InANameOrTheSubjectIsRefused) {
    TempDir dir;
    // The offset is counted within the subject, without the "/S": "Bad_" takes bytes 0 to 3, and
    // the lone 0xE9 stands at 4.
    const Posted p = post(dir, "fine\r\n", {"/XUTF-8", "/SBad_\xE9t\xE9"});
    EXPECT_EQ(p.run.exitCode, 5) << p.run.output;
    EXPECT_THAT(p.run.output,
                HasSubstr("ERROR: the subject is not valid UTF-8 (first bad byte at offset 4)"));
    EXPECT_TRUE(p.messages.empty());
    // The same bytes as code page 437 are no error.
    TempDir other;
    EXPECT_EQ(post(other, "fine\r\n", {"/SBad_\xE9t\xE9"}).run.exitCode, 0);
}

TEST(CharsetTest, AByteOrderMarkAtTheStartIsDropped) {
    TempDir dir;
    // The mark is a literal of its own because the "c" of "caf" would otherwise be read as part of
    // the last hex escape.
    const Posted p = post(dir,
                          "\xEF\xBB\xBF"
                          "caf" +
                              utf8(0xE9) + "\r\n",
                          {"/XUTF-8"});
    ASSERT_EQ(p.run.exitCode, 0) << p.run.output;
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_THAT(testing::bodyLines(p.messages[0]), ElementsAre("caf" + utf8(0xE9)));
}

TEST(TzutcTest, LineRightAfterThePidWithTheLocalOffset) {
    // The sign turns around between input and output: "XYZ-05:30" lies east and gives 0530 without
    // a plus sign, while "ABC+03" lies west and gives -0300.
    struct Case {
        const char* name;
        std::string tz;  // POSIX TZ: the offset is west positive there
        std::string config;
        std::vector<std::string> options;
        std::string line;  // "" for none
    };
    // The zones have no daylight saving rule, so the expected offsets do not depend on the day the
    // test runs.
    const Case cases[] = {
        {"East", "XYZ-05:30", "", {"/Z"}, "TZUTC: 0530"},
        {"West", "ABC+03", "", {"/Z"}, "TZUTC: -0300"},
        {"WestWithMinutes", "ABC+09:30", "", {"/z"}, "TZUTC: -0930"},
        {"Utc", "UTC0", "", {"/Z"}, "TZUTC: 0000"},
        {"EastTwelve", "XYZ-12", "TZUTC YES\r\n", {}, "TZUTC: 1200"},
        {"Off", "XYZ-01", "", {}, ""},
        {"OptionTurnsItOff", "XYZ-01", "TZUTC YES\r\n", {"/Z-"}, ""},
        {"OptionTurnsItOn", "XYZ-01", "TZUTC NO\r\n", {"/Z"}, "TZUTC: 0100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> options = c.options;
        options.push_back("/XUTF-8");  // the CHRS line comes after it
        if (!c.config.empty()) options.push_back("/C" + dir.writeFile("q.cfg", c.config));
        // The zone is handed over for this one program run.
        const Posted p = post(dir, "text\r\n", options, {{"TZ", c.tz}});
        ASSERT_EQ(p.run.exitCode, 0) << p.run.output;
        ASSERT_EQ(p.messages.size(), 1u);
        const std::vector<std::string> control = testing::controlLines(p.messages[0]);
        // The first control line is taken from the message itself, so the comparison fixes the
        // number, order and content of the lines after it. at() throws if there are no control
        // lines.
        std::vector<std::string> expected = {control.at(0), "\x01PID: Quillon v1.11"};
        if (!c.line.empty()) expected.push_back("\x01" + c.line);
        expected.push_back(
            "\x01"
            "CHRS: UTF-8 4");
        // Comparing the whole list also catches a surplus line or a time zone line on the wrong
        // side of the PID or CHRS line.
        EXPECT_EQ(control, expected);
    }
}

}  // namespace
}  // namespace quillon
