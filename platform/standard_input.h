// Standard input as a source of message text ("/R-").
#pragma once

#include <string>

#include "platform/result.h"

namespace quillon::platform {

// Reads standard input to its end and returns every byte. Waits for the writer (a pipe)
// to close it; retries EINTR. The descriptor stays open. The error of the first failed
// read otherwise.
Result<std::string> readStandardInput();

}  // namespace quillon::platform
