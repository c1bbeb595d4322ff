// RangeLock: owner of one locked byte range of a DosFile; unlocks it when destroyed.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/result.h"
#include "support/dos_file.h"
#include "support/lock_wait.h"

namespace quillon {

class RangeLock final {
public:
  // Takes the range with lockRange (waits as wait allows: by default about 15 s). The file
  // must outlive the lock and stay open while it is held.
  static Result<RangeLock> acquire(DosFile& file, std::uint32_t offset, std::uint32_t length,
                                   const LockWait& wait = {});

  RangeLock(RangeLock&& other) noexcept;
  RangeLock& operator=(RangeLock&& other) noexcept;
  RangeLock(const RangeLock&) = delete;
  RangeLock& operator=(const RangeLock&) = delete;
  // Unlocks silently if still held.
  ~RangeLock();

  bool isHeld() const { return file != nullptr; }
  // Gives the range back; the lock is released (not held) afterwards whatever the result.
  ErrorCode unlock();

private:
    RangeLock(DosFile& file, std::uint32_t offset, std::uint32_t length)
        : file(&file), offset(offset), length(length) {}
    DosFile* file = nullptr;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

}  // namespace quillon
