// The calendar clock beyond DOS's local reading: seconds since the Unix epoch (UTC), the
// source of message-identifier serials that must grow across runs, and the local offset
// from UTC for the TZUTC control line.
#pragma once

#include <cstdint>

namespace quillon::platform {

// Whole seconds since 1970-01-01 00:00:00 UTC, as an unsigned 32-bit count (good until
// 2106). Never fails; a clock before 1970 reads as 0.
std::uint32_t secondsSinceEpoch();

// The local time's offset from UTC now, in minutes, east positive (Berlin in winter +60,
// New York in winter -300), daylight saving time included.
int utcOffsetMinutes();

}  // namespace quillon::platform
