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

ErrorCode lockRange(DosFile& file, std::uint32_t offset, std::uint32_t length,
                    const LockWait& wait) {
    const int attempts = wait.attempts();
    // Counted in pauses rather than read from a clock: each pause lasts at least its time,
    // so the notice never comes early, and a test that makes the pauses instant sees the
    // same attempts.
    const int noticeAt = static_cast<int>(LockWait::noticeAfter / lockRetryDelay);
    ErrorCode error = ErrorCode::lockViolation;
    for (int tries = 0; tries < attempts && error == ErrorCode::lockViolation; ++tries) {
        error = tryLockRange(file, offset, length);
        if (error != ErrorCode::lockViolation) break;
        if (tries == noticeAt && wait.onLongWait) wait.onLongWait(file.name());
        // The pause follows every refusal, the last one included, unless no wait is wanted.
        if (wait.limit >= lockRetryDelay) platform::sleepFor(lockRetryDelay);
    }
    return error;
}

ErrorCode unlockRange(DosFile& file, std::uint32_t offset, std::uint32_t length) {
    const ErrorCode e = platform::unlockRegion(file.platformHandle(), offset, length);
    return e == ErrorCode::invalidFunction ? ErrorCode::none : e;
}

}  // namespace quillon
