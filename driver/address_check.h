// The check behind the refusal of an address: what the parser would take silently (a part
// modulo 65536, a missing part as 0) but a sysop almost certainly did not mean.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/post_settings.h"

namespace quillon {

// Why the address text does not parse completely, or nullopt when it does: a part that is
// not a number (also the point), a part above 65535 (stored modulo 65536), a zone without a
// net ("2:250" takes 250 as the node of the default net), nothing at all. Missing leading
// parts ("250/10", "10", ".5") are the documented short forms and pass.
std::optional<std::string> addressProblem(std::string_view text);

// fault := "<source>: <problem>" when value does not parse completely, else nothing: a later
// valid value of the same setting clears what an earlier one left.
void noteAddress(std::optional<std::string>& fault, std::string_view source,
                 std::string_view value);

// The faults of the run's address settings, origin first; a post with any is not saved.
std::vector<std::string> addressFaults(const RunState& run);

}  // namespace quillon
