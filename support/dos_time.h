// Timestamps: the DOS packed date/time, Julian day numbers and Unix seconds (local time
// taken as if it were UTC: no zone is applied, as the bases expect).
#pragma once

#include <cstdint>

#include "support/text_helpers.h"

namespace quillon {

std::uint32_t packDateTime(const DateTimeRec& dt);
DateTimeRec unpackDateTime(std::uint32_t packed);

// Current local date and time, packed (hundredths dropped).
std::uint32_t nowPacked();

std::int32_t dateToJulianDay(const DateTimeRec& dt);
DateTimeRec julianDayToDate(std::int32_t julianDay);  // year, month, day only
DateTimeRec unixToDateTime(std::int32_t seconds);
std::int32_t dateTimeToUnix(const DateTimeRec& dt);
std::int32_t packedToUnix(std::uint32_t packed);

}  // namespace quillon
