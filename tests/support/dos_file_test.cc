// DosFile: records, the retry loops against a simulated busy file, region locks, the
// name-based operations and the whole-file operations.
#include "support/dos_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/syscalls.h"
#include "support/files_by_name.h"
#include "support/range_lock.h"
#include "support/region_locks.h"
#include "support/retried_file_io.h"
#include "support/retry_policy.h"
#include "support/temp_name.h"
#include "support/whole_file_io.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/syscall_guard.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

// The tests run DosFile and the free functions around it on files in a temporary directory, with
// selected entries of the system call table replaced to simulate busy files, full disks and
// refused locks. Replacements count or record calls and often pass them on to the saved real
// entry, so a test can compare both the attempts made and the bytes on disk. The table is shared
// by the process, so each replacement lives in the scope of a SyscallGuard or a LockScene.
// Positions and counts are in records of the size given at open.
std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

using testing::SyscallGuard;

// Makes the next `refusals` opens of names ending in `suffix` fail with EACCES, as a file
// another program holds in a denying mode would; counts every attempt.
struct BusyOpen {
    // Parameters and members share their names and the suffix parameter is moved from, so the
    // replacement reads the members through this. It keeps a pointer to this object and nothing
    // here restores the table, so a test declares a SyscallGuard alongside it.
    BusyOpen(std::string suffix, int refusals) : suffix(std::move(suffix)), refusals(refusals) {
        auto realOpen = platform::syscalls().open;
        platform::syscalls().open = [this, realOpen](const char* path, int flags, mode_t mode) {
            const std::string_view p(path);
            // The length check comes first: for a shorter path the subtraction would wrap around
            // and substr would throw.
            if (p.size() >= this->suffix.size() &&
                p.substr(p.size() - this->suffix.size()) == this->suffix) {
                ++attempts;
                if (this->refusals > 0) {
                    --this->refusals;
                    errno = EACCES;
                    return -1;
                }
            }
            return realOpen(path, flags, mode);
        };
    }
    std::string suffix;
    int refusals;
    int attempts = 0;
};

TEST(DosFileTest, CountsInRecords) {
    TempDir dir;
    DosFile file;
    ASSERT_TRUE(assignFile(file, dir.writeFile("idx", "aaaabbbbccccdd")));
    ASSERT_TRUE(openExisting(file, OpenMode::readWriteDenyNone, 4));
    EXPECT_EQ(file.fileSize(), 3);  // whole records only
    ASSERT_EQ(file.fileSeek(2), ErrorCode::none);
    EXPECT_EQ(file.filePosition(), 2);
    std::vector<std::uint8_t> two(8);
    EXPECT_EQ(file.fileRead(two), ErrorCode::shortRead);  // one record and two bytes left
    ASSERT_EQ(file.fileSeek(1), ErrorCode::none);
    EXPECT_FALSE(file.fileAtEnd());
    std::uint32_t records = 99;
    ASSERT_EQ(file.fileRead(two, &records), ErrorCode::none);
    EXPECT_EQ(records, 2u);
    EXPECT_EQ(std::string(two.begin(), two.end()), "bbbbcccc");
    ASSERT_EQ(file.fileSeek(1), ErrorCode::none);
    ASSERT_EQ(file.fileWrite(bytesOf("XXXX")), ErrorCode::none);
    // Truncation cuts at the current position. The write at record 1 ended at record 2, byte 8, so
    // the old cccc and dd go.
    ASSERT_EQ(file.fileTruncate(), ErrorCode::none);
    EXPECT_EQ(file.fileSize(), 2);
    EXPECT_TRUE(file.fileAtEnd());
    EXPECT_EQ(file.fileClose(), ErrorCode::none);
    EXPECT_EQ(dir.readFile("idx"), "aaaaXXXX");
    EXPECT_EQ(file.fileSize(), 0);  // closed
}

TEST(DosFileTest, PositionedTransfersCountInRecords) {
    TempDir dir;
    DosFile file;
    ASSERT_TRUE(assignFile(file, dir.writeFile("idx", "aaaabbbbcccc")));
    ASSERT_TRUE(openExisting(file, OpenMode::readWriteDenyNone, 4));
    std::vector<std::uint8_t> two(8);
    std::uint32_t records = 99;
    // Two records are asked for at record 2 of 3. readBlockAt reports the one it got through the
    // count, while readExactlyAt turns the same shortfall into shortRead.
    EXPECT_EQ(readBlockAt(file, 2, two, records), ErrorCode::none);  // end of file: no error
    EXPECT_EQ(records, 1u);
    EXPECT_EQ(readExactlyAt(file, 2, two), ErrorCode::shortRead);
    EXPECT_EQ(readExactlyAt(file, 1, two), ErrorCode::none);
    EXPECT_EQ(std::string(two.begin(), two.end()), "bbbbcccc");
    EXPECT_EQ(writeBlockAt(file, 3, bytesOf("dddd")), ErrorCode::none);
    EXPECT_EQ(file.fileClose(), ErrorCode::none);
    EXPECT_EQ(dir.readFile("idx"), "aaaabbbbccccdddd");
}

TEST(DosFileTest, RenameNeverReplacesAndRebinds) {
    TempDir dir;
    DosFile file;
    file.fileBind(dir.writeFile("work.tmp", "message"));
    dir.writeFile("1.msg", "older");
    // A rename onto a taken name is refused and leaves both files and the binding as they were,
    // which is why the second rename can start from the same object.
    EXPECT_EQ(file.fileRename(dir.file("1.msg")), ErrorCode::accessDenied);
    EXPECT_EQ(dir.readFile("1.msg"), "older");
    ASSERT_EQ(file.fileRename(dir.file("2.msg")), ErrorCode::none);
    EXPECT_EQ(file.name(), dir.file("2.msg"));
    EXPECT_EQ(dir.readFile("2.msg"), "message");
    // The object now stands for 2.msg, so the erase removes that file and the second erase finds
    // nothing.
    EXPECT_EQ(file.fileErase(), ErrorCode::none);
    EXPECT_EQ(file.fileErase(), ErrorCode::fileNotFound);
}

TEST(DosFileTest, CreateNewRefusesATakenNameAndNeverFollowsALink) {
    TempDir dir;
    const std::string outside = dir.makeDir("outside") + "/target";
    // The link target does not exist. A creating open that followed the link would make it, and
    // the empty listing of outside proves that this did not happen.
    ASSERT_EQ(::symlink(outside.c_str(), dir.file("dangling").c_str()), 0);
    dir.writeFile("taken", "kept");
    DosFile file;
    for (const char* name : {"dangling", "taken"}) {
        SCOPED_TRACE(name);
        file.fileBind(dir.file(name));
        EXPECT_EQ(file.fileCreateNew(1), ErrorCode::fileExists);
        EXPECT_FALSE(file.isOpen());
    }
    EXPECT_EQ(dir.list("outside"), std::vector<std::string>{});
    EXPECT_EQ(dir.readFile("taken"), "kept");
    file.fileBind(dir.file("new"));
    ASSERT_EQ(file.fileCreateNew(2), ErrorCode::none);
    EXPECT_EQ(file.recordSize(), 2);
    EXPECT_EQ(file.fileWrite(bytesOf("abcd")), ErrorCode::none);
    EXPECT_EQ(file.fileSize(), 2);
}

TEST(DosFileTest, OpenIsRetriedWhileAccessIsDenied) {
    struct Case {
        int refusals;
        bool opens;
        int attempts;
    };
    // The limit is 150 attempts in total, first try included: 149 refusals still open on the last
    // attempt, 150 refusals use them all up. With 3 refusals the fourth attempt succeeds.
    const Case cases[] = {
        {0, true, 1}, {3, true, 4}, {149, true, 150}, {150, false, 150}, {1000, false, 150}};
    TempDir dir;
    const std::string path = dir.writeFile("busy.dat", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        // One guard per case, so that the next BusyOpen saves the real open and not the
        // replacement of the case before.
        SyscallGuard guard;
        BusyOpen busy("busy.dat", c.refusals);
        DosFile file;
        assignFile(file, path);
        EXPECT_EQ(openExisting(file, OpenMode::readOnlyDenyNone, 1), c.opens);
        EXPECT_EQ(busy.attempts, c.attempts);
        EXPECT_EQ(file.lastError(), c.opens ? ErrorCode::none : ErrorCode::accessDenied);
    }
}

TEST(DosFileTest, OnlyAccessDeniedIsRetried) {
    TempDir dir;
    SyscallGuard guard;
    int attempts = 0;
    platform::syscalls().open = [&](const char*, int, mode_t) {
        ++attempts;
        // EMFILE says that the process has no descriptor left, not that the file is busy, so the
        // error comes back after one attempt.
        errno = EMFILE;
        return -1;
    };
    DosFile file;
    assignFile(file, dir.writeFile("f", "x"));
    EXPECT_FALSE(openExisting(file, OpenMode::readOnlyDenyNone, 1));
    EXPECT_EQ(file.lastError(), ErrorCode::tooManyOpenFiles);
    EXPECT_EQ(attempts, 1);
    // The real open must be back before the missing file is tried, or the replacement would answer
    // EMFILE instead of a not-found error.
    platform::restoreSyscalls();

    assignFile(file, dir.file("missing"));
    EXPECT_FALSE(openExisting(file, OpenMode::readOnlyDenyNone, 1));
    EXPECT_EQ(file.lastError(), ErrorCode::fileNotFound);
}

// The file remembers its position: transfers that follow each other, and a position
// question, make no seek. A write that moved some bytes and then failed leaves the position
// unknown, so the next write seeks for real, whether it goes where the failed one started or
// where it would have ended (trusting either position would put it two bytes off).
// The last error is the file's own: a file failing on one thread never hands its error to a
// file succeeding on another (it was one word of the process, and a data race).
TEST(DosFileTest, EachFileKeepsItsOwnLastErrorAcrossThreads) {
    TempDir dir;
    const std::string present = dir.writeFile("present", "0123456789");
    const std::string missing = dir.file("missing");
    constexpr int rounds = 2000;
    // Each counter is written by one thread and read after both joins, so plain integers do
    // without synchronization.
    int failingWrong = 0;
    int succeedingWrong = 0;
    std::thread failing([&] {
        DosFile file;
        for (int round = 0; round < rounds; ++round) {
            assignFile(file, missing);
            if (openExisting(file, OpenMode::readOnlyDenyNone, 1) ||
                file.lastError() != ErrorCode::fileNotFound) {
                ++failingWrong;
            }
        }
    });
    std::thread succeeding([&] {
        DosFile file;
        // A failed ASSERT in here returns from the lambda only, so the other thread and the joins
        // still run.
        ASSERT_TRUE(openShared(file, present));
        std::vector<std::uint8_t> got(4);
        for (int round = 0; round < rounds; ++round) {
            std::uint32_t count = 0;
            if (!seekFile(file, 0) || !readBlock(file, got, count) ||
                file.lastError() != ErrorCode::none) {
                ++succeedingWrong;
            }
        }
        closeQuietly(file);
    });
    failing.join();
    succeeding.join();
    EXPECT_EQ(failingWrong, 0);
    EXPECT_EQ(succeedingWrong, 0);
}

// Offsets travel with the positioned calls, and the object keeps the position itself. A completed
// transfer moves it to the record after the last one transferred, a failed one leaves it where the
// transfer began, and neither needs lseek.
TEST(DosFileTest, PositionsCostNoCallAndAFailedTransferLeavesThePositionWhereItBegan) {
    TempDir dir;
    DosFile file;
    ASSERT_TRUE(assignFile(file, dir.writeFile("idx", "")));
    ASSERT_TRUE(openExisting(file, OpenMode::readWriteDenyNone, 4));
    SyscallGuard guard;
    const auto realSeek = platform::syscalls().lseek;
    const auto realPwrite = platform::syscalls().pwrite;
    int seeks = 0;
    std::vector<off_t> offsets;
    platform::syscalls().lseek = [&](int fd, off_t offset, int whence) {
        ++seeks;
        return realSeek(fd, offset, whence);
    };
    platform::syscalls().pwrite = [&](int fd, const void* bytes, size_t n, off_t at) {
        offsets.push_back(at);
        return realPwrite(fd, bytes, n, at);
    };
    EXPECT_EQ(writeBlockAt(file, 0, bytesOf("abcd")), ErrorCode::none);
    EXPECT_EQ(writeBlockAt(file, 1, bytesOf("efgh")), ErrorCode::none);
    EXPECT_EQ(file.filePosition(), 2);
    std::vector<std::uint8_t> got(4);
    EXPECT_EQ(readExactlyAt(file, 0, got), ErrorCode::none);
    EXPECT_EQ(std::string(got.begin(), got.end()), "abcd");
    EXPECT_EQ(file.filePosition(), 1);
    ASSERT_TRUE(seekFile(file, 4));
    EXPECT_EQ(file.filePosition(), 4);
    EXPECT_EQ(seeks, 0);
    EXPECT_EQ(offsets, (std::vector<off_t>{0, 4}));

    // Two of the four bytes go out, then the disk is full: the position stays where the
    // write began, and the next transfer goes there.
    const auto failHalfWay = [&](int fd, const void* bytes, size_t n, off_t at) -> ssize_t {
        // Returning 2 for a request of 4 makes the caller ask again for the remaining 2, and that
        // request gets ENOSPC. One failed write thus makes two calls.
        if (n == 4) return realPwrite(fd, bytes, 2, at);
        errno = ENOSPC;
        return -1;
    };
    ASSERT_TRUE(seekFile(file, 2));
    platform::syscalls().pwrite = failHalfWay;
    EXPECT_EQ(writeBlock(file, bytesOf("ijkl")) ? ErrorCode::none : file.lastError(),
              ErrorCode::diskFull);
    EXPECT_EQ(file.filePosition(), 2);
    platform::syscalls().pwrite = realPwrite;
    // Goes to record 2, byte 8, again, so IJKL covers the ij left by the failed attempt.
    EXPECT_TRUE(writeBlock(file, bytesOf("IJKL")));
    platform::syscalls().pwrite = failHalfWay;
    EXPECT_EQ(writeBlockAt(file, 3, bytesOf("mnop")), ErrorCode::diskFull);
    platform::syscalls().pwrite = realPwrite;
    // Record 4 is where the failed write would have ended, record 3 where it began. Their offsets,
    // 16 and 12, come from the record numbers given here, so the two bytes already moved cannot
    // shift either write.
    EXPECT_EQ(writeBlockAt(file, 4, bytesOf("qrst")), ErrorCode::none);
    EXPECT_EQ(writeBlockAt(file, 3, bytesOf("MNOP")), ErrorCode::none);
    EXPECT_EQ(seeks, 0);
    EXPECT_EQ(file.fileClose(), ErrorCode::none);
    EXPECT_EQ(dir.readFile("idx"), "abcdefghIJKLMNOPqrst");
}

// The descriptor's own position is never used: another user of it (a stream read through
// the same descriptor) moves nothing the DosFile reads or writes.
TEST(DosFileTest, TheDescriptorsOwnPositionDoesNotMoveTheTransfers) {
    TempDir dir;
    DosFile file;
    ASSERT_TRUE(openShared(file, dir.writeFile("f", "0123456789")));
    ASSERT_TRUE(seekFile(file, 3));
    ASSERT_EQ(::lseek(file.platformHandle().fd(), 7, SEEK_SET), 7);
    std::vector<std::uint8_t> got(2);
    std::uint32_t count = 0;
    ASSERT_TRUE(readBlock(file, got, count));
    EXPECT_EQ(std::string(got.begin(), got.end()), "34");
    ASSERT_TRUE(writeBlock(file, bytesOf("ab")));
    // Both positions read 7 for different reasons: the descriptor was put there by hand, while the
    // object got there by 3 + 2 read + 2 written.
    EXPECT_EQ(::lseek(file.platformHandle().fd(), 0, SEEK_CUR), 7);
    EXPECT_EQ(file.filePosition(), 7);
    closeQuietly(file);
    EXPECT_EQ(dir.readFile("f"), "01234ab789");
}

// Gathered writes: the pieces in order from the record on, one call, cut to whole records.
TEST(DosFileTest, AGatheredWriteIsOneCallOfWholeRecords) {
    TempDir dir;
    DosFile file;
    ASSERT_TRUE(assignFile(file, dir.writeFile("g", "")));
    ASSERT_TRUE(openExisting(file, OpenMode::readWriteDenyNone, 2));
    SyscallGuard guard;
    int calls = 0;
    const auto realPwritev = platform::syscalls().pwritev;
    platform::syscalls().pwritev = [&](int fd, const struct iovec* pieces, int n, off_t at) {
        ++calls;
        return realPwritev(fd, pieces, n, at);
    };
    const std::vector<std::uint8_t> a = bytesOf("abc"), b = bytesOf(""), c = bytesOf("defg");
    const std::span<const std::uint8_t> pieces[] = {a, b, c};
    // Record 1 of size 2 is byte 2 of an empty file, so two zero bytes precede the data. The
    // pieces give 3 + 0 + 4 = 7 bytes, which the cut to whole records reduces to 6: the g is
    // dropped.
    EXPECT_EQ(writeBlockAt(file, 1, pieces), ErrorCode::none);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(file.filePosition(), 4);  // 2 bytes of nothing, then 6 of the 7 bytes
    closeQuietly(file);
    EXPECT_EQ(dir.readFile("g"), std::string("\0\0abcdef", 8));
}

TEST(DosFileTest, ReadAndWriteAreRetriedFromWhereTheyStarted) {
    TempDir dir;
    DosFile file;
    ASSERT_TRUE(openShared(file, dir.writeFile("f", "0123456789")));
    ASSERT_TRUE(seekFile(file, 2));
    SyscallGuard guard;
    const auto realRead = platform::syscalls().pread;
    const auto realWrite = platform::syscalls().pwrite;
    int reads = 0;
    std::vector<off_t> readOffsets;
    // The first attempt moves two bytes and is then refused; later ones go through.
    platform::syscalls().pread = [&](int fd, void* buffer, size_t count, off_t at) -> ssize_t {
        ++reads;
        readOffsets.push_back(at);
        if (reads == 1) return realRead(fd, buffer, 2, at);
        // Calls 2 to 4 are refused. The first refusal hits the continuation at offset 4, and each
        // new attempt starts over at 2, so the two bytes already read are read again: offsets 2,
        // 4, 2, 2, 2.
        if (reads <= 4) {
            errno = EACCES;
            return -1;
        }
        return realRead(fd, buffer, count, at);
    };
    std::vector<std::uint8_t> got(5);
    std::uint32_t count = 0;
    ASSERT_TRUE(readBlock(file, got, count));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::string(got.begin(), got.end()), "23456");
    EXPECT_EQ(file.lastError(), ErrorCode::none);
    EXPECT_EQ(readOffsets, (std::vector<off_t>{2, 4, 2, 2, 2}));

    int writes = 0;
    platform::syscalls().pwrite = [&](int fd, const void* bytes, size_t n, off_t at) -> ssize_t {
        ++writes;
        // The first call writes only the a, at offset 8, and the continuation is refused. The
        // retry sends all four bytes from 8 again, so the a is written over itself and not
        // doubled.
        if (writes == 1) return realWrite(fd, bytes, 1, at);
        if (writes == 2) {
            errno = EACCES;
            return -1;
        }
        return realWrite(fd, bytes, n, at);
    };
    ASSERT_TRUE(seekFile(file, 8));
    ASSERT_TRUE(writeBlock(file, bytesOf("abcd")));
    closeQuietly(file);
    EXPECT_EQ(dir.readFile("f"), "01234567abcd");
}

TEST(DosFileTest, WritesGiveUpAfterTheRetriesOrAtOnceOnAFullDisk) {
    struct Case {
        int err;
        ErrorCode expected;
        int attempts;
    };
    // Of these errors only the denied access uses up all attempts; a full disk or an I/O error
    // ends the write on the first.
    const Case cases[] = {{EACCES, ErrorCode::accessDenied, retryCount},
                          {ENOSPC, ErrorCode::diskFull, 1},
                          {EIO, ErrorCode::writeFault, 1}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        DosFile file;
        ASSERT_TRUE(openShared(file, dir.writeFile("f", "")));
        // Declared after file, so the guard is destroyed first and the file closes with the real
        // calls back in place.
        SyscallGuard guard;
        int attempts = 0;
        platform::syscalls().pwrite = [&](int, const void*, size_t, off_t) -> ssize_t {
            ++attempts;
            errno = c.err;
            return -1;
        };
        EXPECT_FALSE(writeBlock(file, bytesOf("data")));
        EXPECT_EQ(file.lastError(), c.expected);
        EXPECT_EQ(attempts, c.attempts);
    }
}

// Refuses (or cannot do) every lock request while it lives and makes the pause instant,
// recording how long each pause would have been.
struct LockScene {
    explicit LockScene(int err, int refusals = 1 << 30) {
        auto realLock = platform::syscalls().fcntlLock;
        // err, refusals and the saved call are copied because the constructor ends before the
        // replacement is used; attempts is reached through this and so stays visible to the test.
        platform::syscalls().fcntlLock = [=, this](int fd, int cmd, struct flock* range) {
            if (range->l_type != F_UNLCK) ++attempts;
            // attempts is already counted up here, so refusals = 3 refuses requests 1 to 3 and
            // lets the fourth reach the real call.
            if (range->l_type != F_UNLCK && attempts <= refusals) {
                errno = err;
                return -1;
            }
            // With EAGAIN the range is merely busy and an unlock goes through. With another error
            // locking does not work at all, so the unlock fails the same way.
            if (range->l_type == F_UNLCK && err != EAGAIN) {
                errno = err;
                return -1;
            }
            return realLock(fd, cmd, range);
        };
        platform::syscalls().sleep = [this](long ms) { pauses.push_back(ms); };
    }
    ~LockScene() { platform::restoreSyscalls(); }
    int attempts = 0;
    std::vector<long> pauses;
};

TEST(DosFileTest, LockIsRetriedWithAPauseAfterEveryRefusal) {
    TempDir dir;
    DosFile file;
    ASSERT_TRUE(openShared(file, dir.writeFile("base.jhr", std::string(10, 0))));
    {
        // Each scene has its own block: its destructor restores the table, so the next scene saves
        // the real lock call and not a refusing one.
        LockScene scene(EAGAIN);
        EXPECT_EQ(lockRange(file, 0, 1), ErrorCode::lockViolation);
        EXPECT_EQ(scene.attempts, retryCount);
        // As many pauses as attempts: the last refusal is followed by a pause too, although no
        // attempt comes after it.
        EXPECT_EQ(scene.pauses, std::vector<long>(retryCount, lockRetryDelay.count()));
    }
    {
        LockScene scene(EAGAIN, 3);  // busy three times, then free
        EXPECT_EQ(lockRange(file, 0, 1), ErrorCode::none);
        EXPECT_EQ(scene.attempts, 4);
        EXPECT_EQ(scene.pauses.size(), 3u);
        EXPECT_EQ(unlockRange(file, 0, 1), ErrorCode::none);
    }
}

TEST(DosFileTest, LockWaitSetsTheAttemptsAndTellsOfALongWaitOnce) {
    struct Case {
        const char* what;
        std::chrono::milliseconds limit;
        int refusals;
        ErrorCode result;
        int attempts;
        std::size_t pauses;
        int notices;
    };
    // The attempts follow from the limit at 100 ms a pause: 2 s give 20, 1 s gives 10. A limit of
    // 0 still makes one attempt, without a pause. The notice comes when the attempt after ten
    // pauses is refused as well, so 11 refusals bring it, and a limit of 1 s ends before it.
    const Case cases[] = {
        {"held through two seconds", std::chrono::seconds(2), 1 << 30, ErrorCode::lockViolation, 20,
         20, 1},
        // Free at the attempt after a second of pauses: no notice; one refusal later: one.
        {"free after a second", LockWait::defaultLimit, 10, ErrorCode::none, 11, 10, 0},
        {"free just after the notice", LockWait::defaultLimit, 11, ErrorCode::none, 12, 11, 1},
        {"a wait of one second never tells", std::chrono::seconds(1), 1 << 30,
         ErrorCode::lockViolation, 10, 10, 0},
        {"no wait: one attempt", std::chrono::seconds(0), 1 << 30, ErrorCode::lockViolation, 1, 0,
         0},
    };
    TempDir dir;
    const std::string path = dir.writeFile("base.jhr", std::string(10, 0));
    DosFile file;
    ASSERT_TRUE(openShared(file, path));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> told;
        // The name is copied into told, so the list does not depend on how long the view passed to
        // the callback lives.
        const LockWait wait{.limit = c.limit,
                            .onLongWait = [&](std::string_view name) { told.emplace_back(name); }};
        LockScene scene(EAGAIN, c.refusals);
        EXPECT_EQ(lockRange(file, 0, 1, wait), c.result);
        EXPECT_EQ(scene.attempts, c.attempts);
        EXPECT_EQ(scene.pauses.size(), c.pauses);
        EXPECT_EQ(told, std::vector<std::string>(static_cast<std::size_t>(c.notices), path));
        if (c.result == ErrorCode::none) {
            EXPECT_EQ(unlockRange(file, 0, 1), ErrorCode::none);
        }
    }
}

TEST(DosFileTest, FileSystemWithoutLockingCountsAsLocked) {
    TempDir dir;
    DosFile file;
    ASSERT_TRUE(openShared(file, dir.writeFile("msginfo.bbs", std::string(500, 0))));
    // Neither error means that somebody else holds the range, so there is nothing to wait for:
    // lock and unlock report success although the calls underneath fail.
    for (int err : {ENOLCK, EINVAL}) {
        SCOPED_TRACE(err);
        LockScene scene(err);
        EXPECT_EQ(tryLockRange(file, 406, 1), ErrorCode::none);
        EXPECT_EQ(lockRange(file, 406, 1), ErrorCode::none);
        EXPECT_TRUE(scene.pauses.empty());
        EXPECT_EQ(unlockRange(file, 406, 1), ErrorCode::none);
    }
}

TEST(DosFileTest, SecondHandleWaitsForTheLockHolder) {
    TempDir dir;
    const std::string path = dir.writeFile("base.sqd", std::string(10, 0));
    DosFile holder;
    DosFile waiter;
    ASSERT_TRUE(openShared(holder, path));
    // Both handles belong to this process. Classic POSIX record locks never conflict within one
    // process, so the refusals below need locks that are kept apart by open file.
    ASSERT_TRUE(openShared(waiter, path));
    SyscallGuard guard;
    std::vector<long> pauses;
    platform::syscalls().sleep = [&](long ms) { pauses.push_back(ms); };

    Result<RangeLock> held = RangeLock::acquire(holder, 0, 1);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(tryLockRange(waiter, 0, 1), ErrorCode::lockViolation);
    EXPECT_EQ(tryLockRange(waiter, 1, 1), ErrorCode::none);  // a neighbouring byte is free
    EXPECT_EQ(unlockRange(waiter, 1, 1), ErrorCode::none);
    Result<RangeLock> refused = RangeLock::acquire(waiter, 0, 1);
    EXPECT_EQ(refused.error(), ErrorCode::lockViolation);
    // The count matches the retries of the refused acquire exactly, which also shows that the
    // tryLockRange calls before it did not pause.
    EXPECT_EQ(pauses.size(), static_cast<std::size_t>(retryCount));

    // Moving the lock keeps it held; unlocking the moved-to owner frees the byte.
    RangeLock moved = std::move(held.value());
    EXPECT_TRUE(moved.isHeld());
    // The result keeps a RangeLock that owns nothing, so the byte has one owner and is released
    // once.
    EXPECT_FALSE(held->isHeld());
    EXPECT_EQ(tryLockRange(waiter, 0, 1), ErrorCode::lockViolation);
    EXPECT_EQ(moved.unlock(), ErrorCode::none);
    EXPECT_FALSE(moved.isHeld());
    {
        Result<RangeLock> scoped = RangeLock::acquire(waiter, 0, 1);
        ASSERT_TRUE(scoped.ok());
        EXPECT_EQ(tryLockRange(holder, 0, 1), ErrorCode::lockViolation);
    }
    EXPECT_EQ(tryLockRange(holder, 0, 1), ErrorCode::none);  // the destructor unlocked
}

TEST(DosFileTest, NameBasedOperationsUseDirectorySearches) {
    TempDir dir;
    dir.writeFile("News.Txt", "hello");
    // A directory whose name fits *.TXT: the search for files has to pass over it and still find
    // News.Txt.
    dir.makeDir("sub.txt");
    EXPECT_TRUE(fileExists(dir.file("news.txt")));
    EXPECT_TRUE(fileExists(dir.file("*.TXT")));
    EXPECT_FALSE(fileExists(dir.file("sub.txt")));  // a directory is no file
    EXPECT_FALSE(fileExists(dir.file("*.msg")));
    EXPECT_FALSE(fileExists(""));
    EXPECT_FALSE(fileExists(dir.file("nodir/x")));
    EXPECT_EQ(getFileSize(dir.file("NEWS.TXT")), 5);
    EXPECT_EQ(getFileSize(dir.file("n*.*")), 5);
    EXPECT_EQ(getFileSize(dir.file("missing")), -1);
    EXPECT_TRUE(pathExists(dir.file("news.txt")));
    EXPECT_FALSE(pathExists(dir.file("sub.txt")));
    EXPECT_FALSE(pathExists(dir.file("*.txt")));  // no wildcards here
    EXPECT_FALSE(pathExists(""));
    // The lower-case name erases News.Txt: it is looked up without regard to case, as in the
    // searches above.
    EXPECT_TRUE(eraseFile(dir.file("news.txt")));
    EXPECT_FALSE(eraseFile(dir.file("news.txt")));
}

TEST(DosFileTest, TempNameIsFreeAndInTheDirectory) {
    TempDir dir;
    for (const std::string& directory : {dir.path(), dir.path() + "/"}) {
        const std::string name = makeTempName(directory);
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(name.rfind(dir.path() + "/", 0), 0u) << name;
        EXPECT_EQ(name.find("//"), std::string::npos) << name;
        EXPECT_FALSE(fileExists(name));
    }
    EXPECT_TRUE(dir.list().empty());
    const std::string here = makeTempName("");
    ASSERT_FALSE(here.empty());
    EXPECT_EQ(here.find_first_of("/\\"), std::string::npos) << here;
    // A directory that does not exist gives an empty name, so a caller has to test for that before
    // using it.
    EXPECT_EQ(makeTempName(dir.file("missing")), "");
}

TEST(DosFileTest, ReadFileAtKeepsWhatItCannotRead) {
    TempDir dir;
    const std::string path = dir.writeFile("lastread", "ABCDEFGH");
    std::vector<std::uint8_t> buffer = bytesOf("....");
    EXPECT_EQ(readFileAt(dir.file("missing"), buffer), ErrorCode::readFileMissing);
    // Offset 100 is past the 8 bytes of the file. That is no error and no byte of the buffer
    // changes, so the caller's contents stay.
    EXPECT_EQ(readFileAt(path, std::span(buffer).first(2), 100), ErrorCode::none);
    EXPECT_EQ(buffer, bytesOf("...."));
    EXPECT_EQ(readFileAt(path, buffer, 6), ErrorCode::none);  // two bytes are left
    EXPECT_EQ(buffer, bytesOf("GH.."));
    EXPECT_EQ(readFileAt(path, buffer), ErrorCode::none);
    EXPECT_EQ(buffer, bytesOf("ABCD"));
}

TEST(DosFileTest, WriteFileAtCreatesOrPatches) {
    TempDir dir;
    EXPECT_EQ(writeFileAt(dir.file("new"), {}), ErrorCode::none);  // created, even empty
    EXPECT_TRUE(fileExists(dir.file("new")));
    EXPECT_EQ(dir.readFile("new"), "");
    const std::string path = dir.writeFile("f", "0123456789");
    EXPECT_EQ(writeFileAt(path, bytesOf("ab"), 4), ErrorCode::none);
    EXPECT_EQ(writeFileAt(path, bytesOf("XY")), ErrorCode::none);
    // Offset 12 is two bytes past the end of the ten-byte file, and the gap reads as zeros. The
    // two patches before it leave the length alone, since opening the file does not cut it.
    EXPECT_EQ(writeFileAt(path, bytesOf("!"), 12), ErrorCode::none);
    EXPECT_EQ(dir.readFile("f"), std::string("XY23ab6789\0\0!", 13));
    EXPECT_EQ(writeFileAt(dir.file("nodir/f"), bytesOf("x")), ErrorCode::pathNotFound);

    SyscallGuard guard;
    // Positioned writes are sent to the plain write entry first, so replacing write alone makes
    // them fail.
    testing::routePositionedThroughPlain();
    platform::syscalls().write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(writeFileAt(path, bytesOf("lost")), ErrorCode::diskFull);
}

TEST(DosFileTest, GrowFileAppendsZerosInBlocks) {
    TempDir dir;
    const std::string path = dir.writeFile("f", std::string(100, 'x'));
    SyscallGuard guard;
    testing::routePositionedThroughPlain();
    std::vector<size_t> writes;
    const auto realWrite = platform::syscalls().write;
    platform::syscalls().write = [&](int fd, const void* bytes, size_t n) -> ssize_t {
        writes.push_back(n);
        return realWrite(fd, bytes, n);
    };
    // The argument is the final size, not the increase: from 100 to 16150 takes 16050 bytes,
    // written as 8000 + 8000 + 50.
    ASSERT_EQ(growFile(path, 2 * 8000 + 150), ErrorCode::none);
    EXPECT_EQ(writes, (std::vector<size_t>{8000, 8000, 50}));
    const std::string grown = dir.readFile("f");
    EXPECT_EQ(grown, std::string(100, 'x') + std::string(16050, '\0'));

    writes.clear();
    ASSERT_EQ(growFile(path, 500), ErrorCode::none);  // already longer: unchanged
    ASSERT_EQ(growFile(path, 16150), ErrorCode::none);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(dir.readFile("f").size(), 16150u);

    ASSERT_EQ(growFile(dir.file("empty"), 0), ErrorCode::none);  // created, even for 0
    EXPECT_TRUE(fileExists(dir.file("empty")));
    ASSERT_EQ(growFile(dir.file("small"), 7999), ErrorCode::none);
    // The list was cleared before the unchanged cases, so the file made for size 0 cost no write,
    // and 7999 bytes, just under one block, took one.
    EXPECT_EQ(writes, (std::vector<size_t>{7999}));

    platform::syscalls().write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    // 20000 exceeds the current 16150, so a write is needed and its error reaches the caller.
    EXPECT_EQ(growFile(path, 20000), ErrorCode::diskFull);
}

}  // namespace
}  // namespace quillon
