// The process's current directory, in host form. A unit of its own so that the directory
// cache and the path mapping above it can both use it.
#pragma once

#include <string>

namespace quillon::platform {

// "." when it cannot be told.
std::string currentDirectory();

}  // namespace quillon::platform
