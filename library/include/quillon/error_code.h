// quillon::ErrorCode: the DOS-style error numbers every failure of the library is told in.
#pragma once

#include <cstdint>

namespace quillon {

// The numbers are those of DOS and of the run-time library, because they reach the console,
// the exit code and library callers. A format's own codes are named constants of this type
// in the format's directory (static_cast<ErrorCode>(n)). The type is [[nodiscard]]: a result
// of this type is handled, or cast to void where a comment says why ignoring it is right.
enum class [[nodiscard]] ErrorCode : std::uint16_t {
    none = 0,
    invalidFunction = 1,  // also "file sharing not installed" for locks
    fileNotFound = 2,
    pathNotFound = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidHandle = 6,
    notEnoughMemory = 8,
    noHeapBlock = 10,  // no heap block for a work buffer (growFile)
    invalidAccess = 12,
    noMoreFiles = 18,
    writeProtected = 19,
    writeFault = 29,
    readFault = 30,
    generalFailure = 31,
    sharingViolation = 32,
    lockViolation = 33,
    fileExists = 80,
    cannotMake = 82,
    invalidParameter = 87,
    nameTooLong = 206,
    shortRead = 100,
    diskFull = 101,
    fileNotOpen = 103,
    readFileMissing = 8888,  // readFileAt: the named file does not exist
};

// The raw number, for the places where it leaves the program (console, exit code).
constexpr std::uint16_t toNumber(ErrorCode e) { return static_cast<std::uint16_t>(e); }

}  // namespace quillon
