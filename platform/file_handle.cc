// File handles and the one-call operations on them. Every call goes through the Syscalls
// table; EINTR is retried and short transfers are finished here, so callers never see them.
// The positioned transfers (readSomeAt, writeAllAt) are the ones the message bases use; the
// transfers at the file position remain for streams (a spill file, a text read through).
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>
#include <string>
#include <vector>

#include "platform/directory_cache.h"
#include "platform/error_map.h"
#include "platform/paths.h"
#include "platform/syscalls.h"
#include "platform/system_error.h"

namespace quillon::platform {

namespace {

// New files are rw-r--r-- before the umask: readable by the other programs of the system
// (tosser, reader, gateway), which often run as another user of the same group.
constexpr mode_t newFileMode = 0644;

// Open-file-description locks belong to the open file, not to the process: a classic
// F_SETLK lock is dropped when the process closes ANY descriptor of the file (a second
// DosFile on the same index, a whole-file helper), and two descriptors of one process never
// conflict. Kernels before 3.15 lack them; the first EINVAL then switches to classic locks.
#ifdef F_OFD_SETLK
constexpr bool haveOfdLocks = true;
constexpr int ofdSetLock = F_OFD_SETLK;
#else
constexpr bool haveOfdLocks = false;
constexpr int ofdSetLock = F_SETLK;
#endif
std::atomic<bool> classicLocksOnly{!haveOfdLocks};

// DOS tells a missing file (2) from a missing directory on the way (3).
ErrorCode missingError(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ErrorCode::fileNotFound;
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat info;
    if (syscalls().stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return ErrorCode::fileNotFound;
    }
    return ErrorCode::pathNotFound;
}

// One open of a host path, EINTR retried: the descriptor, or the errno as a negative number.
int openDescriptor(const std::string& path, int flags) {
    while (true) {
        const int fd = syscalls().open(path.c_str(), flags | O_CLOEXEC, newFileMode);
        if (fd >= 0) return fd;
        if (errno != EINTR) return -errno;
    }
}

Result<FileHandle> openHost(const std::string& path, int flags, Operation operation) {
    const int fd = openDescriptor(path, flags);
    if (fd >= 0) return FileHandle(fd);
    if (fd == -ENOENT) return missingError(path);
    return errorFromErrno(-fd, operation);
}

// A file opened by name has to be an ordinary file. A FIFO would block the first read (or
// the open itself, had it been opened without O_NONBLOCK) until some other process writes,
// a device such as /dev/zero never ends, and DOS refuses to open a directory as a file. The
// name may have been swapped for one of those after any search that found it, so the test
// is made on the open descriptor.
// The descriptor keeps its O_NONBLOCK: on Linux the flag means nothing for an ordinary file.
// read and write of a regular file do not look at it (the page cache and the disk wait as
// they always do; only a per-call RWF_NOWAIT, or io_uring, turns that into EAGAIN), and
// F_OFD_SETLK/F_SETLK never wait anyway. Clearing it would cost two fcntl calls per open.
// The exceptions are gone or beside the point: mandatory locks (removed in Linux 5.15, and
// before that only on file systems mounted with "mand") and a few pseudo-files of /proc
// that are "regular" but behave like devices, whose reads then fail at once instead of
// waiting forever.
ErrorCode requireRegularFile(const FileHandle& file) {
    struct stat info;
    if (syscalls().fstat(file.fd(), &info) != 0) return errorFromErrno(errno);
    if (!S_ISREG(info.st_mode)) {
        noteSystemCause(ErrorCode::accessDenied, S_ISDIR(info.st_mode) ? EISDIR : 0);
        return ErrorCode::accessDenied;
    }
    return ErrorCode::none;
}

// Opens by name with O_NONBLOCK (so that a FIFO cannot hold the open) and keeps the
// descriptor only when it is an ordinary file.
Result<FileHandle> openRegular(const std::string& path, int flags) {
    Result<FileHandle> file = openHost(path, flags | O_NONBLOCK, Operation::any);
    if (!file) return file;
    if (const ErrorCode e = requireRegularFile(*file); e != ErrorCode::none) return e;
    return file;
}

// openRegular of an existing file by its program name. The name is opened as written first:
// when that works, the case-insensitive lookup would have chosen the same file (it takes
// the spelling as written whenever that exists), so the lookup and its lstat are saved; a
// text, a message or a base file is usually named as it is spelled on disk. Only a name
// that is not there as written (ENOENT, or ENOTDIR for a component that is not a directory)
// is looked up without regard to case, and the file that lookup finds is opened, so the
// outcome is the one the lookup alone would give. O_CREAT is never part of this: a create
// must see a differently spelled file first.
Result<FileHandle> openExistingRegular(std::string_view name, int flags) {
    Result<std::string> mapped = mapProgramName(name);
    if (!mapped) return mapped.error();
    const int fd = openDescriptor(*mapped, flags | O_NONBLOCK);
    if (fd >= 0) {
        FileHandle file(fd);
        if (const ErrorCode e = requireRegularFile(file); e != ErrorCode::none) return e;
        return file;
    }
    if (fd != -ENOENT && fd != -ENOTDIR) return errorFromErrno(-fd, Operation::any);
    const HostLookup found = resolveHostPath(*mapped);
    if (!found.exists) return missingError(found.path);
    return openRegular(found.path, flags);
}

bool fitsOffset(std::uint64_t value) {
    return value <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
}

ErrorCode setLock(const FileHandle& file, short type, std::uint64_t offset, std::uint64_t length) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    // An empty range locks nothing; fcntl would read length 0 as "to the end of the file".
    if (length == 0) return ErrorCode::none;
    if (!fitsOffset(offset) || !fitsOffset(length) ||
        offset > std::numeric_limits<std::uint64_t>::max() - length) {
        return ErrorCode::invalidParameter;
    }
    struct flock range = {};  // {} also zeroes l_pid, which OFD locks require
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(length);

    int err = 0;
    while (true) {
        const bool classic = classicLocksOnly.load(std::memory_order_relaxed);
        struct flock attempt = range;
        if (syscalls().fcntlLock(file.fd(), classic ? F_SETLK : ofdSetLock, &attempt) == 0) {
            return ErrorCode::none;
        }
        err = errno;
        if (err == EINTR) continue;
        if (err == EINVAL && !classic) {
            // Either the kernel does not know OFD locks or the file system cannot lock.
            attempt = range;
            if (syscalls().fcntlLock(file.fd(), F_SETLK, &attempt) == 0) {
                classicLocksOnly.store(true, std::memory_order_relaxed);
                return ErrorCode::none;
            }
            // A conflict on the classic lock shows that locking works and only OFD locks are
            // missing; ENOLCK or EINVAL again means the file system cannot lock at all.
            const int classicErr = errno;
            if (classicErr == EAGAIN || classicErr == EACCES) {
                classicLocksOnly.store(true, std::memory_order_relaxed);
            }
            err = classicErr;
        }
        break;
    }
    // A write lock needs a descriptor open for writing. A reader's handle takes a read lock
    // instead: it still excludes every writer, which is what a reader locks for.
    if (err == EBADF && type == F_WRLCK) return setLock(file, F_RDLCK, offset, length);
    return errorFromErrno(err, Operation::lock);
}

}  // namespace

FileHandle::FileHandle(FileHandle&& other) noexcept : descriptor(other.descriptor) {
    other.descriptor = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        (void)close();
        descriptor = other.descriptor;
        other.descriptor = -1;
    }
    return *this;
}

FileHandle::~FileHandle() { (void)close(); }

ErrorCode FileHandle::close() {
    if (descriptor < 0) return ErrorCode::none;
    const int fd = descriptor;
    descriptor = -1;
    // Linux frees the descriptor even when close reports EINTR, so it is never retried
    // (a retry could close a descriptor another thread has just been given).
    if (syscalls().close(fd) == 0) return ErrorCode::none;
    const int err = errno;
    if (err == EINTR) return ErrorCode::none;
    return errorFromErrno(err, Operation::write);
}

Result<FileHandle> openFile(std::string_view name, Access access) {
    // A directory opened for writing answers EISDIR, read-only it opens and fails the
    // regular-file test: accessDenied either way, as DOS refuses it.
    return openExistingRegular(name, access == Access::readWrite ? O_RDWR : O_RDONLY);
}

Result<FileHandle> openFileNoFollow(std::string_view name, Access access) {
    const int flags = (access == Access::readWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK;
    Result<std::string> mapped = mapProgramName(name);
    if (!mapped) return mapped.error();
    int fd = openDescriptor(*mapped, flags);
    if (fd == -ENOENT || fd == -ENOTDIR) {  // not there as written: the case-folded lookup
        const HostLookup found = resolveHostPath(*mapped);
        if (!found.exists) return missingError(found.path);
        fd = openDescriptor(found.path, flags);
    }
    if (fd == -ELOOP) {  // a symbolic link in the name's place
        noteSystemCause(ErrorCode::accessDenied, 0);
        return ErrorCode::accessDenied;
    }
    if (fd < 0) return errorFromErrno(-fd, Operation::any);
    FileHandle file(fd);
    if (const ErrorCode e = requireRegularFile(file); e != ErrorCode::none) return e;
    return file;
}

Result<FileHandle> createFile(std::string_view name) {
    Result<std::string> path = hostPath(name);
    if (!path) return path.error();
    return openRegular(*path, O_RDWR | O_CREAT | O_TRUNC);
}

Result<FileHandle> createNewFile(std::string_view name) {
    Result<std::string> path = hostPath(name);
    if (!path) return path.error();
    // O_EXCL fails on any existing name, a symbolic link included (dangling or not), so a
    // link planted under the name can never redirect the write; O_NOFOLLOW says so twice.
    return openHost(*path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, Operation::create);
}

namespace {

// Every transfer loops the same way: a short transfer goes on at the byte where it stopped,
// EINTR is tried again. transfer(done) moves the bytes from byte done on and returns what the
// call returned.
template <class Transfer>
Result<std::size_t> readLoop(std::size_t count, Transfer transfer) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = transfer(done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) break;  // end of file: what arrived is the answer
        const int err = errno;
        if (err == EINTR) continue;
        return errorFromErrno(err, Operation::read);
    }
    return done;
}

template <class Transfer>
ErrorCode writeLoop(std::size_t count, Transfer transfer) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = transfer(done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        // A write that moves nothing will not move anything on the next try either.
        if (put == 0) return ErrorCode::diskFull;
        const int err = errno;
        if (err == EINTR) continue;
        return errorFromErrno(err, Operation::write);
    }
    return ErrorCode::none;
}

}  // namespace

Result<std::size_t> readSome(const FileHandle& file, std::span<std::uint8_t> buffer) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    return readLoop(buffer.size(), [&](std::size_t done) {
        return syscalls().read(file.fd(), buffer.data() + done, buffer.size() - done);
    });
}

ErrorCode writeAll(const FileHandle& file, std::span<const std::uint8_t> bytes) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    return writeLoop(bytes.size(), [&](std::size_t done) {
        return syscalls().write(file.fd(), bytes.data() + done, bytes.size() - done);
    });
}

namespace {

// Whether [offset, offset + count) lies within what off_t can address.
bool fitsRange(std::uint64_t offset, std::uint64_t count) {
    return fitsOffset(offset) && fitsOffset(count) &&
           offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - count;
}

}  // namespace

// The positioned transfers advance offset and buffer together.
Result<std::size_t> readSomeAt(const FileHandle& file, std::uint64_t offset,
                               std::span<std::uint8_t> buffer) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    if (!fitsRange(offset, buffer.size())) return ErrorCode::invalidParameter;
    return readLoop(buffer.size(), [&](std::size_t done) {
        return syscalls().pread(file.fd(), buffer.data() + done, buffer.size() - done,
                                static_cast<off_t>(offset + done));
    });
}

ErrorCode writeAllAt(const FileHandle& file, std::uint64_t offset,
                     std::span<const std::uint8_t> bytes) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    if (!fitsRange(offset, bytes.size())) return ErrorCode::invalidParameter;
    return writeLoop(bytes.size(), [&](std::size_t done) {
        return syscalls().pwrite(file.fd(), bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
    });
}

ErrorCode writeAllAt(const FileHandle& file, std::uint64_t offset,
                     std::span<const std::span<const std::uint8_t>> pieces) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    std::vector<iovec> left;
    std::uint64_t total = 0;
    for (const std::span<const std::uint8_t> piece : pieces) {
        if (piece.empty()) continue;
        left.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
        total += piece.size();
    }
    if (!fitsRange(offset, total)) return ErrorCode::invalidParameter;
    if (left.size() == 1) {  // one piece: a plain pwrite
        return writeAllAt(
            file, offset,
            std::span(static_cast<const std::uint8_t*>(left[0].iov_base), left[0].iov_len));
    }
    std::size_t first = 0;  // the first piece not yet written whole
    std::uint64_t at = offset;
    while (first < left.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
        const ssize_t put =
            syscalls().pwritev(file.fd(), left.data() + first, count, static_cast<off_t>(at));
        if (put > 0) {
            // The kernel may stop anywhere, inside a piece too: skip what went, trim the rest.
            at += static_cast<std::uint64_t>(put);
            auto moved = static_cast<std::size_t>(put);
            while (moved > 0 && moved >= left[first].iov_len) moved -= left[first++].iov_len;
            if (moved > 0) {
                left[first].iov_base = static_cast<std::uint8_t*>(left[first].iov_base) + moved;
                left[first].iov_len -= moved;
            }
            continue;
        }
        if (put == 0) return ErrorCode::diskFull;
        const int err = errno;
        if (err == EINTR) continue;
        return errorFromErrno(err, Operation::write);
    }
    return ErrorCode::none;
}

Result<std::uint64_t> seekTo(const FileHandle& file, std::uint64_t offset) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    if (!fitsOffset(offset)) return ErrorCode::invalidParameter;
    const off_t position = syscalls().lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET);
    if (position < 0) return errorFromErrno(errno);
    return static_cast<std::uint64_t>(position);
}

Result<std::uint64_t> currentPosition(const FileHandle& file) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    const off_t position = syscalls().lseek(file.fd(), 0, SEEK_CUR);
    if (position < 0) return errorFromErrno(errno);
    return static_cast<std::uint64_t>(position);
}

Result<std::uint64_t> sizeOf(const FileHandle& file) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    struct stat info;
    if (syscalls().fstat(file.fd(), &info) != 0) return errorFromErrno(errno);
    return static_cast<std::uint64_t>(info.st_size);
}

Result<std::uint64_t> linkCountOf(const FileHandle& file) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    struct stat info;
    if (syscalls().fstat(file.fd(), &info) != 0) return errorFromErrno(errno);
    return static_cast<std::uint64_t>(info.st_nlink);
}

Result<FileStatus> statusOf(const FileHandle& file) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    struct stat info;
    if (syscalls().fstat(file.fd(), &info) != 0) return errorFromErrno(errno);
    return FileStatus{.size = static_cast<std::uint64_t>(info.st_size),
                      .device = static_cast<std::uint64_t>(info.st_dev),
                      .inode = static_cast<std::uint64_t>(info.st_ino)};
}

Result<FileHandle> duplicateHandle(const FileHandle& file) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    const int copy = syscalls().fcntlFlags(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errorFromErrno(errno);
    return FileHandle(copy);
}

ErrorCode truncateTo(const FileHandle& file, std::uint64_t size) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    if (!fitsOffset(size)) return ErrorCode::invalidParameter;
    while (syscalls().ftruncate(file.fd(), static_cast<off_t>(size)) != 0) {
        const int err = errno;
        if (err != EINTR) return errorFromErrno(err, Operation::write);
    }
    return ErrorCode::none;
}

ErrorCode syncFile(const FileHandle& file) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    while (syscalls().fsync(file.fd()) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        // Pipes, terminals and some special files have nothing to commit.
        if (err == EINVAL || err == EROFS) return ErrorCode::none;
        return errorFromErrno(err, Operation::write);
    }
    return ErrorCode::none;
}

ErrorCode syncFileSystemOf(const FileHandle& file) {
    if (!file.isOpen()) return ErrorCode::invalidHandle;
    while (syscalls().syncfs(file.fd()) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        return errorFromErrno(err, Operation::write);
    }
    return ErrorCode::none;
}

namespace {

// A new directory entry is durable only once the directory itself is synced; syncing the
// file commits its data and inode, not the name that leads to it.
ErrorCode syncHostDirectory(const std::string& directory) {
    Result<FileHandle> opened = openHost(directory, O_RDONLY | O_DIRECTORY, Operation::any);
    if (!opened) return opened.error();
    const ErrorCode synced = syncFile(*opened);
    const ErrorCode closed = opened->close();
    return synced != ErrorCode::none ? synced : closed;
}

}  // namespace

ErrorCode syncDirectoryOf(std::string_view name) {
    Result<std::string> path = hostPath(name);
    if (!path) return path.error();
    const std::size_t slash = path->rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                                             : path->substr(0, slash);
    return syncHostDirectory(directory);
}

ErrorCode syncDirectory(std::string_view directory) {
    if (directory.empty()) return syncHostDirectory(".");
    Result<std::string> mapped = mapProgramName(directory);
    if (!mapped) return mapped.error();
    const HostLookup found = resolveHostPath(*mapped);
    if (!found.exists) return ErrorCode::pathNotFound;
    return syncHostDirectory(found.path);
}

ErrorCode lockRegion(const FileHandle& file, std::uint64_t offset, std::uint64_t length) {
    return setLock(file, F_WRLCK, offset, length);
}

ErrorCode unlockRegion(const FileHandle& file, std::uint64_t offset, std::uint64_t length) {
    return setLock(file, F_UNLCK, offset, length);
}

}  // namespace quillon::platform
