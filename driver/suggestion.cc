// Nearest known word by a restricted Damerau-Levenshtein distance: a transposed pair of
// letters ("SUBJCET") is one typo, not two.
#include "driver/suggestion.h"

#include <algorithm>
#include <vector>

namespace quillon {

namespace {

// Scores a mistyped word against every known word and turns the closest one into the tail of a
// warning line. didYouMean asks nearestWord, which runs editDistance once per candidate. Nothing
// is kept between calls.
constexpr std::size_t maxSuggestionDistance = 2;

std::size_t editDistance(std::string_view a, std::string_view b) {
    const std::size_t width = b.size() + 1;
    // Cell (i, j) is the distance between the first i letters of a and the first j of b. Row and
    // column 0 are pure inserts and deletes, so an empty word costs the other's length.
    std::vector<std::size_t> d((a.size() + 1) * width);
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * width + j]; };
    for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
    for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
            // For SUBJCET against SUBJECT, cell (6, 6) takes cell (4, 4), which is 0, plus 1;
            // without this step it would be 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
    }
    return at(a.size(), b.size());
}

}  // namespace

std::optional<std::string_view> nearestWord(std::string_view word,
                                            std::span<const std::string_view> known) {
    std::optional<std::string_view> best;
    // Starting one past the limit lets the strict comparison reject distances of 3 or more and
    // keep the first of equals.
    std::size_t bestDistance = maxSuggestionDistance + 1;
    for (const std::string_view candidate : known) {
        const std::size_t distance = editDistance(word, candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    // A short word is near everything: "AB" is 2 from any two-letter keyword.
    if (best && bestDistance >= word.size()) return std::nullopt;
    return best;
}

std::string didYouMean(std::string_view word, std::span<const std::string_view> known) {
    const std::optional<std::string_view> nearest = nearestWord(word, known);
    if (!nearest) return {};
    return "; did you mean " + std::string(*nearest) + "?";
}

}  // namespace quillon
