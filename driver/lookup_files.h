// Reading the configuration files of other programs for the area lookups: locating a file
// in a list of directories, reading a block of it at an offset, and the console lines with
// which a failed lookup ends the run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_code.h"

namespace quillon {

// Exit code of a run whose area lookup failed: nothing was posted.
constexpr int exitLookupFailed = 2;

// The first of directories (each a prefix ending in a backslash, or empty for the current
// directory) + fileName that exists; the last candidate when none does. Cut to 128.
std::string locateLookupFile(const std::vector<std::string>& directories,
                             std::string_view fileName);

enum class LookupReadFailure { none, cannotOpen, cannotPosition, cannotRead };

// A failed step of reading a lookup file and the file's own error of it (none when the step
// met no error of the file layer, as a file too short for a read).
struct LookupRead {
    LookupRead(LookupReadFailure step = LookupReadFailure::none,  // NOLINT: implicit by design
               ErrorCode fileError = ErrorCode::none)
        : failure(step), error(fileError) {}
    LookupReadFailure failure;
    ErrorCode error;
};

// Reads up to buffer.size() bytes of the named file at offset (shared, read-only, retried).
// bytesRead tells how many arrived.
LookupRead readLookupBlock(std::string_view name, std::uint32_t offset,
                                  std::span<std::uint8_t> buffer, std::size_t& bytesRead);

// The lines of a failed lookup ("■ ERROR: Cannot Open: " + name ..., the reason, then
// "■ Quillon v1.11 down.") and the exit code. Without a reason, the failure's own: the file's
// error for an open or seek, a file too short for a read.
int endLookup(std::string_view errorText, std::string_view reason);
int endLookup(const LookupRead& failure, std::string_view fileName, std::string_view reason = {});

// The reason of a lookup file found nowhere: the directories searched (an empty one is the
// current directory), the variable that adds one and its value, an unmapped drive.
std::string searchedReason(const std::vector<std::string>& directories, std::string_view fileName,
                           std::string_view variable);

// A length-prefixed text at offset of the bytes that arrived: a length byte, then that
// many characters (cut at the end of what was read). nullopt when the length byte itself
// lies beyond them.
std::optional<std::string> lengthPrefixedText(std::span<const std::uint8_t> bytes,
                                              std::size_t offset);

// The characters before the first NUL from offset on, up to maxLength and the end of bytes.
std::string nulTerminatedText(std::span<const std::uint8_t> bytes, std::size_t offset,
                              std::size_t maxLength);

}  // namespace quillon
