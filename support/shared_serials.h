// Serials that no other process is given, for the names a format makes up itself (the
// packet names past a minute's time names). The program points them at its serial file for
// a run; without that, a format numbers on its own.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/result.h"
#include "support/serial_store.h"

namespace quillon {

// Hands out up to count serials (takeSerials of the run's serial file).
using SerialSource = std::function<Result<SerialBlock>(std::uint32_t count)>;

// Installs the process's source; an empty one removes it.
void setSharedSerialSource(SerialSource source);

// The next serials of the installed source (at least one, at most count), or why there are
// none: invalidFunction without a source. A source that failed once is not asked again until
// the next install, so a serial file that cannot be used costs its lock wait only once.
Result<SerialBlock> takeSharedSerials(std::uint32_t count);

// Installs a source for the life of the object, and removes it after.
class SharedSerialScope final {
  public:
    explicit SharedSerialScope(SerialSource source) { setSharedSerialSource(std::move(source)); }
    ~SharedSerialScope() { setSharedSerialSource({}); }
    SharedSerialScope(const SharedSerialScope&) = delete;
    SharedSerialScope& operator=(const SharedSerialScope&) = delete;
};

}  // namespace quillon
