// The final name of a packet: day, hour, minute and hundredths of a second, DDHHMMhh.PKT.
#pragma once

#include <string>

#include "platform/clock.h"

namespace quillon::pkt {

// DDHHMMhh.PKT of the time, with the hundredths advanced by step (wrapping within 00-99,
// so the day, hour and minute stay those of the time).
std::string packetName(const platform::LocalTime& time, int step = 0);

}  // namespace quillon::pkt
