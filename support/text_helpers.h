// Pure text, number and date helpers. Their exact output (fill characters, widths, digit
// case, cut-off rules) ends up in message-base files and on the console. Texts are bytes
// (code page 437).
#pragma once

#include <array>
#include <bitset>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

struct DateTimeRec {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    friend bool operator==(const DateTimeRec&, const DateTimeRec&) = default;
};

// A set of byte values: the delimiters of the word helpers.
using CharSet = std::bitset<256>;
CharSet makeCharSet(std::string_view characters);

// Characters and case.
char lowerChar(char ch);
std::string lowerStr(std::string_view s);
std::string upperStr(std::string_view s);
char upperCharNational(char ch);
std::string upperStrNational(std::string_view s);
// Upper-case forms of 0x80..0xA5; filled by initNationalCase.
extern std::array<std::uint8_t, 38> nationalUpperTable;
void initNationalCase();

// Trimming and filling; width is at most 255.
std::string trimLeftChar(std::string_view s, char ch);
std::string trimRightChar(std::string_view s, char ch);
std::string trimChar(std::string_view s, char ch);
std::string padLeft(std::string_view s, char ch, std::size_t width);
std::string padLeftNoCut(std::string_view s, char ch, std::size_t width);
std::string padRight(std::string_view s, char ch, std::size_t width);
std::string addBackslash(std::string_view s);
void addBackslashInPlace(std::string& s);
std::string addBackslashKeepDrive(std::string_view s);

// Numbers.
std::string longToStr(std::int32_t n);
std::int32_t strToLong(std::string_view s);
std::uint16_t strToWord(std::string_view s);
std::string hexByte(std::uint8_t b);
std::string hexWord(std::uint16_t w);
std::string hexLong(std::uint32_t v);

// Dates and times.
std::string formatDate(std::uint32_t packed);  // MM-DD-YY
std::string formatTime(std::uint32_t packed);  // HH:MM:SS
std::string monthName(int month);
std::string formatDateTemplate(const DateTimeRec& dt, std::string_view templ);

// Fixed-width record fields.
std::string fromAsciiz(std::span<const std::uint8_t> field);
void toAsciiz(std::string_view s, std::span<std::uint8_t> field);

// Words.
int countWords(std::string_view s, const CharSet& delims);
std::size_t nthWordPos(int n, std::string_view s, const CharSet& delims);
std::string nthWord(int n, std::string_view s, const CharSet& delims);
std::string nthWordSemi(std::string_view s, int n);

}  // namespace quillon
