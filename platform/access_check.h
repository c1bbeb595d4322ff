// Who the process runs as, and what keeps it from using a file: the words a permission
// failure needs so that the sysop knows which mode or owner to change.
#pragma once

#include <string>
#include <string_view>

namespace quillon::platform {

// The user the process acts as (its effective user): the login name, else "uid N".
std::string processUserName();

// What the process (its effective user and groups) lacks to use a file. Looks only (access
// checks, no open); waits for nothing.
struct AccessProblem {
    // The first directory on the way that the process may not search; empty when every one
    // may be searched. Nothing below it can be judged, so the fields after it stay false.
    std::string unsearchableDirectory;
    bool fileExists = false;
    bool fileNotReadable = false;
    bool fileNotWritable = false;
    // The directory holding the file, when the process may not make, rename or remove files
    // in it; empty otherwise, and left unchecked when the file itself is refused.
    std::string unwritableDirectory;

    bool any() const {
        return !unsearchableDirectory.empty() || fileNotReadable || fileNotWritable ||
               !unwritableDirectory.empty();
    }
};

// What keeps the process from reading and writing the named file (a host path or a program
// name) and from changing the directory that holds it. Nothing (any() false) when the name
// cannot be mapped, or when all is allowed, as it is for root on a writable file system.
AccessProblem findAccessProblem(std::string_view name);

}  // namespace quillon::platform
