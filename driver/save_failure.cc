// Why a message (or a batch) was not saved, in the words of its reason line.
#include "driver/save_failure.h"

#include <optional>

#include "driver/failure_reasons.h"
#include "platform/system_error.h"

namespace quillon {

std::string saveFailureReason(std::string_view areaId, const BaseFailure& failure,
                              ErrorCode written, std::chrono::steady_clock::duration waited) {
    const ErrorCode code = failure.isFailure() ? failure.code : written;
    if (code == ErrorCode::lockViolation || written == ErrorCode::lockViolation) {
        const auto tenths =
            std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() / 100;
        std::string reason = "the base's lock was held by another program for " +
                             std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
                             " seconds, and this program gave up";
        if (!failure.file.empty()) reason += " (" + failure.file + ")";
        return reason;
    }
    if (std::optional<std::string> words = formatErrorText(areaId, code)) {
        return *words + " (error " + std::to_string(toNumber(code)) +
               (failure.file.empty() ? "" : ", " + failure.file) + ")";
    }
    // The base's failure carries the cause it was made with; a code only returned has the
    // latest the platform noted, when it is that code's.
    const int cause = failure.isFailure() ? failure.systemError : platform::systemCauseOf(code);
    if (!failure.file.empty()) return describeFileError(failure.file, code, cause);
    return dosErrorText(code, cause);
}

ErrorCode failureCause(MessageBase& base, ErrorCode written) {
    const BaseFailure& failure = base.lastFailure();
    return failure.isFailure() ? failure.code : written;
}

}  // namespace quillon
