// Indirect area identifiers: R names an area by its RemoteAccess area number, G by its
// GEcho area tag. A lookup reads that program's configuration files (never writing them)
// and replaces areaId by a direct identifier, taking over the area's address, origin line,
// message type and flags.
#pragma once

#include <optional>

#include "driver/post_settings.h"

namespace quillon {

// Each lookup returns the exit code with which the run must end (after writing its own two
// console lines: the error in light red, then "■ Quillon v1.11 down."), which is
// exitLookupFailed (2) so that a batch file sees that nothing was posted; or nullopt to go on
// posting with the settings as it left them.
//
// R<number>[<directory>]: CONFIG.RA and MESSAGES.RA from the directory, then $RA, then the
// current directory; a JAM area becomes J<path>, a Hudson one H<number><directory>.
// G[<directory>] with areaTag: SETUP.GE, AREAFILE.GEX and AREAFILE.GE from the directory,
// then $GE, then the current directory; the area becomes H, F or J. Paths in these files are
// DOS paths as a rule and reach the file system through the drive mapping.
std::optional<int> lookupRemoteAccessArea(PostSettings& settings);
std::optional<int> lookupGEchoArea(PostSettings& settings);

}  // namespace quillon
