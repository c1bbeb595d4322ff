// Reasons for failure lines, in the words a sysop needs to fix the cause.
#include "driver/failure_reasons.h"

#include <quillon/error.h>

#include "library/system_reason.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/system_error.h"

namespace quillon {

std::string dosErrorText(ErrorCode code, int systemError) {
    return systemReason(code, {}, systemError);
}

// The noted cause is looked up at the moment of this call, so call it before another platform call
// can note a different one.
std::string dosErrorText(ErrorCode code) {
    return dosErrorText(code, platform::systemCauseOf(code));
}

// Only the first character of the identifier picks the format. Empty words become nullopt, so a
// caller can tell "no words" from a text.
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
    // Folding to upper case makes c:\mail and C:\mail ask for the same variable, QUILLON_DRIVE_C.
    const char drive = static_cast<char>(name[0] >= 'a' ? name[0] - 'a' + 'A' : name[0]);
    const std::string variable = std::string("QUILLON_DRIVE_") + drive;
    const std::optional<std::string> root = platform::environmentVariable(variable);
    if (root && !root->empty()) return std::nullopt;
    return "drive " + std::string(1, drive) + ": has no mapping: set " + variable +
           " to the directory that stands for it";
}

std::string describeFileError(std::string_view name, ErrorCode code, int systemError) {
    if (std::optional<std::string> drive = unmappedDrive(name)) return *drive;
    const Result<std::string> host = platform::hostPath(name);
    return systemReason(code, host ? *host : std::string(name), systemError);
}

// The cause is fetched as an argument, before the three-argument form makes its own environment
// and path calls, so those cannot replace it.
std::string describeFileError(std::string_view name, ErrorCode code) {
    return describeFileError(name, code, platform::systemCauseOf(code));
}

}  // namespace quillon
