// The one table from errno to DOS error numbers.
#pragma once

#include <cstdint>

#include "platform/error_code.h"

namespace quillon::platform {

// The DOS number for an errno value of a failed call (disk full for ENOSPC and EDQUOT,
// access denied for EACCES and EPERM, ...). errno is read nowhere else. Both forms also note
// err as the cause of the number they return (platform/system_error.h).
ErrorCode errorFromErrno(int err);

// What the failed call was doing. A few errno values mean different things to DOS depending
// on the call: EACCES on a lock is a lock violation, EEXIST on an exclusive create is "file
// exists", EIO on a write is a write fault.
enum class Operation : std::uint8_t { any, read, write, lock, create, rename };

// The DOS number for errno of a failed call of the given kind; errorFromErrno(err) for
// values the kind does not change.
ErrorCode errorFromErrno(int err, Operation operation);

// The errno a DOS number stands for when it can stand for one only (ENOENT for file and path
// not found, EROFS for write protected, EMFILE, ENOMEM, ENAMETOOLONG); 0 for the numbers that
// many errno values share (access denied, disk full) and for those without one. For a
// failure whose own errno is unknown, such as a missing file that a directory search found
// missing.
int errnoOfCode(ErrorCode code);

}  // namespace quillon::platform
