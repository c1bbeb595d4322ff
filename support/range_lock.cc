// RangeLock: the owner of one locked byte range.
#include "support/range_lock.h"

#include <utility>

#include "support/region_locks.h"

namespace quillon {

Result<RangeLock> RangeLock::acquire(DosFile& file, std::uint32_t offset, std::uint32_t length,
                                     const LockWait& wait) {
    if (const ErrorCode e = lockRange(file, offset, length, wait); e != ErrorCode::none) return e;
    return RangeLock(file, offset, length);
}

RangeLock::RangeLock(RangeLock&& other) noexcept
    : file(std::exchange(other.file, nullptr)), offset(other.offset), length(other.length) {}

RangeLock& RangeLock::operator=(RangeLock&& other) noexcept {
    if (this != &other) {
        (void)unlock();
        file = std::exchange(other.file, nullptr);
        offset = other.offset;
        length = other.length;
    }
    return *this;
}

RangeLock::~RangeLock() { (void)unlock(); }

ErrorCode RangeLock::unlock() {
    if (file == nullptr) return ErrorCode::none;
    DosFile* const held = std::exchange(file, nullptr);
    // A file closed while the lock was held has lost the lock with its descriptor already.
    if (!held->isOpen()) return ErrorCode::none;
    return unlockRange(*held, offset, length);
}

}  // namespace quillon
