// Reasons for failure lines, in the words a sysop needs to fix the cause.
#include "driver/failure_reasons.h"

#include <quillon/error.h>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace quillon {

namespace {

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The first directory on the way to path that does not exist: the path itself when its
// parent exists (a missing *.MSG area is a directory), else the missing one nearest the root.
std::string firstMissingDirectory(const std::string& path) {
    std::string missing = path;
    for (std::string up = parentOf(path); up != missing && !up.empty(); up = parentOf(up)) {
        if (platform::queryFile(up)) break;
        missing = up;
        if (up == "/" || up == ".") break;
    }
    return missing;
}

}  // namespace

std::string dosErrorText(ErrorCode code) {
    const std::string number = "DOS error " + std::to_string(static_cast<unsigned>(code));
    const std::string_view words = errorWords(code);
    return words.empty() ? number : std::string(words) + " (" + number + ")";
}

std::optional<std::string> formatErrorText(std::string_view areaId, ErrorCode code) {
    if (areaId.empty()) return std::nullopt;
    const std::string_view words = formatErrorWords(areaId.front(), code);
    if (words.empty()) return std::nullopt;
    return std::string(words);
}

std::optional<std::string> unmappedDrive(std::string_view name) {
    const auto isLetter = [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    };
    if (name.size() < 2 || !isLetter(name[0]) || name[1] != ':') return std::nullopt;
    const char drive = static_cast<char>(name[0] >= 'a' ? name[0] - 'a' + 'A' : name[0]);
    const std::string variable = std::string("QUILLON_DRIVE_") + drive;
    const std::optional<std::string> root = platform::environmentVariable(variable);
    if (root && !root->empty()) return std::nullopt;
    return "drive " + std::string(1, drive) + ": has no mapping: set " + variable +
           " to the directory that stands for it";
}

std::string describeFileError(std::string_view name, ErrorCode code) {
    if (std::optional<std::string> drive = unmappedDrive(name)) return *drive;
    const Result<std::string> host = platform::hostPath(name);
    std::string text = host ? *host : std::string(name);
    if (code == ErrorCode::pathNotFound && host) {
        return text + ": " + dosErrorText(code) + ": directory " + firstMissingDirectory(*host) +
               " does not exist";
    }
    return text + ": " + dosErrorText(code);
}

}  // namespace quillon
