// Standard input, read in blocks.
#include "platform/standard_input.h"

#include <unistd.h>

#include <cerrno>

#include "platform/error_map.h"
#include "platform/standard_descriptors.h"
#include "platform/syscalls.h"

namespace quillon::platform {

Result<std::size_t> readStandardInput(std::span<std::uint8_t> buffer) {
    // Closed at start: what descriptor 0 holds now only keeps its number, it is no text.
    if (standardInputWasClosed()) return ErrorCode::invalidHandle;
    for (;;) {
        const ssize_t got = syscalls().read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        const int err = errno;
        if (err == EINTR) continue;
        return errorFromErrno(err, Operation::read);
    }
}

}  // namespace quillon::platform
