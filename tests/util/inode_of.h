// The inode of an open descriptor or of a name, for tests that follow a file through the
// system calls they record (a descriptor number is reused, the inode is not). 0 when unknown.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace quillon::testing {

inline std::uint64_t inodeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}

inline std::uint64_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace quillon::testing
