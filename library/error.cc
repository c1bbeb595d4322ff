// The words of the error codes, shared by the library's category and the driver's failure
// lines.
#include <quillon/error.h>

#include "library/system_reason.h"

namespace quillon {

namespace {

struct ErrorWords {
    ErrorCode code;
    std::string_view words;
};

constexpr ErrorWords errorWordList[] = {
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

// The codes a format defines for itself, by the format's letter: codes above the DOS ones
// mean different things in different formats.
struct FormatErrorWords {
    char letter;
    ErrorCode code;
    std::string_view words;
};

constexpr FormatErrorWords formatErrorWordList[] = {
    // A UID is a message number, which readers see as a signed 32-bit value.
    {'S', static_cast<ErrorCode>(1003),
     "the Squish base has no message number left (its next UID would pass 2147483647, the "
     "highest a reader can show), so it takes no more messages; post into a new base"},
    // Hudson addresses text blocks and messages by 16-bit numbers; Ezycom's board files by
    // 32-bit offsets and 16-bit numbers. Only a pack (renumber, compact) gives room again.
    {'H', static_cast<ErrorCode>(99),
     "the Hudson base is full (no text block or message number is left); pack the base with "
     "its maintenance program before posting again"},
    {'E', static_cast<ErrorCode>(99),
     "the Ezycom board is full (no message number or text offset is left); pack the board "
     "with its maintenance program before posting again"},
};

std::string numberText(ErrorCode code) {
    return "DOS error " + std::to_string(static_cast<unsigned>(code));
}

class QuillonCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "quillon"; }
    std::string message(int value) const override {
        const auto code = static_cast<ErrorCode>(value);
        if (code == ErrorCode::none) return "no error";
        const std::string_view words = errorWords(code);
        return words.empty() ? numberText(code) : std::string(words);
    }
};

}  // namespace

std::string_view errorWords(ErrorCode code) noexcept {
    for (const ErrorWords& e : errorWordList) {
        if (e.code == code) return e.words;
    }
    return {};
}

std::string_view formatErrorWords(char formatLetter, ErrorCode code) noexcept {
    const char letter = formatLetter >= 'a' && formatLetter <= 'z'
                            ? static_cast<char>(formatLetter - 'a' + 'A')
                            : formatLetter;
    for (const FormatErrorWords& e : formatErrorWordList) {
        if (e.letter == letter && e.code == code) return e.words;
    }
    return {};
}

const std::error_category& quillonCategory() noexcept {
    static const QuillonCategory category;
    return category;
}

std::error_code make_error_code(ErrorCode code) noexcept {
    return {static_cast<int>(code), quillonCategory()};
}

std::string Error::message() const {
    const std::string_view own = formatErrorWords(letter, errorCode);
    if (errorCode == ErrorCode::none || !own.empty()) {
        std::string text =
            own.empty() ? quillonCategory().message(static_cast<int>(errorCode)) : std::string(own);
        if (!fileName.empty()) text += ": " + fileName;
        return text;
    }
    return systemReason(errorCode, fileName, cause);
}

}  // namespace quillon
