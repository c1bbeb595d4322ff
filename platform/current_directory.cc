/*
 * Asks getcwd for the working directory, growing the buffer until the path fits.
 */
#include "platform/current_directory.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quillon::platform {

std::string currentDirectory() {
    std::vector<char> buffer(256);
    while (true) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        // Only ERANGE means the buffer was too small; the last size tried is 2 MiB.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return ".";
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace quillon::platform
