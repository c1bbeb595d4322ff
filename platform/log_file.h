// A log file that several programs append to at once, and the lines for standard error.
#pragma once

#include <string_view>

#include "platform/error_code.h"

namespace quillon::platform {

// Appends the bytes and a line end to the file (a program name; created with mode 0644 when
// missing) in one write, under an exclusive fcntl lock of the whole file that this call
// waits for and releases before it returns, so that the lines of programs logging at the
// same time never mix. The DOS error of the open, lock, write or close that failed: what
// is not an ordinary file (a FIFO, a device, a directory) is accessDenied without waiting,
// a lock still held by another program after about 15 s is lockViolation.
ErrorCode appendLogLine(std::string_view name, std::string_view bytes);

// The process id, as log lines name it.
long processId();

// Writes the bytes and a line end to standard error (the quiet run's failure lines).
void writeErrorLine(std::string_view bytes);

}  // namespace quillon::platform
