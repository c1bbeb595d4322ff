// Program names to host paths: drive mapping, slashes, case-insensitive lookup, full-path
// expansion.
#include "platform/paths.h"

#include <vector>

#include "platform/directory_cache.h"
#include "platform/environment.h"

namespace quillon::platform {

namespace {

// "/a/./b/../c" -> "/a/c" for an absolute path; ".." at the root stays at the root. Lexical,
// as DOS resolves it (a DOS program knows no symbolic links).
std::string normaliseAbsolute(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.empty()) return "/";
    std::string result;
    for (const std::string_view part : parts) {
        result += '/';
        result += part;
    }
    return result;
}

}  // namespace

Result<std::string> hostPath(std::string_view name) {
    Result<std::string> mapped = mapProgramName(name);
    if (!mapped) return mapped.error();
    return resolveHostPath(*mapped).path;
}

Result<std::string> expandFullPath(std::string_view name) {
    Result<std::string> mapped = mapProgramName(name);
    if (!mapped) return mapped.error();
    std::string absolute = *mapped;
    if (absolute.empty() || absolute.front() != '/') {
        absolute = currentDirectory() + "/" + absolute;
    }
    return resolveHostPath(normaliseAbsolute(absolute)).path;
}

bool keepDosNameCase() {
    const auto value = environmentVariable("QUILLON_NAME_CASE");
    return value && foldName(*value) == "DOS";
}

}  // namespace quillon::platform
