// The one table from errno to DOS error numbers.
#pragma once

#include "platform/error_code.h"

namespace quillon::platform {

// The DOS number for an errno value of a failed call (disk full for ENOSPC and EDQUOT,
// access denied for EACCES and EPERM, ...). errno is read nowhere else.
ErrorCode errorFromErrno(int err);

}  // namespace quillon::platform
