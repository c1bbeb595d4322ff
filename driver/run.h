// The run sequence of the quillon program, callable in-process so that tests can bring
// their own format registry.
#pragma once

#include <string>
#include <vector>

#include "msgbase/format_registry.h"

namespace quillon {

// Runs the program with its arguments (without the program name) against the formats of
// registry; writes its console lines and returns the exit code.
int runQuillon(const std::vector<std::string>& args, const FormatRegistry& registry);

}  // namespace quillon
