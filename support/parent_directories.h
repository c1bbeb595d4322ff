// Making the directory a file is to be written in.
#pragma once

#include <string_view>

#include "platform/error_code.h"

namespace quillon {

// Makes the directory that holds the named file when it does not exist (one level: its own
// parent must exist). none when it exists afterwards; a name without a directory part, or
// one whose directory is a drive's root, needs nothing.
ErrorCode makeParentDirectory(std::string_view fileName);
// Creates every missing directory above the file (as "mkdir -p" of its parent). none when
// the parent exists afterwards; otherwise the error of the first directory that could not
// be made.
ErrorCode makeParentDirectories(std::string_view fileName);

}  // namespace quillon
