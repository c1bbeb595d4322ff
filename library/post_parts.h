// How the program cuts a text into the parts of a split post: for the driver, which streams
// the parts, and for splitForPost, which cuts a text in memory.
#pragma once

#include <quillon/charset.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

// One part as it fills: a line (its bytes and its CR) that would take it over the limit
// starts the next part, unless the part has no line yet.
struct PartFill {
    std::uint64_t limit = 0;
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;

    bool full(std::uint64_t lineBytes) const { return lines > 0 && bytes + lineBytes > limit; }
    void add(std::uint64_t lineBytes) {
        bytes += lineBytes;
        ++lines;
    }
};

// The number of parts of a text of totalBytes (its lines and their CRs) that the greedy cut
// made into greedyParts: one when there is no limit (0) or the text is within it.
inline int partCountOf(std::uint64_t totalBytes, std::uint64_t limit, int greedyParts) {
    return limit == 0 || totalBytes <= limit ? 1 : greedyParts;
}

// The subject of part number of count: the subject cut so that it and " [n/m]" are 71
// characters at most (never inside a UTF-8 character when the set is UTF-8).
std::string partSubject(std::string_view subject, int number, int count, Charset charset);

}  // namespace quillon
