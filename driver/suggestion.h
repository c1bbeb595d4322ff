// What a mistyped word probably meant: the nearest of the known words, for the warning line
// of an unknown keyword, option letter or block name.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

// The known word nearest to word by edit distance (insert, delete, replace, swap of two
// neighbours), when it is at most 2 away and nearer than the word is long; the first of
// equally near ones. Words are compared as given (callers upper-case them).
std::optional<std::string_view> nearestWord(std::string_view word,
                                            std::span<const std::string_view> known);

// "; did you mean WORD?" for the nearest known word, or nothing.
std::string didYouMean(std::string_view word, std::span<const std::string_view> known);

}  // namespace quillon
