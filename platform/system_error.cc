// The errno noted behind the latest failure of this thread, and its words.
#include "platform/system_error.h"

#include <cerrno>
#include <system_error>

namespace quillon::platform {

namespace {

struct Cause {
    ErrorCode code = ErrorCode::none;
    int err = 0;
};

// One per thread, like errno itself: two bases used on two threads never see each other's
// causes.
thread_local Cause latestCause;

}  // namespace

void noteSystemCause(ErrorCode code, int err) noexcept {
    if (code == ErrorCode::none) return;
    latestCause = {code, err};
}

int systemCauseOf(ErrorCode code) noexcept {
    if (code == ErrorCode::none || latestCause.code != code) return 0;
    return latestCause.err;
}

void forgetSystemCause() noexcept { latestCause = {}; }

CauseKind causeKindOf(int err) noexcept {
    switch (err) {
        case EACCES:
        case EPERM:
            return CauseKind::permission;
        case ENOSPC:
            return CauseKind::noSpace;
        case EDQUOT:
            return CauseKind::quota;
        case EFBIG:
            return CauseKind::tooLarge;
        case EROFS:
            return CauseKind::readOnly;
        case ENOENT:
        case ENOTDIR:
            return CauseKind::missing;
        case EMFILE:
            return CauseKind::processFiles;
        case ENFILE:
            return CauseKind::systemFiles;
        case EAGAIN:
        case EDEADLK:
            return CauseKind::locked;
        case EIO:
            return CauseKind::deviceError;
        default:
            return CauseKind::other;
    }
}

int accessRefusedErrno() noexcept { return EACCES; }

std::string systemErrorText(int err) {
    if (err == 0) return {};
    // The generic category's message is strerror's text, without strerror's shared buffer.
    return std::generic_category().message(err);
}

}  // namespace quillon::platform
