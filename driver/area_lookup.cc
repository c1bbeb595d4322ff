// The RemoteAccess and GEcho lookups are not built into this program yet: both leave the
// identifier unreplaced.
#include "driver/area_lookup.h"

namespace quillon {

std::optional<int> lookupRemoteAccessArea(PostSettings& settings) { return std::nullopt; }

std::optional<int> lookupGEchoArea(PostSettings& settings) { return std::nullopt; }

}  // namespace quillon
