// The text, number and date helpers. Every width, fill character and cut-off rule here ends
// up in message-base files or on the console, so none of them may change.
#include "support/text_helpers.h"

#include <algorithm>

#include "support/dos_time.h"

namespace quillon {

namespace {

// Upper-case forms of code page 437's 0x80..0xA5: accented small letters become their
// capital, or the plain capital where the code page has no accented one.
constexpr std::array<std::uint8_t, 38> defaultNationalUpper = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49,
    0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99,
    0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5};

constexpr std::uint8_t byteOf(char ch) { return static_cast<std::uint8_t>(ch); }

// Two decimal digits with a leading 0; a larger value keeps its first two digits.
std::string twoDigits(unsigned value) {
    std::string digits = std::to_string(value);
    if (digits.size() < 2) digits.insert(0, 1, '0');
    return digits.substr(0, 2);
}

const char hexDigits[] = "0123456789ABCDEF";

}  // namespace

// Shared by the whole program and read without a lock by upperCharNational, so a change to it must
// not overlap with calls from other threads. It starts as a copy of a constexpr table and is
// therefore filled before any run-time initializer can use it.
std::array<std::uint8_t, 38> nationalUpperTable = defaultNationalUpper;

CharSet makeCharSet(std::string_view characters) {
    CharSet set;
    // The cast to an unsigned byte matters where char is signed: a character from 0x80 up would
    // otherwise become a huge index, and bitset::set would throw.
    for (char ch : characters) set.set(byteOf(ch));
    return set;
}

// Only A..Z change, whatever the locale; bytes from 0x80 up pass through as they are.
char lowerChar(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

std::string lowerStr(std::string_view s) {
    std::string result(s);
    for (char& ch : result) ch = lowerChar(ch);
    return result;
}

// Only a..z change and the length stays the same, so an offset found in the result is also valid
// in the source. formatDateTemplate depends on that.
std::string upperStr(std::string_view s) {
    std::string result(s);
    for (char& ch : result) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    }
    return result;
}

char upperCharNational(char ch) {
    const std::uint8_t b = byteOf(ch);
    if (ch >= 'a' && ch <= 'z') return static_cast<char>(ch - 32);
    // The range check keeps the index within 0..37, the whole table: 0xA5 - 0x80 = 37. It uses b
    // because ch itself may be negative.
    if (b >= 0x80 && b <= 0xA5) return static_cast<char>(nationalUpperTable[b - 0x80]);
    return ch;
}

std::string upperStrNational(std::string_view s) {
    std::string result(s);
    for (char& ch : result) ch = upperCharNational(ch);
    return result;
}

// There is no country information to ask on this system: the built-in table stays.
void initNationalCase() { nationalUpperTable = defaultNationalUpper; }

std::string trimLeftChar(std::string_view s, char ch) {
    const std::size_t first = s.find_first_not_of(ch);
    // npos means that s is empty or consists of ch alone; nothing is left then.
    return first == std::string_view::npos ? std::string() : std::string(s.substr(first));
}

std::string trimRightChar(std::string_view s, char ch) {
    const std::size_t last = s.find_last_not_of(ch);
    return last == std::string_view::npos ? std::string() : std::string(s.substr(0, last + 1));
}

// The temporary from the left trim lives until the full expression ends, and the right trim
// returns its own copy, so no view outlives its text.
std::string trimChar(std::string_view s, char ch) { return trimRightChar(trimLeftChar(s, ch), ch); }

std::string padLeft(std::string_view s, char ch, std::size_t width) {
    if (s.size() < width) return std::string(width - s.size(), ch) + std::string(s);
    // A text that is too long keeps its beginning, so a number loses its low digits: "12345" at
    // width 3 gives "123". Use padLeftNoCut where the value must survive.
    return std::string(s.substr(0, width));
}

std::string padLeftNoCut(std::string_view s, char ch, std::size_t width) {
    if (s.size() < width) return std::string(width - s.size(), ch) + std::string(s);
    return std::string(s);
}

std::string padRight(std::string_view s, char ch, std::size_t width) {
    if (s.size() >= width) return std::string(s.substr(0, width));
    return std::string(s) + std::string(width - s.size(), ch);
}

std::string addBackslash(std::string_view s) {
    std::string result(s);
    addBackslashInPlace(result);
    return result;
}

void addBackslashInPlace(std::string& s) {
    // An empty path stays empty; a lone backslash would turn "no directory" into the root.
    if (!s.empty() && s.back() != '\\') s += '\\';
}

std::string addBackslashKeepDrive(std::string_view s) {
    std::string result(s);
    // A bare drive such as "C:" is left alone, because "C:\" would mean the drive's root instead
    // of its current directory.
    if (!result.empty() && result.back() != '\\' && result.back() != ':') result += '\\';
    return result;
}

std::string longToStr(std::int32_t n) { return std::to_string(n); }

namespace {

// The number in s (blanks trimmed): optional sign, then decimal digits or $ and hex digits.
// The magnitude is kept modulo 2^64 with an overflow mark, so strToWord can keep the low
// bits of any value and strToLong can refuse what does not fit.
struct ParsedNumber {
    // Set only after the last character has been accepted. Until then the other fields may hold a
    // partly read number and must not be used.
    bool valid = false;
    bool overflow = false;
    bool negative = false;
    std::uint64_t magnitude = 0;
};

ParsedNumber parseNumber(std::string_view text) {
    ParsedNumber parsed;
    const std::string trimmed = trimChar(text, ' ');
    std::string_view s = trimmed;
    // The sign comes before the $: "-$1F" gives a negative 31, while "$-5" is refused at the
    // minus.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        parsed.negative = s.front() == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    // An empty text, a lone sign and a lone $ all end here as invalid.
    if (s.empty()) return parsed;
    for (char ch : s) {
        unsigned digit = 0;
        if (ch >= '0' && ch <= '9') {
            digit = static_cast<unsigned>(ch - '0');
        } else if (base == 16 && ch >= 'a' && ch <= 'f') {
            digit = static_cast<unsigned>(ch - 'a' + 10);
        } else if (base == 16 && ch >= 'A' && ch <= 'F') {
            digit = static_cast<unsigned>(ch - 'A' + 10);
        } else {
            return parsed;
        }
        // Tested before the multiplication. Up to this bound a further digit cannot wrap 64 bits,
        // and a value beyond it is already far too large for 32 bits. Without the mark, a long
        // digit string could wrap round to a small number that strToLong would accept.
        if (parsed.magnitude > (0xFFFFFFFFFFull)) parsed.overflow = true;
        parsed.magnitude = parsed.magnitude * base + digit;
    }
    parsed.valid = true;
    return parsed;
}

}  // namespace

// Invalid and out-of-range texts both give 0, so a caller cannot tell them from a real zero. Hex
// gets no special treatment: "$FFFFFFFF" is 4294967295, too large, and gives 0, not -1.
std::int32_t strToLong(std::string_view s) {
    const ParsedNumber parsed = parseNumber(s);
    if (!parsed.valid || parsed.overflow) return 0;
    if (parsed.negative) {
        if (parsed.magnitude > 0x80000000ull) return 0;
        // Negated in 64 bits, since the magnitude of -2147483648 does not fit a positive int32_t.
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(parsed.magnitude));
    }
    if (parsed.magnitude > 0x7FFFFFFFull) return 0;
    return static_cast<std::int32_t>(parsed.magnitude);
}

std::uint16_t strToWord(std::string_view s) {
    const ParsedNumber parsed = parseNumber(s);
    if (!parsed.valid) return 0;
    // Unsigned subtraction wraps, giving the two's complement whose low 16 bits are returned: "-1"
    // becomes 65535. Large values wrap as well, "65537" to 1; the overflow mark is deliberately
    // not consulted.
    const std::uint64_t value = parsed.negative ? 0 - parsed.magnitude : parsed.magnitude;
    return static_cast<std::uint16_t>(value);
}

// The braces make a string of these two characters; parentheses would select the constructor that
// takes a count and a fill character.
std::string hexByte(std::uint8_t b) { return std::string{hexDigits[b >> 4], hexDigits[b & 0x0F]}; }

std::string hexWord(std::uint16_t w) {
    // The second cast drops the high byte, so 0x1A2B is written as "1A" followed by "2B".
    return hexByte(static_cast<std::uint8_t>(w >> 8)) + hexByte(static_cast<std::uint8_t>(w));
}

std::string hexLong(std::uint32_t v) {
    return hexWord(static_cast<std::uint16_t>(v >> 16)) + hexWord(static_cast<std::uint16_t>(v));
}

std::string formatDate(std::uint32_t packed) {
    const DateTimeRec dt = unpackDateTime(packed);
    std::string year = std::to_string(dt.year);
    // Four digits are needed for the cut below: year 5 becomes "0005" and then "05". The size test
    // keeps the subtraction from wrapping for a five-digit year.
    year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
    return twoDigits(dt.month) + '-' + twoDigits(dt.day) + '-' + year.substr(2, 2);
}

std::string formatTime(std::uint32_t packed) {
    const DateTimeRec dt = unpackDateTime(packed);
    return twoDigits(dt.hour) + ':' + twoDigits(dt.minute) + ':' + twoDigits(dt.second);
}

std::string monthName(int month) {
    static constexpr const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The placeholder is as wide as a real name, so columns and NNN fields keep their layout.
    if (month < 1 || month > 12) return "???";
    return names[month - 1];
}

// Overwrites the first occurrence of each token in place, in either case, and leaves all other
// characters alone. At most 15 characters of the template are used. For 5 March 2024, "DD NNN
// YYYY" gives "05 Mar 2024". Minutes are II because MM is the month.
std::string formatDateTemplate(const DateTimeRec& dt, std::string_view templ) {
    std::string result(templ.substr(0, 15));
    // Tokens are found in one upper-cased copy of the template, so a piece written into the
    // result can never be taken for a token itself.
    const std::string tokens = upperStr(result);

    std::string year = std::to_string(dt.year);
    if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
    // A five-digit year is cut to four, so that it cannot run over the text behind its token.
    year.resize(4);
    std::string hour = std::to_string(dt.hour);
    // The hour is filled with a blank, unlike the other numbers: 7 becomes " 7".
    if (hour.size() < 2) hour.insert(0, 1, ' ');
    hour.resize(2);
    // With YYYY present, the search for YY stops at the first YY and writes all four digits from
    // there.
    const bool fullYear = tokens.find("YYYY") != std::string::npos;

    struct Piece {
        std::string_view token;
        std::string text;
    };
    const Piece pieces[] = {
        {"DD", twoDigits(dt.day)},    {"YY", fullYear ? year : year.substr(2, 2)},
        {"MM", twoDigits(dt.month)},  {"HH", hour},
        {"SS", twoDigits(dt.second)}, {"II", twoDigits(dt.minute)},
        {"NNN", monthName(dt.month)},
    };
    for (const Piece& piece : pieces) {
        const std::size_t at = tokens.find(piece.token);
        if (at == std::string::npos) continue;
        for (std::size_t i = 0; i < piece.text.size() && at + i < result.size(); ++i) {
            result[at + i] = piece.text[i];
        }
    }
    return result;
}

std::string fromAsciiz(std::span<const std::uint8_t> field) {
    // A field without a 0 byte is taken whole, so a completely filled field is read without
    // running past its end.
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return std::string(field.begin(), end);
}

void toAsciiz(std::string_view s, std::span<std::uint8_t> field) {
    if (field.empty()) return;
    // One byte is kept for the terminator: a field of 8 takes at most 7 characters. Bytes behind
    // the terminator keep their old values, so a caller that needs a clean record clears it first.
    const std::size_t count = std::min(s.size(), field.size() - 1);
    std::copy_n(s.begin(), count, field.begin());
    field[count] = 0;
}

int countWords(std::string_view s, const CharSet& delims) {
    int count = 0;
    bool inWord = false;
    for (char ch : s) {
        const bool isDelim = delims.test(byteOf(ch));
        // Counts only the step from delimiter to word, so repeated, leading and trailing
        // delimiters add no empty words: "a,,b" split at commas has 2.
        if (!isDelim && !inWord) ++count;
        inWord = !isDelim;
    }
    return count;
}

std::size_t nthWordPos(int n, std::string_view s, const CharSet& delims) {
    if (n <= 0) return 0;
    int count = 0;
    bool inWord = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool isDelim = delims.test(byteOf(s[i]));
        // The position is 1-based, which frees 0 to mean "no such word": word 2 of "ab  cd" split
        // at blanks is at 5. The count rises only at a word's first character, thanks to the order
        // of the tests.
        if (!isDelim && !inWord && ++count == n) return i + 1;
        inWord = !isDelim;
    }
    return 0;
}

std::string nthWord(int n, std::string_view s, const CharSet& delims) {
    const std::size_t pos = nthWordPos(n, s, delims);
    if (pos == 0) return {};
    std::size_t end = pos - 1;
    while (end < s.size() && !delims.test(byteOf(s[end]))) ++end;
    return std::string(s.substr(pos - 1, end - (pos - 1)));
}

// Words are numbered from 1; n below 1 or past the last word gives an empty string.
std::string nthWordSemi(std::string_view s, int n) {
    const auto isSeparator = [](char ch) { return ch == ' ' || ch == '\t' || ch == ';'; };
    std::size_t pos = 0;
    int count = 0;
    while (pos < s.size()) {
        while (pos < s.size() && isSeparator(s[pos])) ++pos;
        if (pos >= s.size()) break;
        std::size_t end = pos;
        while (end < s.size() && !isSeparator(s[end])) ++end;
        if (++count == n) {
            // Only a semicolon directly before the word is kept: word 2 of "a ;b" is ";b", but
            // that of "a; b" is "b".
            const bool afterSemicolon = pos > 0 && s[pos - 1] == ';';
            return (afterSemicolon ? std::string(";") : std::string()) +
                   std::string(s.substr(pos, end - pos));
        }
        pos = end;
    }
    return {};
}

}  // namespace quillon
