// DOS path texts: the backslash that ends a directory name.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

// s with a backslash at its end (none added to an empty text).
std::string addBackslash(std::string_view s);
void addBackslashInPlace(std::string& s);
// The same, but a bare drive ("D:") stays as it is.
std::string addBackslashKeepDrive(std::string_view s);

}  // namespace quillon
