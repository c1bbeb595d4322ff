// JAM timestamps: unsigned 32-bit Unix seconds of local time (no zone applied), to and from
// the contract's MM-DD-YY and HH:MM texts. Unsigned, so that dates up to 2106 (a two-digit
// year below 80 is 20YY) survive the round trip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/dos_time.h"

namespace quillon {

// The date text MM-DD-YY and time text HH:MM taken apart by position; a part that is not a
// number counts as 0; seconds are 0.
std::uint32_t jamTimeFromTexts(std::string_view date, std::string_view time);

DateTimeRec jamTimeToDateTime(std::uint32_t seconds);
std::uint32_t jamTimeFromDateTime(const DateTimeRec& dt);

// MM-DD-YY and HH:MM of a JAM timestamp.
std::string jamDateText(std::uint32_t seconds);
std::string jamTimeText(std::uint32_t seconds);

}  // namespace quillon
