// Timestamps: the DOS packed date/time, Julian day numbers and Unix seconds (local time
// taken as if it were UTC: no zone is applied, as the bases expect).
#pragma once

#include <cstdint>

namespace quillon {

struct DateTimeRec {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    friend bool operator==(const DateTimeRec&, const DateTimeRec&) = default;
};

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
