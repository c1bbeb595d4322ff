// The commands of quillon-base (and of quillon-dump, which is its list --long command):
// create, check, info, list and show, on the public library API.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Exit codes of both programs.
constexpr int toolOk = 0;
constexpr int toolUsage = 1;
constexpr int toolCannotOpen = 2;    // no format has the letter, or the base does not open
constexpr int toolNotAvailable = 3;  // the format cannot do this (read back, check, create)
constexpr int toolRefused = 4;       // create: the base exists; check: faults; show: no such
                                     // message; list: messages skipped as unreadable

// Runs quillon-base with its arguments (without the program name); writes its results to
// standard output, its usage and failure lines to standard error, and returns the exit code. Every command but create opens the base read-only and
// creates, changes or removes nothing. program names the program in its messages.
int runBaseTool(const std::vector<std::string>& args, std::string_view program = "quillon-base");

}  // namespace quillon
