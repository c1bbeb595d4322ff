// The kind of a message, as the driver hands it to a base.
#pragma once

#include <cstdint>

namespace quillon {

enum class MailType : std::uint8_t { local = 0, echo = 1, net = 2 };

}  // namespace quillon
