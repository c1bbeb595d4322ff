// The check behind the address warnings: what the parser would take silently but a sysop
// almost certainly did not mean.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// Why the address text does not parse completely, or nullopt when it does: a part that is
// not a number (also the point), a part above 65535 (stored modulo 65536), a zone without a
// net ("2:250" takes 250 as the node of the default net), nothing at all. Missing leading
// parts ("250/10", "10", ".5") are the documented short forms and pass.
std::optional<std::string> addressProblem(std::string_view text);

}  // namespace quillon
