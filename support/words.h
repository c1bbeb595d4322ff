// Words of a text separated by a set of delimiter bytes. Positions are 1-based; 0 for none.
#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillon {

// A set of byte values: the delimiters of the word helpers.
using CharSet = std::bitset<256>;
CharSet makeCharSet(std::string_view characters);

int countWords(std::string_view s, const CharSet& delims);
std::size_t nthWordPos(int n, std::string_view s, const CharSet& delims);
std::string nthWord(int n, std::string_view s, const CharSet& delims);
// The nth word separated by blanks, tabs or ';', with a ';' in front when one stood
// right before it.
std::string nthWordSemi(std::string_view s, int n);

}  // namespace quillon
