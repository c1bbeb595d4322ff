// Local time, the tick count and waits.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "platform/syscalls.h"
#include "tests/platform/platform_fixtures.h"

namespace quillon::platform {
namespace {

// The tick count is bracketed by two clock readings, each converted at 18.2065 ticks per second
// since midnight; noon, 43200 seconds, gives 786520 after truncation.
TEST(ClockTest, TickCountFollowsTheLocalTimeOfDay) {
    const LocalTime before = localNow();
    const std::uint32_t ticks = tickCount();
    const LocalTime after = localNow();
    if (before.day != after.day) GTEST_SKIP() << "midnight passed during the test";

    EXPECT_GE(before.year, 2020);
    EXPECT_LE(before.hundredths, 99);
    const auto ticksAt = [](const LocalTime& t) {
        return static_cast<std::uint32_t>(
            (t.hour * 3600.0 + t.minute * 60.0 + t.second + t.hundredths / 100.0) * 18.2065);
    };
    // The tick of slack is added on the left because ticksAt is unsigned and can be 0 just after
    // midnight, where subtracting 1 would wrap.
    EXPECT_GE(ticks + 1, ticksAt(before));
    EXPECT_LE(ticks, ticksAt(after) + 19);  // one second of slack for the hundredths
    EXPECT_LT(ticks, 1573042u);             // a day has 1 573 040 ticks
}

TEST(ClockTest, SleepGoesThroughTheSyscallTable) {
    testing::SyscallGuard guard;
    long slept = 0;
    // Only adds up what it is given, so the test does not really wait: 100 plus 2 seconds as 2000
    // makes 2100.
    syscalls().sleep = [&](long milliseconds) { slept += milliseconds; };
    sleepFor(std::chrono::milliseconds(100));
    sleepFor(std::chrono::seconds(2));
    EXPECT_EQ(slept, 2100);
}

}  // namespace
}  // namespace quillon::platform
