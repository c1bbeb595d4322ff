// The reasons the driver's failure lines give: DOS errors in words, the drive mapping a
// name needs, the host file a program name reached.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error_code.h"

namespace quillon {

// The reason of a failure that concerns no single file, in the system's words for the errno
// behind it when that is known (systemError), else in the code's: "No space left on device
// (DOS error 101)", "invalid handle (DOS error 6)"; unnamed numbers as "DOS error N".
std::string dosErrorText(ErrorCode code, int systemError);
// The same for a failure a platform or support call has just returned: its cause is the one
// the platform noted last (platform::systemCauseOf).
std::string dosErrorText(ErrorCode code);

// A format's own failure code in words, for the format of the area identifier's letter:
// codes above the DOS ones mean different things in different formats. nullopt when the
// format gives this code no words (dosErrorText then names the number).
std::optional<std::string> formatErrorText(std::string_view areaId, ErrorCode code);

// For a name with a drive letter whose QUILLON_DRIVE_<X> is unset or empty: "drive C: has no
// mapping: set QUILLON_DRIVE_C to the directory that stands for it". nullopt otherwise.
std::optional<std::string> unmappedDrive(std::string_view name);

// Why a file could not be used: the unmapped drive, or the system's words, the host path and
// what keeps the file from being used ("Permission denied: /srv/ftn/jam/news.jhr is not
// writable by user fido (DOS error 5)", a missing directory on the way named as such; see
// systemReason). systemError is the errno behind code, 0 when unknown.
std::string describeFileError(std::string_view name, ErrorCode code, int systemError);
// The same for a failure a platform or support call has just returned (its cause the one the
// platform noted last).
std::string describeFileError(std::string_view name, ErrorCode code);

}  // namespace quillon
