// The standard descriptors 0-2 as a program finds them at its start.
#pragma once

namespace quillon::platform {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later gets one of their numbers: a base file that took descriptor 1 would
// receive the console lines. Call it first in main, before anything opens a file. False
// when a closed descriptor could not be filled (no /dev/null): the program must not run.
bool fillClosedStandardDescriptors();

// Whether standard input was closed when fillClosedStandardDescriptors ran: its /dev/null
// stands in only to keep the number, and reading standard input is then an error.
bool standardInputWasClosed();

}  // namespace quillon::platform
