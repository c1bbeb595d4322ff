// errno becomes an ErrorCode here and nowhere else.
#include "platform/error_map.h"

#include <cerrno>

namespace quillon::platform {

ErrorCode errorFromErrno(int err) {
    switch (err) {
        case 0: return ErrorCode::none;
        case ENOENT: return ErrorCode::fileNotFound;
        case ENOTDIR: return ErrorCode::pathNotFound;
        case ENAMETOOLONG: return ErrorCode::pathNotFound;
        case ELOOP: return ErrorCode::pathNotFound;
        case EMFILE:
        case ENFILE: return ErrorCode::tooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY:
        case EEXIST:  // DOS answers access denied when a rename target or new file exists
            return ErrorCode::accessDenied;
        case EBADF: return ErrorCode::invalidHandle;
        case ENOMEM: return ErrorCode::notEnoughMemory;
        case EROFS: return ErrorCode::writeProtected;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ErrorCode::diskFull;
        case EAGAIN: return ErrorCode::lockViolation;
        case ENOLCK:
        case EINVAL:
        case ENOSYS:
        case EOPNOTSUPP: return ErrorCode::invalidFunction;
        case EXDEV: return static_cast<ErrorCode>(17);  // not the same device
        default: return ErrorCode::generalFailure;
    }
}

}  // namespace quillon::platform
