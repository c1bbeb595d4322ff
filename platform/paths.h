// Program names and host paths. Names may be POSIX (/srv/ftn/news) or DOS (C:\FTN\NEWS); a
// drive letter maps through QUILLON_DRIVE_<X>, backslashes become slashes, and every
// component is found without regard to case (exact spelling first, then the first
// case-folded match in byte order).
#pragma once

#include <string>
#include <string_view>

#include "platform/current_directory.h"  // currentDirectory, for the callers of these
#include "platform/result.h"

namespace quillon::platform {

// The host path for a program name. Components that exist are given their on-disk
// spelling; the first missing component and everything after it are kept as written.
// pathNotFound for a drive letter without a mapping.
Result<std::string> hostPath(std::string_view name);

// Full-path expansion: absolute against the current directory, "." and ".." resolved, the
// existing components in their real on-disk spelling (never upper-cased). Host form.
Result<std::string> expandFullPath(std::string_view name);

// The spelling policy for generated name parts: false unless QUILLON_NAME_CASE=dos asks
// that the DOS spellings of generated names be kept unchanged.
bool keepDosNameCase();

}  // namespace quillon::platform
