// The process's shared serial source.
#include "support/shared_serials.h"

#include <mutex>

namespace quillon {

namespace {

struct InstalledSource {
    std::mutex mutex;
    SerialSource source;
    bool failed = false;
};

// A function-local static is built on first use, so the source can be installed at any point of
// the program's start-up.
InstalledSource& installed() {
    static InstalledSource instance;
    return instance;
}

}  // namespace

void setSharedSerialSource(SerialSource source) {
    InstalledSource& s = installed();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.source = std::move(source);
    s.failed = false;
}

Result<SerialBlock> takeSharedSerials(std::uint32_t count) {
    InstalledSource& s = installed();
    // The lock is held while the source runs, so callers take turns; the source must not call back
    // into this function or setSharedSerialSource().
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.source || s.failed) return ErrorCode::invalidFunction;
    Result<SerialBlock> block = s.source(count == 0 ? 1 : count);
    if (!block || block->count == 0) {
        s.failed = true;
        return block ? Result<SerialBlock>(ErrorCode::invalidFunction) : block;
    }
    return block;
}

}  // namespace quillon
