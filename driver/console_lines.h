// The driver's console: its lines, the status mark and the text colours of the DOS palette.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

constexpr std::uint8_t normalColour = 7;   // light grey
constexpr std::uint8_t bannerColour = 11;  // light cyan
constexpr std::uint8_t errorColour = 12;   // light red

// Status lines begin with the mark and a blank; the console writes the mark as UTF-8.
constexpr std::string_view statusMark = "■ ";

// One line on standard output in the colour.
void writeLine(std::string_view text, std::uint8_t colour = normalColour);
// "■ " + text.
void writeStatusLine(std::string_view text, std::uint8_t colour = normalColour);

// The two lines with which the run sequence gives up: the error in light red, then
// "■ Quillon v1.11 down" in light grey.
void writeRunDown(std::string_view error);

}  // namespace quillon
