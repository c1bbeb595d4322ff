// BaseFailure: why the last operation of a message base failed, and the file it concerns, so
// that the caller can say more than a DOS error number.
#pragma once

#include <string>

#include "platform/error_code.h"
#include "platform/system_error.h"

namespace quillon {

struct BaseFailure {
    ErrorCode code = ErrorCode::none;
    // The file the failure concerns, as the program names it (DOS or POSIX form); empty when
    // the failure concerns no single file or the class does not know it.
    std::string file;
    // The errno behind code (0 when unknown), taken from the platform when the failure is
    // made ({code, file}), which is when the failed call's cause is still the latest noted.
    int systemError = platform::systemCauseOf(code);

    bool isFailure() const { return code != ErrorCode::none; }
};

}  // namespace quillon
