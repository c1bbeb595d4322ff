// Byte-range locks on a DosFile (offsets and lengths in bytes, not records). A file system
// that cannot lock answers invalidFunction, which counts as success, as DOS without file
// sharing did. RangeLock (support/range_lock.h) owns one locked range.
#pragma once

#include <cstdint>

#include "platform/error_code.h"
#include "support/dos_file.h"
#include "support/lock_wait.h"

namespace quillon {

// One lock attempt of the byte range; invalidFunction is reported as none.
ErrorCode tryLockRange(DosFile& file, std::uint32_t offset, std::uint32_t length);
// tryLockRange retried while lockViolation, pausing lockRetryDelay after each refusal: up to
// wait.attempts() attempts (by default retryCount, about 15 s) before lockViolation is
// returned. Waits; tells wait.onLongWait once when the wait passes LockWait::noticeAfter.
ErrorCode lockRange(DosFile& file, std::uint32_t offset, std::uint32_t length,
                    const LockWait& wait = {});
// One unlock call, not retried; invalidFunction reported as none.
ErrorCode unlockRange(DosFile& file, std::uint32_t offset, std::uint32_t length);

}  // namespace quillon
