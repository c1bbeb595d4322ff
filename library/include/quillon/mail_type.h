// quillon::MailType: the kind of mail an area holds, which decides the export marks a format
// sets on an appended message.
#pragma once

#include <cstdint>

namespace quillon {

enum class MailType : std::uint8_t { local = 0, echo = 1, net = 2 };

}  // namespace quillon
