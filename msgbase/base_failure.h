// BaseFailure: why the last operation of a message base failed, and the file it concerns, so
// that the caller can say more than a DOS error number.
#pragma once

#include <string>

#include "platform/error_code.h"

namespace quillon {

struct BaseFailure {
    ErrorCode code = ErrorCode::none;
    // The file the failure concerns, as the program names it (DOS or POSIX form); empty when
    // the failure concerns no single file or the class does not know it.
    std::string file;

    bool isFailure() const { return code != ErrorCode::none; }
};

}  // namespace quillon
