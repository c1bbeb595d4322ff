// The clock readings a post takes: the packed local date and time, and the tick count.
// Tests put in fixed readings.
#pragma once

#include <cstdint>
#include <functional>

namespace quillon {

struct PostClock {
    std::function<std::uint32_t()> nowPacked;  // DOS packed date (high word) and time
    std::function<std::uint32_t()> tickCount;  // timer ticks since midnight, ~18.2 a second

    // The system's local time and tick count.
    static PostClock local();
};

}  // namespace quillon
