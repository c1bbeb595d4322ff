// quillon::Error: why an operation of the library failed (the DOS-style code and the file it
// concerns), and the std::error_category that puts the codes into words.
#pragma once

#include <quillon/error_code.h>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quillon {

// The category of ErrorCode values inside std::error_code: name() "quillon", message() the
// reason in words ("file not found"; "DOS error N" for a number without words).
const std::error_category& quillonCategory() noexcept;
std::error_code make_error_code(ErrorCode code) noexcept;

// The reason of a DOS-style code in words, without the number; empty when the code has none.
std::string_view errorWords(ErrorCode code) noexcept;
// A format's own code (above the DOS ones) in words, for the format of the letter (A-Z, either
// case); empty when the format gives the code no words.
std::string_view formatErrorWords(char formatLetter, ErrorCode code) noexcept;

// A failure: its code, the file it concerns (as the system names it; empty when no single file
// or unknown), the format's letter (0 when no format is concerned), which chooses the words
// of a format's own codes, and the system's error number (errno) behind the code (0 when
// unknown). Error{} is "no failure".
class Error {
  public:
    Error() = default;
    Error(ErrorCode code, std::string file = {}, char formatLetter = 0,  // NOLINT: implicit
          int systemError = 0)
        : errorCode(code), fileName(std::move(file)), letter(formatLetter), cause(systemError) {}

    ErrorCode code() const noexcept { return errorCode; }
    const std::string& file() const noexcept { return fileName; }
    char formatLetter() const noexcept { return letter; }
    // The system's error behind the code, in std::generic_category (errno values); an empty
    // std::error_code when it is unknown.
    std::error_code systemCause() const noexcept {
        return cause == 0 ? std::error_code() : std::error_code(cause, std::generic_category());
    }
    bool isFailure() const noexcept { return errorCode != ErrorCode::none; }
    std::error_code toErrorCode() const noexcept { return make_error_code(errorCode); }
    // The reason in the system's words, with the file, what keeps it from being used and the
    // DOS number: "Permission denied: /bases/echo.jhr is not writable by user fido (DOS error
    // 5)", "No such file or directory: /bases/echo.jhr (DOS error 2)"; the format's words for
    // its own codes ("...: /bases/echo.sqd").
    std::string message() const;

    friend bool operator==(const Error& e, ErrorCode code) noexcept { return e.errorCode == code; }
    // The same failure: code, file and format; the system's cause is not compared.
    friend bool operator==(const Error& a, const Error& b) noexcept {
        return a.errorCode == b.errorCode && a.fileName == b.fileName && a.letter == b.letter;
    }

  private:
    ErrorCode errorCode = ErrorCode::none;
    std::string fileName;
    char letter = 0;
    int cause = 0;
};

}  // namespace quillon

template <>
struct std::is_error_code_enum<quillon::ErrorCode> : std::true_type {};
