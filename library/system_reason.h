// A failure's reason in the system's words, shared by Error::message, the failure lines of
// quillon and the messages of quillon-base.
#pragma once

#include <string>
#include <string_view>

#include "platform/error_code.h"

namespace quillon {

// "Permission denied: /srv/ftn/jam/news.jhr is not writable by user fido (DOS error 5)":
// the system's words for the errno behind the code (systemError, 0 when unknown; then the
// errno the code alone stands for, else the code's own words), the file (a host path or a
// program name; empty when no single file) with what keeps it from being used, and the DOS
// number. What is said about the file: for a refusal, the directory on the way that may not
// be searched, or whether the file is not readable or not writable, or else whether its
// directory is not writable, by the user the process runs as; for a full disk or quota, a
// read-only file system, a missing directory on the way, a limit of open files or a held
// lock, that cause. Looks at the file system (access checks) but changes nothing.
std::string systemReason(ErrorCode code, std::string_view file, int systemError);

}  // namespace quillon
