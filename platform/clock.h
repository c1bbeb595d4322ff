// Local time, the BIOS-style tick count and waits.
#pragma once

#include <chrono>
#include <cstdint>

namespace quillon::platform {

struct LocalTime {
    int year = 1980;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int hundredths = 0;
};

// The system's local date and time (localtime), with hundredths of a second.
LocalTime localNow();

// Seconds since local midnight × 18.2065, as a 32-bit count: the BIOS timer ticks.
std::uint32_t tickCount();

// Blocks the thread for the given time (the pause between lock attempts).
void sleepFor(std::chrono::milliseconds duration);

}  // namespace quillon::platform
