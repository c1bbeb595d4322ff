// Trimming and filling: every width, fill character and cut-off rule here ends up in
// message-base files or on the console.
#include "support/trim_pad.h"

namespace quillon {

std::string trimLeftChar(std::string_view s, char ch) {
    const std::size_t first = s.find_first_not_of(ch);
    // A text made only of ch, or an empty one, finds npos; substr would throw on that, so it gives
    // the empty string.
    return first == std::string_view::npos ? std::string() : std::string(s.substr(first));
}

std::string trimRightChar(std::string_view s, char ch) {
    const std::size_t last = s.find_last_not_of(ch);
    // last is an index, so last + 1 bytes are kept: "ab  " trimmed of blanks has last 1 and keeps
    // two.
    return last == std::string_view::npos ? std::string() : std::string(s.substr(0, last + 1));
}

std::string trimChar(std::string_view s, char ch) { return trimRightChar(trimLeftChar(s, ch), ch); }

// The fill goes in front, but a text that is too long loses its end: at width 4, "abc" filled with
// '0' gives "0abc" and "abcdef" gives "abcd".
std::string padLeft(std::string_view s, char ch, std::size_t width) {
    if (s.size() < width) return std::string(width - s.size(), ch) + std::string(s);
    return std::string(s.substr(0, width));
}

// A text longer than width comes back whole, so the result can exceed width.
std::string padLeftNoCut(std::string_view s, char ch, std::size_t width) {
    if (s.size() < width) return std::string(width - s.size(), ch) + std::string(s);
    return std::string(s);
}

std::string padRight(std::string_view s, char ch, std::size_t width) {
    if (s.size() >= width) return std::string(s.substr(0, width));
    return std::string(s) + std::string(width - s.size(), ch);
}

}  // namespace quillon
