// Reasons for failure lines, in the words a sysop needs to fix the cause.
#include "driver/failure_reasons.h"

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace quillon {

namespace {

struct ErrorWords {
    ErrorCode code;
    std::string_view words;
};

constexpr ErrorWords errorWords[] = {
    {ErrorCode::invalidFunction, "operation not supported here"},
    {ErrorCode::fileNotFound, "file not found"},
    {ErrorCode::pathNotFound, "path not found"},
    {ErrorCode::tooManyOpenFiles, "too many open files"},
    {ErrorCode::accessDenied, "access denied"},
    {ErrorCode::invalidHandle, "invalid handle"},
    {ErrorCode::notEnoughMemory, "not enough memory"},
    {ErrorCode::writeProtected, "write protected (read-only file system)"},
    {ErrorCode::writeFault, "write fault"},
    {ErrorCode::readFault, "read fault"},
    {ErrorCode::generalFailure, "general failure"},
    {ErrorCode::sharingViolation, "sharing violation"},
    {ErrorCode::lockViolation, "lock violation (another program holds the lock)"},
    {ErrorCode::fileExists, "file exists"},
    {ErrorCode::cannotMake, "cannot make the file"},
    {ErrorCode::invalidParameter, "invalid parameter"},
    {ErrorCode::nameTooLong, "name too long"},
    {ErrorCode::shortRead, "the file ends early"},
    {ErrorCode::diskFull, "disk full"},
    {ErrorCode::fileNotOpen, "file not open"},
    {ErrorCode::readFileMissing, "file not found"},
};

// The codes a format defines for itself, by the format's letter.
struct FormatErrorWords {
    char letter;
    ErrorCode code;
    std::string_view words;
};

constexpr FormatErrorWords formatErrorWords[] = {
    // A UID is a message number, which readers see as a signed 32-bit value.
    {'S', static_cast<ErrorCode>(1003),
     "the Squish base has no message number left (its next UID would pass 2147483647, the "
     "highest a reader can show), so it takes no more messages; post into a new base"},
};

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
    for (const ErrorWords& e : errorWords) {
        if (e.code == code) return std::string(e.words) + " (" + number + ")";
    }
    return number;
}

std::optional<std::string> formatErrorText(std::string_view areaId, ErrorCode code) {
    if (areaId.empty()) return std::nullopt;
    const char letter = areaId.front() >= 'a' && areaId.front() <= 'z'
                            ? static_cast<char>(areaId.front() - 'a' + 'A')
                            : areaId.front();
    for (const FormatErrorWords& e : formatErrorWords) {
        if (e.letter == letter && e.code == code) {
            return std::string(e.words);
        }
    }
    return std::nullopt;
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
