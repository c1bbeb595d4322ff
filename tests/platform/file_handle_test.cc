// File handles: exclusive creation, transfers through the injectable system-call table,
// and region locks between handles of one process and between processes.
#include "platform/file_handle.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/util/temp_dir.h"

namespace quillon::platform {
namespace {

using testing::SyscallGuard;
using testing::TempDir;

// A view without a copy and without a closing NUL; the text must outlive the call that uses it.
// The tests pass literals, which last as long as the program.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(FileHandleTest, CreateNewFileRefusesAnExistingNameAndAPlantedSymlink) {
    TempDir dir;
    dir.writeFile("taken.msg", "keep");
    dir.writeFile("victim", "precious");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("planted.tmp").c_str()), 0);
    // This link's target does not exist. An open that followed the link would create nowhere, and
    // the directory listing below would show it.
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling.tmp").c_str()), 0);

    EXPECT_EQ(createNewFile(dir.file("taken.msg")).error(), ErrorCode::fileExists);
    EXPECT_EQ(createNewFile(dir.file("TAKEN.MSG")).error(), ErrorCode::fileExists);  // as DOS
    EXPECT_EQ(createNewFile(dir.file("planted.tmp")).error(), ErrorCode::fileExists);
    EXPECT_EQ(createNewFile(dir.file("dangling.tmp")).error(), ErrorCode::fileExists);
    // A refusal must also leave the old bytes alone, both in the file itself and in the one behind
    // the link.
    EXPECT_EQ(dir.readFile("taken.msg"), "keep");
    EXPECT_EQ(dir.readFile("victim"), "precious");
    EXPECT_EQ(dir.list(),
              (std::vector<std::string>{"dangling.tmp", "planted.tmp", "taken.msg", "victim"}));
    // The counterpart: a free name is created, so the refusals above come from the names and not
    // from the directory.
    ASSERT_TRUE(createNewFile(dir.file("fresh.msg")).ok());
}

TEST(FileHandleTest, InjectedNoSpaceOnTheNthWriteIsDiskFull) {
    SyscallGuard guard;
    TempDir dir;
    Result<FileHandle> file = createFile(dir.file("big.dat"));
    ASSERT_TRUE(file.ok());

    int writes = 0;
    // Copied before the table entry is replaced; a fake that called syscalls().write would call
    // itself without end.
    const auto realWrite = syscalls().write;
    syscalls().write = [&](int fd, const void* bytes, size_t count) -> ssize_t {
        // Each of these short texts needs one call, so the third writeAll meets the failure and
        // the two before it succeed.
        if (++writes == 3) {
            errno = ENOSPC;
            return -1;
        }
        return realWrite(fd, bytes, count);
    };
    EXPECT_EQ(writeAll(*file, bytesOf("one")), ErrorCode::none);
    EXPECT_EQ(writeAll(*file, bytesOf("two")), ErrorCode::none);
    EXPECT_EQ(writeAll(*file, bytesOf("three")), ErrorCode::diskFull);

    // An exhausted quota must be reported in the same way as a full disk.
    syscalls().write = [&](int, const void*, size_t) -> ssize_t {
        errno = EDQUOT;
        return -1;
    };
    EXPECT_EQ(writeAll(*file, bytesOf("four")), ErrorCode::diskFull);
}

TEST(FileHandleTest, ShortWritesAndInterruptedCallsAreFinished) {
    SyscallGuard guard;
    TempDir dir;
    Result<FileHandle> file = createFile(dir.file("t.dat"));
    ASSERT_TRUE(file.ok());

    const auto realWrite = syscalls().write;
    const auto realRead = syscalls().read;
    // The flag is flipped before it is tested, so starting at true lets the first call through and
    // interrupts the second. Both fakes share it, and the read goes on from where the writes left
    // it.
    bool interrupt = true;
    // Every other call is interrupted, the others move one byte.
    syscalls().write = [&](int fd, const void* bytes, size_t /*count*/) -> ssize_t {
        if ((interrupt = !interrupt)) {
            errno = EINTR;
            return -1;
        }
        // One byte whatever was asked: the 11 bytes of hello world take 11 real writes with 10
        // interruptions between them.
        return realWrite(fd, bytes, 1);
    };
    syscalls().read = [&](int fd, void* buffer, size_t count) -> ssize_t {
        if ((interrupt = !interrupt)) {
            errno = EINTR;
            return -1;
        }
        // At most two bytes a call, so world arrives as 2, 2 and 1. readSome has to go on until
        // the buffer is full or a read returns 0.
        return realRead(fd, buffer, count < 2 ? count : 2);
    };
    EXPECT_EQ(writeAll(*file, bytesOf("hello world")), ErrorCode::none);
    EXPECT_EQ(dir.readFile("t.dat"), "hello world");

    ASSERT_EQ(*seekTo(*file, 6), 6u);
    std::vector<std::uint8_t> buffer(10, 0);
    Result<std::size_t> got = readSome(*file, buffer);  // short only because the file ends
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, 5u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "world");
    // At the end of the file 0 bytes is a success, not an error.
    EXPECT_EQ(*readSome(*file, buffer), 0u);
    EXPECT_EQ(*sizeOf(*file), 11u);
}

// The positioned transfers finish short and interrupted calls from the byte where they
// stopped (a gathered write split inside a piece too), and never move the descriptor's
// position.
TEST(FileHandleTest, PositionedTransfersFinishShortAndInterruptedCallsAndLeaveThePosition) {
    SyscallGuard guard;
    TempDir dir;
    Result<FileHandle> file = createFile(dir.file("p.dat"));
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(writeAll(*file, bytesOf("..........")), ErrorCode::none);
    // Position 3 is none of the offsets used below, so a transfer that moved the descriptor would
    // show in the check of currentPosition.
    ASSERT_EQ(*seekTo(*file, 3), 3u);

    // A copy of the whole table, so that the fakes can reach the real calls after their entries
    // are replaced.
    const Syscalls real = syscalls();
    bool interrupt = true;
    std::vector<off_t> offsets;
    // Every other call is interrupted; the others move at most three bytes.
    syscalls().pwrite = [&](int fd, const void* bytes, size_t count, off_t at) -> ssize_t {
        // The comma sets errno first and then returns -1. Interrupted calls leave before the
        // push_back, so offsets lists only the calls that moved bytes.
        if ((interrupt = !interrupt)) return errno = EINTR, -1;
        offsets.push_back(at);
        return real.pwrite(fd, bytes, count < 3 ? count : 3, at);
    };
    syscalls().pwritev = [&](int fd, const struct iovec* pieces, int n, off_t at) -> ssize_t {
        if ((interrupt = !interrupt)) return errno = EINTR, -1;
        offsets.push_back(at);
        // Takes at most three bytes of the first piece, which forces a stop inside a piece. Only
        // when one byte of that piece is left, with another piece behind it, does the call below
        // pass two pieces on, which tests progress across a boundary.
        const iovec first{pieces[0].iov_base, pieces[0].iov_len < 3 ? pieces[0].iov_len : 3};
        return n > 1 && pieces[0].iov_len == 1 ? real.pwritev(fd, pieces, 2, at)
                                               : real.pwritev(fd, &first, 1, at);
    };
    syscalls().pread = [&](int fd, void* buffer, size_t count, off_t at) -> ssize_t {
        if ((interrupt = !interrupt)) return errno = EINTR, -1;
        return real.pread(fd, buffer, count < 2 ? count : 2, at);
    };
    EXPECT_EQ(writeAllAt(*file, 12, bytesOf("hello")), ErrorCode::none);
    // Three bytes go to 12, and the remaining two follow at 15.
    EXPECT_EQ(offsets, (std::vector<off_t>{12, 15}));
    offsets.clear();
    const std::span<const std::uint8_t> pieces[] = {bytesOf("ABCD"), bytesOf(""), bytesOf("E"),
                                                    bytesOf("FG")};
    EXPECT_EQ(writeAllAt(*file, 1, pieces), ErrorCode::none);
    // ABC goes to 1, then D and E together to 4, then FG to 6. The empty piece must be left out of
    // the list: passed on behind D it would take E's place, and the next offset would be 5.
    EXPECT_EQ(offsets, (std::vector<off_t>{1, 4, 6}));  // 3 bytes; "D" and "E"; "FG" alone
    // The length is given because the text holds NULs. Bytes 10 and 11 were never written: the
    // file ended at 10 when hello went to 12, and the gap reads as zeros. In all 10 + 2 + 5 = 17
    // bytes.
    EXPECT_EQ(dir.readFile("p.dat"), std::string(".ABCDEFG..\0\0hello", 17));

    std::vector<std::uint8_t> buffer(10, 0);
    Result<std::size_t> got = readSomeAt(*file, 12, buffer);  // short: the file ends
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + *got), "hello");
    // An offset beyond the end reads 0 bytes and is no error.
    EXPECT_EQ(*readSomeAt(*file, 40, buffer), 0u);
    EXPECT_EQ(*currentPosition(*file), 3u);  // the descriptor's position did not move

    // A write that returns 0 sets no errno and makes no progress. Trying again would never end, so
    // it counts as a full disk.
    syscalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t { return 0; };
    EXPECT_EQ(writeAllAt(*file, 0, bytesOf("x")), ErrorCode::diskFull);  // nothing moves
    syscalls().pwritev = [](int, const struct iovec*, int, off_t) -> ssize_t {
        return errno = ENOSPC, -1;
    };
    EXPECT_EQ(writeAllAt(*file, 0, pieces), ErrorCode::diskFull);
    // 2^63 is one more than a signed 64-bit off_t can hold. The fake pwrite above is still in
    // place and would lead to diskFull, so this result shows that the offset is checked before the
    // system call.
    EXPECT_EQ(writeAllAt(*file, std::uint64_t{1} << 63, bytesOf("x")), ErrorCode::invalidParameter);
}

// What opening the name gives in a forked child, which a watchdog ends when the open or the
// first read blocks (generalFailure then); "read" when the open succeeded and a read of the
// descriptor came back (an ordinary file keeps the open's O_NONBLOCK, which changes nothing
// for it).
enum class OpenOutcome { refused, read, blocked, other };

// The child reports through its exit status: 0 for a finished read, 1 for accessDenied, 3 for any
// other failure. It leaves by _exit on every path, so the test's destructors and the rest of the
// test program do not run a second time in it.
OpenOutcome openInChild(const std::string& path, bool create, Access access) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);  // only a hang reaches it
        Result<FileHandle> file = create ? createFile(path) : openFile(path, access);
        if (!file) ::_exit(file.error() == ErrorCode::accessDenied ? 1 : 3);
        std::uint8_t byte[1];
        ::_exit(readSome(*file, byte) ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The default action of SIGALRM ends the child, so this signal means that the open or the read
    // never came back. Any other signal falls through to other.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return OpenOutcome::blocked;
    if (!WIFEXITED(status)) return OpenOutcome::other;
    switch (WEXITSTATUS(status)) {
        case 0:
            return OpenOutcome::read;
        case 1:
            return OpenOutcome::refused;
        default:
            return OpenOutcome::other;
    }
}

TEST(FileHandleTest, OnlyOrdinaryFilesOpenAndNothingElseMakesTheOpenWait) {
    TempDir dir;
    dir.writeFile("text.txt", "hello");
    // No process has the other end open, so a plain blocking open for reading would wait here for
    // a writer.
    ASSERT_EQ(::mkfifo(dir.file("fifo.txt").c_str(), 0644), 0);
    // A device behind a link would open and read without trouble, so the refusal has to look at
    // what was opened and not at the name.
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.txt").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("text.txt").c_str(), dir.file("link.txt").c_str()), 0);
    dir.makeDir("folder");

    struct Case {
        const char* name;
        OpenOutcome expected;
    };
    const Case cases[] = {
        {"text.txt", OpenOutcome::read},    {"link.txt", OpenOutcome::read},
        {"fifo.txt", OpenOutcome::refused}, {"zero.txt", OpenOutcome::refused},
        {"folder", OpenOutcome::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openInChild(dir.file(c.name), false, Access::readOnly), c.expected);
        EXPECT_EQ(openInChild(dir.file(c.name), false, Access::readWrite), c.expected);
        // Creation is tried only on the names that must be refused. The other two lead to one
        // ordinary file, whose content is compared after the loop.
        if (std::string_view(c.name) != "text.txt" && std::string_view(c.name) != "link.txt") {
            EXPECT_EQ(openInChild(dir.file(c.name), true, Access::readWrite), c.expected);
        }
    }
    EXPECT_EQ(dir.readFile("text.txt"), "hello");
}

// A lock attempt from a forked child, which has its own open file description.
ErrorCode lockFromChild(const std::string& path, std::uint64_t offset) {
    // A descriptor inherited over fork shares the parent's open file description and so would not
    // conflict with its lock. The child therefore opens the path itself. A lock it gets ends with
    // the child, so a successful attempt leaves the byte free for the next check.
    const pid_t child = ::fork();
    if (child == 0) {
        Result<FileHandle> file = openFile(path, Access::readWrite);
        const ErrorCode e = file ? lockRegion(*file, offset, 1) : ErrorCode::generalFailure;
        ::_exit(static_cast<int>(toNumber(e) & 0xFF));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit status carries 8 bits, enough for the codes compared here. A child that could not
    // open the file or did not exit normally gives generalFailure, which none of the callers
    // expects.
    return WIFEXITED(status) ? static_cast<ErrorCode>(WEXITSTATUS(status))
                             : ErrorCode::generalFailure;
}

TEST(FileHandleTest, RegionLocksConflictBetweenHandlesAndProcesses) {
    TempDir dir;
    const std::string path = dir.writeFile("base.jhr", std::string(1024, '\0'));
    // Two separate opens give two open file descriptions, the owners that these locks are told
    // apart by.
    Result<FileHandle> first = openFile(path, Access::readWrite);
    Result<FileHandle> second = openFile(path, Access::readWrite);
    ASSERT_TRUE(first.ok() && second.ok());

    ASSERT_EQ(lockRegion(*first, 0, 1), ErrorCode::none);
    // Two handles of one process exclude each other (classic POSIX locks would not).
    EXPECT_EQ(lockRegion(*second, 0, 1), ErrorCode::lockViolation);
    // Locks cover only the bytes named. The second handle keeps byte 1 to the end of the test,
    // which does not disturb the checks on byte 0.
    EXPECT_EQ(lockRegion(*second, 1, 1), ErrorCode::none);  // the neighbouring byte is free
    EXPECT_EQ(lockFromChild(path, 0), ErrorCode::lockViolation);

    // Closing another descriptor of the file keeps the lock (a classic lock would be gone).
    {
        Result<FileHandle> third = openFile(path, Access::readOnly);
        ASSERT_TRUE(third.ok());
        EXPECT_EQ(third->close(), ErrorCode::none);
    }
    EXPECT_EQ(lockFromChild(path, 0), ErrorCode::lockViolation);

    // A reader's handle can lock too, and still excludes the writers.
    EXPECT_EQ(unlockRegion(*first, 0, 1), ErrorCode::none);
    // fcntl grants a write lock only on a descriptor open for writing, which makes the read-only
    // handle a case of its own.
    Result<FileHandle> reader = openFile(path, Access::readOnly);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(lockRegion(*reader, 0, 1), ErrorCode::none);
    EXPECT_EQ(lockFromChild(path, 0), ErrorCode::lockViolation);
    EXPECT_EQ(unlockRegion(*reader, 0, 1), ErrorCode::none);
    // The byte is free after the unlock, so the child gets it. Its exit gives it back, and the
    // second handle, refused at the start, can take it below.
    EXPECT_EQ(lockFromChild(path, 0), ErrorCode::none);
    EXPECT_EQ(lockRegion(*second, 0, 1), ErrorCode::none);
}

TEST(FileHandleTest, RefusedAndUnsupportedLocksMapToDosNumbers) {
    SyscallGuard guard;
    TempDir dir;
    Result<FileHandle> file = createFile(dir.file("msginfo.bbs"));
    ASSERT_TRUE(file.ok());

    struct Case {
        int err;
        ErrorCode expected;
    };
    // A lock held by someone else may show up as EAGAIN or EACCES, so both must give
    // lockViolation. ENOLCK and EINVAL stand for locking that is not available, and any other
    // error such as EIO becomes generalFailure.
    const Case cases[] = {
        {EAGAIN, ErrorCode::lockViolation},   {EACCES, ErrorCode::lockViolation},
        {ENOLCK, ErrorCode::invalidFunction}, {EINVAL, ErrorCode::invalidFunction},
        {EIO, ErrorCode::generalFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        // The fake never reaches the kernel, so each errno can be tried on an ordinary file. It
        // refers to the current case, so every round installs its own before it locks.
        syscalls().fcntlLock = [&](int, int, struct flock*) {
            errno = c.err;
            return -1;
        };
        EXPECT_EQ(lockRegion(*file, 406, 1), c.expected);
    }
}

}  // namespace
}  // namespace quillon::platform
