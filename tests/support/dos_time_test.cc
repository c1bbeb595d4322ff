// Packed DOS date/time, Julian days, Unix seconds and the CRC-32 step.
#include "support/dos_time.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/crc32.h"

namespace quillon {
namespace {

// Compares fixed dates with their packed, day-number and Unix-second forms, mostly in both
// directions. The expected numbers are literals because a round trip alone would still pass if a
// conversion and its inverse shared the same error. The clock reading is the one value that cannot
// be fixed, so its fields are checked for range only. The checksum is tested both over whole
// strings and one byte at a time.
TEST(DosTimeTest, PacksAndUnpacksWithTwoSecondResolution) {
    const DateTimeRec dt{1994, 7, 4, 23, 59, 59};
    const std::uint32_t packed = packDateTime(dt);
    // The year counts from 1980 in the top seven bits, so 1994 gives 14. The low five bits hold
    // the seconds halved: 59 / 2 = 29, which unpacks as 58.
    EXPECT_EQ(packed, (14u << 25 | 7u << 21 | 4u << 16 | 23u << 11 | 59u << 5 | 29u));
    EXPECT_EQ(unpackDateTime(packed), (DateTimeRec{1994, 7, 4, 23, 59, 58}));
    // 1980 + 127 = 2107 is the last year that fits in seven bits.
    EXPECT_EQ(unpackDateTime(packDateTime({2107, 12, 31, 0, 0, 0})).year, 2107);
}

TEST(DosTimeTest, NowPackedIsAPlausibleLocalTime) {
    const DateTimeRec now = unpackDateTime(nowPacked());
    EXPECT_GE(now.year, 2020);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.hour, 23);
}

TEST(DosTimeTest, JulianDaysRoundTrip) {
    struct Case {
        DateTimeRec date;
        std::int32_t julianDay;
    };
    // 1900 has no leap day, so 28 February and 1 March are neighbours there, while 2000 has one
    // between them.
    const Case cases[] = {
        {{1970, 1, 1}, 2440588},  {{2000, 2, 29}, 2451604},  {{2000, 3, 1}, 2451605},
        {{1900, 2, 28}, 2415079}, {{1900, 3, 1}, 2415080},   {{2038, 1, 19}, 2465443},
        {{1980, 1, 1}, 2444240},  {{2024, 12, 31}, 2460676},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.julianDay);
        EXPECT_EQ(dateToJulianDay(c.date), c.julianDay);
        EXPECT_EQ(julianDayToDate(c.julianDay), c.date);
    }
}

TEST(DosTimeTest, ConvertsUnixSecondsWithoutTimeZone) {
    struct Case {
        DateTimeRec dt;
        std::int32_t seconds;
    };
    const Case cases[] = {
        {{1970, 1, 1, 0, 0, 0}, 0},
        {{1970, 1, 1, 23, 59, 59}, 86399},
        {{1994, 7, 4, 23, 59, 59}, 773366399},
        {{2038, 1, 19, 3, 14, 7}, INT32_MAX},
        {{1969, 12, 31, 23, 59, 59}, -1},  // the day before, not a negative time of day
        {{1901, 12, 13, 20, 45, 52}, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(dateTimeToUnix(c.dt), c.seconds);
        EXPECT_EQ(unixToDateTime(c.seconds), c.dt);
    }
    // 59 seconds pack as 58.
    EXPECT_EQ(packedToUnix(packDateTime({1994, 7, 4, 23, 59, 59})), 773366398);
    // Past 2038 the 32-bit count wraps as the bases' fields do.
    EXPECT_EQ(dateTimeToUnix({2038, 1, 19, 3, 14, 8}), INT32_MIN);
}

TEST(Crc32Test, RunsWithoutFinalInversion) {
    EXPECT_EQ(crc32Of("abc"), 0xCADBBE3Du);
    // With no bytes to process, the all-ones start value comes back unchanged.
    EXPECT_EQ(crc32Of(""), 0xFFFFFFFFu);
    EXPECT_EQ(~crc32Of("123456789"), 0xCBF43926u);  // the standard check value
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : std::string_view("abc")) crc = crc32Update(static_cast<std::uint8_t>(c), crc);
    EXPECT_EQ(crc, 0xCADBBE3Du);
}

}  // namespace
}  // namespace quillon
