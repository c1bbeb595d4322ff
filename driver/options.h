// The command-line options: the pre-scan of /C and /B, and the pass that applies them all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/post_settings.h"

namespace quillon {

// First pass: stores the values of every /C and /B (the last of each wins).
void prescanOptions(const std::vector<std::string>& args, RunState& run);

// Second pass: applies every option left to right; later options override earlier ones and
// flag bits accumulate. Arguments that are not options are ignored; an unknown letter, and
// an address that does not parse completely, get a warning line and change nothing else.
void parseOptions(const std::vector<std::string>& args, RunState& run);

// The character set named (parseCharset); an unknown name leaves the setting as it was and
// writes a warning line.
void applyCharset(PostSettings& settings, std::string_view name);

// The split size in kilobytes from decimal digits (0: texts are never split); anything else
// leaves the setting as it was and writes a warning line.
void applySplit(PostSettings& settings, std::string_view kilobytes);

// Every "_" becomes a blank; nothing else changes.
std::string underscoresToSpaces(std::string_view text);

}  // namespace quillon
