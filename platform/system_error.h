// The errno behind a DOS error number: the error map notes it where it maps one, so that a
// failure's reason can be told in the system's own words ("Permission denied") and not only
// as the DOS number the rest of the system keys on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error_code.h"

namespace quillon::platform {

// Notes err as the cause of code, the failure a platform call of this thread is about to
// return; err 0 says the code has no errno behind it (a name that is not an ordinary file).
// errorFromErrno notes every code it maps; nothing else needs to but the platform calls that
// make up a failure code themselves.
void noteSystemCause(ErrorCode code, int err) noexcept;

// The errno behind code: the noted cause when the latest failure noted on this thread was
// code, else 0 (unknown: the code came from above the platform, or other failures have been
// noted since). A failure keeps its cause by asking at once, when it is made.
int systemCauseOf(ErrorCode code) noexcept;

// Forgets the noted cause, so that a failure made later without a system call behind it
// cannot pick up an old one. For the start of a new operation.
void forgetSystemCause() noexcept;

// What an errno value asks of the sysop, for the reasons that say what to do.
enum class CauseKind : std::uint8_t {
    other,
    permission,    // EACCES, EPERM: a mode, an owner or an attribute refuses it
    noSpace,       // ENOSPC: the file system is full
    quota,         // EDQUOT: the user's disk quota is used up
    tooLarge,      // EFBIG: the file reached the largest size allowed
    readOnly,      // EROFS: the file system is mounted read-only
    missing,       // ENOENT, ENOTDIR
    processFiles,  // EMFILE: the process's limit of open files
    systemFiles,   // ENFILE: the system's table of open files
    locked,        // EAGAIN, EDEADLK: another program holds a lock
    deviceError,   // EIO
};
CauseKind causeKindOf(int err) noexcept;
// The errno of a refused access (EACCES), for a refusal that an access check found when the
// failed call's own errno is unknown.
int accessRefusedErrno() noexcept;

// The system's words for an errno value, as strerror gives them ("No space left on device");
// empty for 0.
std::string systemErrorText(int err);

}  // namespace quillon::platform
