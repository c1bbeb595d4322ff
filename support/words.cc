/*
 * Finds words by scanning bytes from the left, a word being an unbroken run of non-delimiters, so
 * leading, trailing and repeated delimiters make no empty words. makeCharSet builds the set the
 * first three helpers test against, and nthWord takes its start from nthWordPos. nthWordSemi scans
 * on its own with fixed separators.
 */
#include "support/words.h"

#include <cstdint>

namespace quillon {

namespace {

// Where char is signed, bytes from 0x80 up are negative and would become huge indexes, on which
// the bitset's set and test throw.
constexpr std::uint8_t byteOf(char ch) { return static_cast<std::uint8_t>(ch); }

}  // namespace

CharSet makeCharSet(std::string_view characters) {
    CharSet set;
    for (char ch : characters) set.set(byteOf(ch));
    return set;
}

int countWords(std::string_view s, const CharSet& delims) {
    int count = 0;
    bool inWord = false;
    for (char ch : s) {
        const bool isDelim = delims.test(byteOf(ch));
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
        // count goes up only at the first byte of a word, as && stops before it elsewhere. With
        // blanks as delimiters, word 2 of "a  bc" starts at index 3 and gives 4.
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
            // Only the byte directly before the word counts: in "a;b; c" word 2 is ";b", but word
            // 3 is "c" because a blank stands between.
            const bool afterSemicolon = pos > 0 && s[pos - 1] == ';';
            return (afterSemicolon ? std::string(";") : std::string()) +
                   std::string(s.substr(pos, end - pos));
        }
        pos = end;
    }
    return {};
}

}  // namespace quillon
