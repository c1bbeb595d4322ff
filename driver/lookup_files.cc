// Shared steps of the RemoteAccess and GEcho lookups.
#include "driver/lookup_files.h"

#include "driver/console_lines.h"
#include "driver/failure_reasons.h"
#include "driver/post_settings.h"
#include "platform/environment.h"
#include "support/dos_file.h"
#include "support/files_by_name.h"
#include "support/retried_file_io.h"

namespace quillon {

// Tries the directories in list order and returns at the first hit, so an earlier directory hides
// a same-named file in a later one. Directory and name are joined as they stand, with no separator
// added.
std::string locateLookupFile(const std::vector<std::string>& directories,
                             std::string_view fileName) {
    std::string name;
    for (const std::string& directory : directories) {
        name = directory + std::string(fileName);
        // The cut comes before the existence test, so the name tested is exactly the name
        // returned. With the limit of 128, a 120-character directory and a 12-character file name
        // make 132, and the last 4 characters are lost.
        if (name.size() > fieldLength::areaId) name.resize(fieldLength::areaId);
        if (pathExists(name)) return name;
    }
    name = std::string(fileName);
    return name;
}

LookupRead readLookupBlock(std::string_view name, std::uint32_t offset,
                           std::span<std::uint8_t> buffer, std::size_t& bytesRead) {
    // Cleared first, so that every failure return below leaves a count of 0.
    bytesRead = 0;
    DosFile file;
    if (!openShared(file, name)) return {LookupReadFailure::cannotOpen, file.lastError()};
    if (!seekFile(file, offset)) {
        closeQuietly(file);
        // The reason names the open's error, as the lookups always have (a seek on Linux
        // fails only on a broken descriptor).
        return {LookupReadFailure::cannotPosition, file.lastError()};
    }
    std::uint32_t arrived = 0;
    const bool read = readBlock(file, buffer, arrived);
    closeQuietly(file);
    if (!read) return {LookupReadFailure::cannotRead, file.lastError()};
    // A short read still counts as success here, so the caller must compare bytesRead with what it
    // needs.
    bytesRead = arrived;
    return LookupReadFailure::none;
}

std::string searchedReason(const std::vector<std::string>& directories, std::string_view fileName,
                           std::string_view variable) {
    std::string reason = "searched ";
    for (std::size_t i = 0; i < directories.size(); ++i) {
        if (i > 0) reason += ", ";
        if (directories[i].empty()) {
            reason += "the current directory";
        } else {
            reason += directories[i];
        }
    }
    reason += " for " + std::string(fileName) + " (" + std::string(variable);
    const std::optional<std::string> value = platform::environmentVariable(variable);
    // An empty value reads as not set. For a variable X the text ends "(X=value)" or "(X is not
    // set)"; each branch brings its own closing bracket.
    reason += value && !value->empty() ? "=" + *value + ")" : " is not set)";
    // Only the first directory is checked for an unmapped drive, and front() needs the list to
    // hold at least one entry.
    if (std::optional<std::string> drive = unmappedDrive(directories.front())) {
        reason += "; " + *drive;
    }
    return reason;
}

int endLookup(std::string_view errorText, std::string_view reason) {
    writeRunDown(errorText, reason);
    return exitLookupFailed;
}

int endLookup(const LookupRead& read, std::string_view fileName, std::string_view reason) {
    const ErrorCode error = read.error;
    switch (read.failure) {
        case LookupReadFailure::cannotOpen:
            return endLookup("ERROR: Cannot Open: " + std::string(fileName),
                             reason.empty() ? describeFileError(fileName, error) : reason);
        case LookupReadFailure::cannotPosition:
            return endLookup("ERROR: Cannot Position: " + std::string(fileName),
                             reason.empty() ? describeFileError(fileName, error) : reason);
        case LookupReadFailure::cannotRead:
        // A read that met no error can still end the lookup, when too few bytes arrived; it shares
        // the Cannot Read line.
        case LookupReadFailure::none:
            break;
    }
    return endLookup(
        "ERROR: Cannot Read: " + std::string(fileName),
        reason.empty() ? "the file is shorter than the record this lookup needs" : reason);
}

std::optional<std::string> lengthPrefixedText(std::span<const std::uint8_t> bytes,
                                              std::size_t offset) {
    // This test also keeps the subtraction below from wrapping around.
    if (offset >= bytes.size()) return std::nullopt;
    // With 10 bytes, offset 7 and a length byte of 5, only 2 bytes follow the length byte, so the
    // text is 2 characters long.
    const std::size_t length = std::min<std::size_t>(bytes[offset], bytes.size() - offset - 1);
    return std::string(reinterpret_cast<const char*>(bytes.data() + offset + 1), length);
}

std::string nulTerminatedText(std::span<const std::uint8_t> bytes, std::size_t offset,
                              std::size_t maxLength) {
    std::string text;
    // An offset at or past the end gives an empty text. The bytes A, B, NUL, C from offset 0 give
    // "AB" with a maxLength of 8, and "A" with 1.
    for (std::size_t at = offset; at < bytes.size() && text.size() < maxLength; ++at) {
        if (bytes[at] == 0) break;
        text += static_cast<char>(bytes[at]);
    }
    return text;
}

}  // namespace quillon
