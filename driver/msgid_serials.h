// The serials of the MSGID lines of a run: blocks reserved from the serial file, random
// serials once the file cannot be used, or clock-made ones for a clock without randomness.
#pragma once

#include <cstdint>

#include "driver/post_clock.h"
#include "driver/post_settings.h"

namespace quillon {

// The clock-made message-identifier serial: packed date/time OR tick count, raised to one
// more than the previous clock-made serial of the run when it is not greater, so that a run
// never repeats one. Stores the serial as the run's last one.
std::uint32_t nextMsgIdSerial(RunState& run, std::uint32_t packed, std::uint32_t ticks);

// The most serials one reservation takes from the serial file.
constexpr std::uint32_t maxSerialBlock = 1024;

// The serial of the next MSGID: from the run's reserved serials, else from a new reservation
// of the serial file while it serves (run.serialsWanted of them, at most maxSerialBlock; the
// default place's directories made when the file cannot be opened there), else random
// (clock.randomBits; unique within the run) or, for a clock without them, from the clock
// (nextMsgIdSerial). The first failure of the file is reported on the console once, and the
// run goes on without the file.
std::uint32_t takeMsgIdSerial(RunState& run, const PostClock& clock);

}  // namespace quillon
