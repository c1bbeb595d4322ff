// Numbers from the system's random source.
#pragma once

#include <cstdint>

namespace quillon::platform {

// 32 random bits from the kernel's random source (getrandom), never waiting for it: early
// in boot, before the source is ready, or where it is missing, the bits are mixed from the
// clock's nanoseconds, the process id and a counter instead (different on every call and
// in every process, though not secret).
std::uint32_t randomBits32();

}  // namespace quillon::platform
