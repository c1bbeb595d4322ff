// Indirect area identifiers: R names an area by its RemoteAccess area number, G by its
// GEcho area tag. A lookup reads that program's configuration files (never writing them)
// and replaces areaId by a direct identifier, taking over the area's address, origin line,
// message type and flags.
#pragma once

#include <optional>

#include "driver/post_settings.h"

namespace quillon {

// Each lookup returns the exit code with which the run must end (after writing its own
// console lines), or nullopt to go on posting with the settings as it left them. A lookup
// that is not available leaves areaId as it is: an identifier still beginning with R or G
// names no format, so every post reports that the base could not be opened.
std::optional<int> lookupRemoteAccessArea(PostSettings& settings);
std::optional<int> lookupGEchoArea(PostSettings& settings);

}  // namespace quillon
