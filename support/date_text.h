// Dates and times as the bases and the console show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/dos_time.h"

namespace quillon {

std::string formatDate(std::uint32_t packed);  // MM-DD-YY
std::string formatTime(std::uint32_t packed);  // HH:MM:SS
std::string monthName(int month);              // "Jan".."Dec", "???" otherwise
// The template (at most 15 characters) with DD, MM, YY or YYYY, HH, II (minutes), SS and
// NNN (month name) filled in.
std::string formatDateTemplate(const DateTimeRec& dt, std::string_view templ);

}  // namespace quillon
