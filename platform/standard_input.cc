// Standard input, read whole.
#include "platform/standard_input.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/error_map.h"
#include "platform/syscalls.h"

namespace quillon::platform {

Result<std::string> readStandardInput() {
    std::string bytes;
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t got = syscalls().read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got > 0) {
            bytes.append(buffer.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) return bytes;
        const int err = errno;
        if (err == EINTR) continue;
        return errorFromErrno(err, Operation::read);
    }
}

}  // namespace quillon::platform
