// errno becomes an ErrorCode here and nowhere else.
#include "platform/error_map.h"

#include <cerrno>

#include "platform/system_error.h"

namespace quillon::platform {

namespace {

ErrorCode mapErrno(int err) {
    switch (err) {
        case 0:
            return ErrorCode::none;
        case ENOENT:
            return ErrorCode::fileNotFound;
        case ENOTDIR:
        case ELOOP:  // a symbolic link where O_NOFOLLOW forbids one, or a loop of them
            return ErrorCode::pathNotFound;
        case ENAMETOOLONG:
            return ErrorCode::nameTooLong;
        case EMFILE:
        case ENFILE:
            return ErrorCode::tooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY:
        case ENOTEMPTY:
        case EEXIST:  // DOS answers access denied when a rename target or directory exists
            return ErrorCode::accessDenied;
        case EBADF:
            return ErrorCode::invalidHandle;
        case ENOMEM:
            return ErrorCode::notEnoughMemory;
        case EROFS:
            return ErrorCode::writeProtected;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ErrorCode::diskFull;
        case EAGAIN:
            return ErrorCode::lockViolation;
        case ENOLCK:
        case EINVAL:
        case ENOSYS:
        case EOPNOTSUPP:
            return ErrorCode::invalidFunction;
        case EXDEV:
            return static_cast<ErrorCode>(17);  // not the same device
        case EIO:
            return ErrorCode::generalFailure;
        default:
            return ErrorCode::generalFailure;
    }
}

ErrorCode mapErrno(int err, Operation operation) {
    switch (operation) {
        case Operation::any:
            break;
        case Operation::read:
            if (err == EIO) return ErrorCode::readFault;
            break;
        case Operation::write:
            if (err == EIO) return ErrorCode::writeFault;
            break;
        case Operation::lock:
            // A lock someone else holds: F_OFD_SETLK answers EAGAIN, F_SETLK EAGAIN or EACCES.
            if (err == EAGAIN || err == EACCES || err == EDEADLK) return ErrorCode::lockViolation;
            // A file system that cannot lock plays the part of "file sharing not installed",
            // which the lock routines above count as success.
            if (err == ENOLCK || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS) {
                return ErrorCode::invalidFunction;
            }
            break;
        case Operation::create:
            if (err == EEXIST) return ErrorCode::fileExists;
            break;
        case Operation::rename:
            if (err == EEXIST || err == ENOTEMPTY) return ErrorCode::accessDenied;
            break;
    }
    return mapErrno(err);
}

}  // namespace

ErrorCode errorFromErrno(int err) {
    const ErrorCode code = mapErrno(err);
    noteSystemCause(code, err);
    return code;
}

ErrorCode errorFromErrno(int err, Operation operation) {
    const ErrorCode code = mapErrno(err, operation);
    noteSystemCause(code, err);
    return code;
}

int errnoOfCode(ErrorCode code) {
    switch (code) {
        case ErrorCode::fileNotFound:
        case ErrorCode::pathNotFound:
        case ErrorCode::readFileMissing:
            return ENOENT;
        case ErrorCode::tooManyOpenFiles:
            return EMFILE;
        case ErrorCode::notEnoughMemory:
            return ENOMEM;
        case ErrorCode::writeProtected:
            return EROFS;
        case ErrorCode::nameTooLong:
            return ENAMETOOLONG;
        default:
            return 0;
    }
}

}  // namespace quillon::platform
