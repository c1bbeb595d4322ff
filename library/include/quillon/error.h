// quillon::Error: why an operation of the library failed (the DOS-style code and the file it
// concerns), and the std::error_category that puts the codes into words.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <quillon/error_code.h>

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
// or unknown) and the format's letter (0 when no format is concerned), which chooses the words
// of a format's own codes. Error{} is "no failure".
class Error {
  public:
    Error() = default;
    Error(ErrorCode code, std::string file = {}, char formatLetter = 0)  // NOLINT: implicit
        : errorCode(code), fileName(std::move(file)), letter(formatLetter) {}

    ErrorCode code() const noexcept { return errorCode; }
    const std::string& file() const noexcept { return fileName; }
    char formatLetter() const noexcept { return letter; }
    bool isFailure() const noexcept { return errorCode != ErrorCode::none; }
    std::error_code toErrorCode() const noexcept { return make_error_code(errorCode); }
    // "file not found: /bases/echo.jhr"; the format's words for its own codes.
    std::string message() const;

    friend bool operator==(const Error& e, ErrorCode code) noexcept { return e.errorCode == code; }
    friend bool operator==(const Error&, const Error&) = default;

  private:
    ErrorCode errorCode = ErrorCode::none;
    std::string fileName;
    char letter = 0;
};

}  // namespace quillon

template <>
struct std::is_error_code_enum<quillon::ErrorCode> : std::true_type {};
