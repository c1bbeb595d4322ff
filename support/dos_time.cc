// DOS packed date/time, Julian day numbers and Unix seconds. The arithmetic is 32-bit, as
// the bases store it; products are formed in unsigned arithmetic so that an out-of-range
// value wraps the way a 32-bit machine wraps it instead of being undefined.
#include "support/dos_time.h"

#include "platform/clock.h"

namespace quillon {

namespace {

constexpr std::int32_t unixEpochJulianDay = 2440588;
constexpr std::int32_t secondsPerDay = 86400;

constexpr std::int32_t wrap(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

std::uint32_t packDateTime(const DateTimeRec& dt) {
    // The fields are added shifted but not masked: an out-of-range field spills into its
    // neighbour, as DOS's own packing does.
    const std::uint32_t date = ((static_cast<std::uint32_t>(dt.year) - 1980u) << 9) +
                               (static_cast<std::uint32_t>(dt.month) << 5) + dt.day;
    const std::uint32_t time = (static_cast<std::uint32_t>(dt.hour) << 11) +
                               (static_cast<std::uint32_t>(dt.minute) << 5) + dt.second / 2u;
    return (date << 16) + time;
}

DateTimeRec unpackDateTime(std::uint32_t packed) {
    const std::uint32_t date = packed >> 16;
    const std::uint32_t time = packed & 0xFFFFu;
    DateTimeRec dt;
    dt.year = static_cast<std::uint16_t>((date >> 9) + 1980);
    dt.month = static_cast<std::uint16_t>((date >> 5) & 15);
    dt.day = static_cast<std::uint16_t>(date & 31);
    dt.hour = static_cast<std::uint16_t>(time >> 11);
    dt.minute = static_cast<std::uint16_t>((time >> 5) & 63);
    dt.second = static_cast<std::uint16_t>((time & 31) * 2);
    return dt;
}

std::uint32_t nowPacked() {
    const platform::LocalTime now = platform::localNow();
    DateTimeRec dt;
    dt.year = static_cast<std::uint16_t>(now.year);
    dt.month = static_cast<std::uint16_t>(now.month);
    dt.day = static_cast<std::uint16_t>(now.day);
    dt.hour = static_cast<std::uint16_t>(now.hour);
    dt.minute = static_cast<std::uint16_t>(now.minute);
    dt.second = static_cast<std::uint16_t>(now.second);
    return packDateTime(dt);
}

std::int32_t dateToJulianDay(const DateTimeRec& dt) {
    std::int64_t y = dt.year;
    std::int64_t m = dt.month;
    if (m > 2) {
        m -= 3;
    } else {
        m += 9;
        y -= 1;
    }
    const std::int64_t c = y / 100;
    const std::int64_t ya = y - 100 * c;
    return wrap((146097 * c) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + dt.day + 1721119);
}

DateTimeRec julianDayToDate(std::int32_t julianDay) {
    // Every intermediate value is cut to 32 bits where the original arithmetic would be.
    std::int32_t j = wrap(static_cast<std::int64_t>(julianDay) - 1721119);
    std::int32_t y = wrap(4LL * j - 1) / 146097;
    j = wrap(4LL * j - 1 - 146097LL * y);
    std::int32_t d = j / 4;
    j = wrap(4LL * d + 3) / 1461;
    d = wrap(4LL * d + 3 - 1461LL * j);
    d = (d + 4) / 4;
    std::int32_t m = wrap(5LL * d - 3) / 153;
    d = wrap(5LL * d - 3 - 153LL * m);
    d = (d + 5) / 5;
    y = wrap(100LL * y + j);
    if (m < 10) {
        m += 3;
    } else {
        m -= 9;
        y += 1;
    }
    DateTimeRec dt;
    dt.year = static_cast<std::uint16_t>(y);
    dt.month = static_cast<std::uint16_t>(m);
    dt.day = static_cast<std::uint16_t>(d);
    return dt;
}

DateTimeRec unixToDateTime(std::int32_t seconds) {
    // Floor division: a time before 1970 falls on the day before, at a time of day in
    // 0..86399, rather than on 1970-01-01 with a negative time of day.
    std::int32_t days = seconds / secondsPerDay;
    std::int32_t rest = seconds % secondsPerDay;
    if (rest < 0) {
        rest += secondsPerDay;
        days -= 1;
    }
    DateTimeRec dt = julianDayToDate(days + unixEpochJulianDay);
    dt.hour = static_cast<std::uint16_t>(rest / 3600);
    rest %= 3600;
    dt.minute = static_cast<std::uint16_t>(rest / 60);
    dt.second = static_cast<std::uint16_t>(rest % 60);
    return dt;
}

std::int32_t dateTimeToUnix(const DateTimeRec& dt) {
    const std::int64_t days = static_cast<std::int64_t>(dateToJulianDay(dt)) - unixEpochJulianDay;
    return wrap(days * secondsPerDay + static_cast<std::int64_t>(dt.hour) * 3600 +
                static_cast<std::int64_t>(dt.minute) * 60 + dt.second);
}

std::int32_t packedToUnix(std::uint32_t packed) { return dateTimeToUnix(unpackDateTime(packed)); }

}  // namespace quillon
