// Questions and operations on a file given by its name, without opening it: size, existence
// (with or without wildcards) and erasing.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillon {

// Size of the first entry matching the name (any attribute), or -1 when nothing matches.
std::int64_t getFileSize(std::string_view name);
// True when an ordinary, read-only or hidden file matches (wildcards allowed).
bool fileExists(std::string_view name);
// True when the exact name exists and is not a directory; false for an empty name.
bool pathExists(std::string_view name);
bool eraseFile(std::string_view name);

}  // namespace quillon
