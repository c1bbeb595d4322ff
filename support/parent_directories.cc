/*
 * Makes the directory part of a file name, one level or the whole chain, by cutting the name at
 * its last slash or backslash, and answers pathNotFound when something other than a directory has
 * that name.
 */
#include "support/parent_directories.h"

#include "platform/file_system.h"

namespace quillon {

ErrorCode makeParentDirectory(std::string_view fileName) {
    const std::size_t separator = fileName.find_last_of("/\\");
    if (separator == std::string_view::npos || separator == 0) return ErrorCode::none;
    const std::string_view directory = fileName.substr(0, separator);
    if (directory.back() == ':') return ErrorCode::none;
    const Result<platform::FileInfo> there = platform::queryFile(directory);
    if (there) {
        return (there->attributes & platform::attr::directory) != 0 ? ErrorCode::none
                                                                    : ErrorCode::pathNotFound;
    }
    return platform::makeDirectory(directory);
}

ErrorCode makeParentDirectories(std::string_view fileName) {
    const std::size_t lastSeparator = fileName.find_last_of("/\\");
    if (lastSeparator == std::string_view::npos || lastSeparator == 0) return ErrorCode::none;
    const std::string_view parent = fileName.substr(0, lastSeparator);
    // Every prefix ending before a separator, then the parent itself; directories that
    // already exist refuse the make, which is no error here.
    for (std::size_t at = parent.find_first_of("/\\", 1);;
         at = parent.find_first_of("/\\", at + 1)) {
        // For "C:\a\b\f.txt" the prefixes are "C:", which is skipped as a drive, then "C:\a" and
        // "C:\a\b". The last has at == npos, for which substr gives the whole parent.
        const std::string_view prefix = parent.substr(0, at);
        if (!prefix.empty() && prefix.back() != ':') (void)platform::makeDirectory(prefix);
        if (at == std::string_view::npos) break;
    }
    // The results of the makes were dropped, so this query alone decides the outcome.
    const Result<platform::FileInfo> info = platform::queryFile(parent);
    if (!info) return info.error();
    return (info->attributes & platform::attr::directory) != 0 ? ErrorCode::none
                                                               : ErrorCode::pathNotFound;
}

}  // namespace quillon
