// The calendar clock in UTC and the local offset from it.
#include "platform/wall_clock.h"

#include <ctime>

namespace quillon::platform {

std::uint32_t secondsSinceEpoch() {
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    if (wall.tv_sec < 0) return 0;
    return static_cast<std::uint32_t>(wall.tv_sec);
}

int utcOffsetMinutes() {
    const std::time_t now = ::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm_gmtoff (a GNU and BSD field) already includes daylight saving time.
    return static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace quillon::platform
