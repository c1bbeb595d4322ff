// A name for a new temporary file.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

// A full name for a new file in the directory that does not exist when the routine returns
// (the file is created exclusively and removed again), or empty on failure.
std::string makeTempName(std::string_view directory);

}  // namespace quillon
