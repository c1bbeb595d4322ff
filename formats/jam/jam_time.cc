// JAM timestamps.
#include "formats/jam/jam_time.h"

#include "support/date_text.h"
#include "support/dos_time.h"
#include "support/number_text.h"

namespace quillon {

namespace {

// Converts between seconds since 1970 and calendar fields by way of Julian day numbers. Texts are
// cut at fixed positions into a DateTimeRec and then turned into seconds; text output takes the
// reverse path through jamTimeToDateTime. No function here reports an error.
constexpr std::int64_t secondsPerDay = 86400;

// Taken from the same function as the dates, so its day numbering cancels out in the subtraction.
std::int32_t unixEpochJulianDay() { return dateToJulianDay(DateTimeRec{1970, 1, 1, 0, 0, 0}); }

// Characters at 1-based positions from and from+1 as a number (0 when not a number).
std::uint16_t twoDigits(std::string_view text, std::size_t from) {
    // substr throws when its start lies past the end, so a text too short gives 0 instead.
    if (text.size() < from) return 0;
    const std::int32_t n = strToLong(text.substr(from - 1, 2));
    return n < 0 ? 0 : static_cast<std::uint16_t>(n);
}

}  // namespace

std::uint32_t jamTimeFromDateTime(const DateTimeRec& dt) {
    const std::int64_t days = std::int64_t{dateToJulianDay(dt)} - unixEpochJulianDay();
    const std::int64_t seconds =
        days * secondsPerDay + dt.hour * 3600 + dt.minute * 60 + std::int64_t{dt.second};
    // Midnight of 31 December 1969 gives -86400, stored as 4294880896.
    return static_cast<std::uint32_t>(seconds);  // modulo 2^32, as the field holds it
}

DateTimeRec jamTimeToDateTime(std::uint32_t seconds) {
    const std::int64_t days = seconds / secondsPerDay;
    const std::int64_t rest = seconds % secondsPerDay;
    DateTimeRec dt = julianDayToDate(static_cast<std::int32_t>(days + unixEpochJulianDay()));
    dt.hour = static_cast<std::uint16_t>(rest / 3600);
    dt.minute = static_cast<std::uint16_t>(rest / 60 % 60);
    dt.second = static_cast<std::uint16_t>(rest % 60);
    return dt;
}

std::uint32_t jamTimeFromTexts(std::string_view date, std::string_view time) {
    DateTimeRec dt;
    dt.month = twoDigits(date, 1);
    dt.day = twoDigits(date, 4);
    const std::uint16_t year = twoDigits(date, 7);
    // 79 becomes 2079, 80 becomes 1980.
    dt.year = static_cast<std::uint16_t>(year < 80 ? 2000 + year : 1900 + year);
    dt.hour = twoDigits(time, 1);
    dt.minute = twoDigits(time, 4);
    return jamTimeFromDateTime(dt);
}

std::string jamDateText(std::uint32_t seconds) {
    return formatDateTemplate(jamTimeToDateTime(seconds), "MM-DD-YY");
}

std::string jamTimeText(std::uint32_t seconds) {
    // II stands for the minutes, because MM is the month in these templates.
    return formatDateTemplate(jamTimeToDateTime(seconds), "HH:II");
}

}  // namespace quillon
