// Local time, the tick count and waits.
#include "platform/clock.h"

#include <ctime>

#include "platform/syscalls.h"

namespace quillon::platform {

namespace {

// The BIOS timer runs at 1193182 / 65536 Hz.
constexpr double ticksPerSecond = 18.2065;

struct Now {
    std::tm local{};
    long nanoseconds = 0;
};

Now now() {
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    Now result;
    const std::time_t seconds = wall.tv_sec;
    ::localtime_r(&seconds, &result.local);
    result.nanoseconds = wall.tv_nsec;
    return result;
}

}  // namespace

LocalTime localNow() {
    const Now n = now();
    LocalTime t;
    t.year = n.local.tm_year + 1900;
    t.month = n.local.tm_mon + 1;
    t.day = n.local.tm_mday;
    t.hour = n.local.tm_hour;
    t.minute = n.local.tm_min;
    // A leap second (60) is shown as the last second of the minute, as DOS knows no other.
    t.second = n.local.tm_sec > 59 ? 59 : n.local.tm_sec;
    t.hundredths = static_cast<int>(n.nanoseconds / 10000000L);
    return t;
}

std::uint32_t tickCount() {
    const Now n = now();
    const int second = n.local.tm_sec > 59 ? 59 : n.local.tm_sec;
    const double sinceMidnight = n.local.tm_hour * 3600.0 + n.local.tm_min * 60.0 + second +
                                 static_cast<double>(n.nanoseconds) / 1e9;
    return static_cast<std::uint32_t>(sinceMidnight * ticksPerSecond);
}

void sleepFor(std::chrono::milliseconds duration) {
    syscalls().sleep(static_cast<long>(duration.count()));
}

}  // namespace quillon::platform
