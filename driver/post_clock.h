// The readings a post takes: the packed local date and time, the tick count and the next
// serial of the serial file. Tests put in fixed readings.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/result.h"
#include "support/serial_store.h"

namespace quillon {

struct PostClock {
    std::function<std::uint32_t()> nowPacked;  // DOS packed date (high word) and time
    std::function<std::uint32_t()> tickCount;  // timer ticks since midnight, ~18.2 a second
    // The next serials of the serial file named by the first argument, as many as the second
    // asks for or fewer (takeSerials), or why the file cannot be used. Empty: the run has no
    // serial file, every serial comes from the clock.
    std::function<Result<SerialBlock>(std::string_view, std::uint32_t)> storedSerial;
    // The local offset from UTC in minutes, east positive. Empty: 0.
    std::function<int()> utcOffsetMinutes;
    // 32 random bits, for the serials of a run whose serial file cannot be used. Empty: those
    // serials come from the clock (nowPacked OR tickCount).
    std::function<std::uint32_t()> randomBits;

    // The system's local time and tick count.
    static PostClock local();
};

}  // namespace quillon
