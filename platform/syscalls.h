// The table through which every wrapper of platform/ calls the operating system. Tests
// replace entries to inject failures (the nth write fails with ENOSPC, a lock is refused);
// product code never touches it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <functional>

namespace quillon::platform {

struct Syscalls {
    std::function<int(const char*, int, mode_t)> open;
    std::function<ssize_t(int, void*, size_t)> read;
    std::function<ssize_t(int, const void*, size_t)> write;
    std::function<off_t(int, off_t, int)> lseek;
    std::function<int(int, off_t)> ftruncate;
    std::function<int(int)> fsync;
    // syncfs: every file of the file system that holds the descriptor's file.
    std::function<int(int)> syncfs;
    std::function<int(int)> close;
    std::function<int(int, int, struct flock*)> fcntlLock;
    std::function<int(const char*, const char*)> renameNoReplace;
    std::function<int(const char*)> unlink;
    std::function<void(long milliseconds)> sleep;
    // Entries added after the first set; the same rules apply (errno as the system sets it).
    std::function<int(int, struct stat*)> fstat;
    std::function<int(const char*, const char*)> link;
    std::function<int(const char*, const char*)> rename;  // may replace: fallback only
    std::function<int(const char*, mode_t)> mkdir;
    // Lookups by name and directory reads, so that a test can fail a search or a stat too.
    std::function<int(const char*, struct stat*)> stat;
    std::function<int(const char*, struct stat*)> lstat;
    std::function<DIR*(const char*)> opendir;
    std::function<struct dirent*(DIR*)> readdir;  // nullptr with errno 0 at the end
    std::function<int(DIR*)> closedir;
    // fcntl with an int argument: F_DUPFD_CLOEXEC (F_GETFL / F_SETFL would go here too).
    std::function<int(int, int, int)> fcntlFlags;
    // linkat(fromDirFd, from, toDirFd, to, flags): gives an unnamed (O_TMPFILE) file its name,
    // as linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH) or through /proc/self/fd/N with
    // AT_SYMLINK_FOLLOW; never replaces (EEXIST).
    std::function<int(int, const char*, int, const char*, int)> linkat;
    // Positioned transfers: pread, pwrite and pwritev move bytes at the offset given and
    // neither use nor move the descriptor's file position, so a transfer at a known place
    // costs one call where lseek + read/write cost two. Pitfalls, for every caller:
    // - pwrite and pwritev on a descriptor opened with O_APPEND append at the end on Linux,
    //   whatever the offset says (POSIX wants the offset obeyed; Linux does not). They are
    //   only for descriptors without O_APPEND: the files platform/file_handle.h opens never
    //   have it; the log file (platform/log_file.cc) has it and uses write.
    // - A transfer may move fewer bytes than asked (a signal, a full disk, the end of the
    //   file, a pwritev split by the kernel at any byte): callers loop from where it stopped.
    // - EINTR before any byte moved is retried; a transfer of 0 bytes is the end of the file
    //   (read) or a write that will not move anything on the next try either.
    // - The offset and offset + count must fit off_t; pwritev takes at most IOV_MAX pieces.
    // Whoever wraps write to fail, record or kill at it wraps pwrite and pwritev alike (and
    // read beside pread): the crash harness, the fault tests and the call counters do.
    std::function<ssize_t(int, void*, size_t, off_t)> pread;
    std::function<ssize_t(int, const void*, size_t, off_t)> pwrite;
    std::function<ssize_t(int, const struct iovec*, int, off_t)> pwritev;
};

// The table in use. Starts with the real system calls.
Syscalls& syscalls();

// Puts the real system calls back (for tests, after an injection).
void restoreSyscalls();

}  // namespace quillon::platform
