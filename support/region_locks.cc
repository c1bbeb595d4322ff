// A refused region lock is retried with a pause after every refusal.
#include "support/region_locks.h"

#include "platform/clock.h"
#include "platform/file_system.h"
#include "support/retry_policy.h"

namespace quillon {

ErrorCode tryLockRange(DosFile& file, std::uint32_t offset, std::uint32_t length) {
    const ErrorCode e = platform::lockRegion(file.platformHandle(), offset, length);
    return e == ErrorCode::invalidFunction ? ErrorCode::none : e;
}

ErrorCode lockRange(DosFile& file, std::uint32_t offset, std::uint32_t length) {
    ErrorCode error = ErrorCode::lockViolation;
    for (int tries = retryCount; tries > 0 && error == ErrorCode::lockViolation; --tries) {
        error = tryLockRange(file, offset, length);
        // The pause follows every refusal, the last one included.
        if (error == ErrorCode::lockViolation) platform::sleepFor(lockRetryDelay);
    }
    return error;
}

ErrorCode unlockRange(DosFile& file, std::uint32_t offset, std::uint32_t length) {
    const ErrorCode e = platform::unlockRegion(file.platformHandle(), offset, length);
    return e == ErrorCode::invalidFunction ? ErrorCode::none : e;
}

}  // namespace quillon
