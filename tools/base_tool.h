// The commands of quillon-base (and of quillon-dump, which is its list --long command):
// create, check, info, list and show, on the public library API (copy: tools/base_copy.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_exit_codes.h"

namespace quillon {

// Runs quillon-base with its arguments (without the program name); writes its results to
// standard output, its usage and failure lines to standard error, and returns the exit code.
// Every command but create (and copy's target) opens the base read-only and creates, changes
// or removes nothing. program names the program in its messages.
int runBaseTool(const std::vector<std::string>& args, std::string_view program = "quillon-base");

}  // namespace quillon
