// The final name of a packet: day, hour, minute and hundredths of a second, DDHHMMhh.PKT,
// and the names taken when that one is not free.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace quillon::pkt {

// DDHHMMhh.PKT of the time, with the hundredths advanced by step (wrapping within 00-99,
// so the day, hour and minute stay those of the time).
std::string packetName(const platform::LocalTime& time, int step = 0);

// Eight random upper-case hex digits + ".PKT": the name of a packet whose time name is
// taken. Tossers take any eight characters before ".PKT".
std::string randomPacketName();

// The time names (packetName) this process has given packets during the current minute, so
// that a fast run does not try one it has already used. Only time names are noted: a random
// name of eight decimal digits would pass for the time name of another minute.
bool nameGivenBefore(std::string_view name);
void noteNameGiven(std::string_view name);

}  // namespace quillon::pkt
