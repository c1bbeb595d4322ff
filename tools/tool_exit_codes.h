// The exit codes of quillon-base and quillon-dump, shared by their commands.
#pragma once

namespace quillon {

constexpr int toolOk = 0;
constexpr int toolUsage = 1;
constexpr int toolCannotOpen = 2;    // no format has the letter, or the base does not open
constexpr int toolNotAvailable = 3;  // the format cannot do this (read back, check, create)
constexpr int toolRefused = 4;       // create: the base exists; check: faults; show: no such
                                     // message; list: messages skipped as unreadable;
                                     // copy: the copy stopped, or DST is SRC

}  // namespace quillon
