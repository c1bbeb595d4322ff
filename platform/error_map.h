// The one table from errno to DOS error numbers.
#pragma once

#include <cstdint>

#include "platform/error_code.h"

namespace quillon::platform {

// The DOS number for an errno value of a failed call (disk full for ENOSPC and EDQUOT,
// access denied for EACCES and EPERM, ...). errno is read nowhere else.
ErrorCode errorFromErrno(int err);

// What the failed call was doing. A few errno values mean different things to DOS depending
// on the call: EACCES on a lock is a lock violation, EEXIST on an exclusive create is "file
// exists", EIO on a write is a write fault.
enum class Operation : std::uint8_t { any, read, write, lock, create, rename };

// The DOS number for errno of a failed call of the given kind; errorFromErrno(err) for
// values the kind does not change.
ErrorCode errorFromErrno(int err, Operation operation);

}  // namespace quillon::platform
