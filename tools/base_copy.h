// quillon-base copy: every message of one area appended to another area of any format that
// can be written, and one line for each kind of thing the target could not keep.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Runs "copy SRC DST [--mail-type local|echo|net]" (args begins with "copy"). SRC is opened
// read-only and nothing of it changes; DST is opened read-write and made when missing. The
// messages of SRC (deleted ones not) are appended in SRC's order in batches of 100, each
// committed before the next begins, so that a failure leaves DST as it was before the
// message that failed: the messages before it stay, it and those after it are not there.
// Every appended message of a readable DST is read back and compared with what was
// appended. Progress goes to standard output when it is a terminal, the summary and the
// count to standard output, a failure to standard error.
// Returns toolOk; toolUsage; toolCannotOpen when an area does not open or cannot be made;
// toolNotAvailable when SRC's format cannot be read back; toolRefused when SRC and DST are
// one base, or when the copy stopped at a message that could not be read or stored.
int copyCommand(const std::vector<std::string>& args, std::string_view program);

}  // namespace quillon
