// Standard input as a source of message text ("/R-").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/result.h"

namespace quillon::platform {

// Reads up to buffer.size() bytes of standard input; 0 only at its end. Waits for the writer
// (a pipe) to write or close it; retries EINTR. The descriptor stays open. Standard input
// that was closed when the program started is invalidHandle, never an empty text.
Result<std::size_t> readStandardInput(std::span<std::uint8_t> buffer);

}  // namespace quillon::platform
