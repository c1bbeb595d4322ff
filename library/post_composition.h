// The program's composition of a post around its text, for the driver, which streams the
// text itself. Internal to the library and the driver.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <quillon/message.h>
#include <quillon/post.h>

namespace quillon {

// The message of a post without its body: names, subject, addresses, attributes, mail type
// and control lines, the tear and origin lines as its text, no written time. serial is
// called at the MSGID step (only when orig is set), utcOffsetMinutes at the TZUTC step (only
// when asked for), in that order.
Message composePostFrame(const PostOptions& options, bool packetMode,
                         const std::function<std::uint32_t()>& serial,
                         const std::function<int()>& utcOffsetMinutes);

// The TZUTC value of an offset east of UTC in minutes: four digits hhmm, "-" before them
// west of UTC, no "+" east of it ("0100", "-0330").
std::string formatUtcOffset(int minutes);

}  // namespace quillon
