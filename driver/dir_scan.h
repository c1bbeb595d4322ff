// DirScan: one directory search over the text-file pattern, for the run's posts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_code.h"
#include "platform/file_system.h"

namespace quillon {

// Finds the ordinary, read-only and archive files matching a pattern (DOS or POSIX form,
// DOS wildcards in the last component), in the order of the directory search. Hidden files
// and directories never match. The matches are taken when first() runs, so erasing a found
// file does not disturb the scan.
class DirScan final {
  public:
    // Expands the pattern to a full path and finds its first match; found() tells whether
    // there is one.
    void first(std::string_view pattern);
    // Moves to the next match.
    void next();
    bool found() const { return scanStatus == ErrorCode::none; }
    // How many matches are left, the current one included.
    std::size_t remaining() const { return found() ? matches.size() - current : 0; }
    // The name of the current match as found on disk, or empty when found() is false.
    std::string name() const;
    // The expanded directory followed by name().
    std::string path() const;

  private:
    std::string directory;  // ends in the path separator
    std::vector<std::string> matches;
    std::size_t current = 0;
    // none while a match is current, otherwise the last find error; invalidFunction (1)
    // before the first search.
    ErrorCode scanStatus = ErrorCode::invalidFunction;
};

}  // namespace quillon
