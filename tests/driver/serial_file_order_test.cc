// The MSGID serial file as the system calls of a run show it: the serial is on stable
// storage (the file written, then synced) before any byte of a message that carries it is
// written, and the read and the write of the counter happen while the run holds the file's
// lock, which another process holding it makes the run wait for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "driver/post_clock.h"
#include "driver/run.h"
#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "platform/syscalls.h"
#include "tests/driver/in_process.h"
#include "tests/util/inode_of.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/syscall_guard.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::readWholeFile;
using testing::TempDir;

using testing::inodeOf;
using testing::SyscallGuard;

std::string hex8(std::uint32_t value) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", value);
    return digits;
}

// The fixed clock of the in-process runs, with the serials taken from the serial file as
// the program takes them.
PostClock clockWithSerialFile() {
    PostClock clock = testing::fixedClock();
    clock.storedSerial = PostClock::local().storedSerial;
    return clock;
}

int runWithSerialFile(const TempDir& dir, const std::string& area, const FormatRegistry& registry) {
    const std::string config =
        dir.writeFile("quillon.cfg", "SERIAL_FILE " + dir.file("msgid.serial") + "\r\n");
    const std::string text = dir.writeFile("text.txt", "A line of text\r\n");
    ::testing::internal::CaptureStdout();
    const int exitCode = runQuillon({"/C" + config, "/A" + area, "/O2:250/10", "/R" + text},
                                    registry, clockWithSerialFile());
    (void)::testing::internal::GetCapturedStdout();
    return exitCode;
}

// The serial of the MSGID line of the *.MSG file, or "".
std::string msgIdSerial(const std::string& msgFile) {
    const std::string bytes = readWholeFile(msgFile);
    std::smatch m;
    static const std::regex msgId("\x01MSGID: 2:250/10 ([0-9a-f]{8})\r");
    return std::regex_search(bytes, m, msgId) ? std::string(m[1]) : std::string();
}

// What a run wrote and synced, by inode, in order.
struct Event {
    bool sync = false;  // else a write
    std::uint64_t inode = 0;
    std::string bytes;  // of a write
};

// The serial file is written and synced before the first write of a message carrying its
// serial, in an area of single files (*.MSG) as in a base of several files (JAM).
TEST(SerialFileOrderTest, TheSerialIsSyncedBeforeAMessageCarriesIt) {
    struct Case {
        const char* name;
        char format;
    };
    for (const Case& c : {Case{"FidoMsg", 'F'}, Case{"Jam", 'J'}}) {
        SCOPED_TRACE(c.name);
        SyscallGuard guard;
        TempDir dir;
        FormatRegistry registry;
        ASSERT_EQ(registerAllFormats(registry), ErrorCode::none);
        std::string area = std::string(1, c.format) + dir.makeDir("area");
        if (c.format == 'J') {
            area += "/news";
            AreaHandle handle;
            ASSERT_TRUE(createArea(handle, registry, area));
            ASSERT_EQ(handle.get().createBase(0, 0), ErrorCode::none);
        }
        std::vector<Event> events;
        platform::Syscalls& table = platform::syscalls();
        const auto realWrite = table.write;
        quillon::testing::routePositionedThroughPlain();
        table.write = [&](int fd, const void* data, size_t size) {
            events.push_back({.sync = false,
                              .inode = inodeOf(fd),
                              .bytes = std::string(static_cast<const char*>(data), size)});
            return realWrite(fd, data, size);
        };
        const auto realFsync = table.fsync;
        table.fsync = [&](int fd) {
            const int r = realFsync(fd);
            if (r == 0) events.push_back({.sync = true, .inode = inodeOf(fd), .bytes = {}});
            return r;
        };
        ASSERT_EQ(runWithSerialFile(dir, area, registry), 0);
        platform::restoreSyscalls();

        // One post takes one serial: the file holds it as the last one issued.
        const std::string stored = dir.readFile("msgid.serial");
        ASSERT_EQ(stored.size(), 9u) << stored;
        const std::string serial = stored.substr(0, 8);
        const std::uint64_t serialFile = inodeOf(dir.file("msgid.serial"));
        std::size_t firstUse = events.size();
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (!events[i].sync && events[i].inode != serialFile &&
                events[i].bytes.find("2:250/10 " + serial) != std::string::npos) {
                firstUse = i;
                break;
            }
        }
        ASSERT_LT(firstUse, events.size()) << "no message write carries serial " << serial;
        bool written = false;
        bool syncedSinceWrite = false;
        for (std::size_t i = 0; i < firstUse; ++i) {
            if (events[i].inode != serialFile) continue;
            if (!events[i].sync) written = true;
            syncedSinceWrite = events[i].sync && written;
        }
        EXPECT_TRUE(written);
        EXPECT_TRUE(syncedSinceWrite)
            << "the serial file was not synced before its serial was used";
    }
}

// Another quillon process in the middle of its own read-modify-write: a child that holds a
// write lock over the whole serial file until the test tells it to store its serial and
// release. Closing the descriptor at its exit releases the lock.
class OtherWriter final {
  public:
    OtherWriter(const std::string& path, const std::string& record) {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0) return;
        if (::pipe(fromChild) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            struct flock whole = {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            const char state = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &whole) == 0 ? 'L' : 'F';
            (void)!::write(fromChild[1], &state, 1);
            char go = 0;  // the test's word, or the end of the pipe when the test is gone
            (void)!::read(toChild[0], &go, 1);
            const bool stored = ::pwrite(fd, record.data(), record.size(), 0) ==
                                    static_cast<ssize_t>(record.size()) &&
                                ::fsync(fd) == 0;
            ::_exit(stored ? 0 : 1);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        toWriter = toChild[1];
        char state = 0;
        holding = pid > 0 && ::read(fromChild[0], &state, 1) == 1 && state == 'L';
        ::close(fromChild[0]);
    }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;
    ~OtherWriter() {
        (void)finish();
        if (toWriter >= 0) ::close(toWriter);
    }
    bool holds() const { return holding; }
    bool finished() const { return pid <= 0; }
    // Stores the record, releases the lock and waits for the child to end; whether the
    // record was stored.
    bool finish() {
        if (pid <= 0) return false;
        const char go = 'G';
        (void)!::write(toWriter, &go, 1);
        int status = 0;
        const bool ended = ::waitpid(pid, &status, 0) == pid;
        pid = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    int toWriter = -1;
    pid_t pid = -1;
    bool holding = false;
};

// Whether anyone holds a lock on any byte of the file. Asked from a child process, which
// sees this process's locks too, so that this process opens and closes no descriptor of the
// file (a close would drop a classic lock of this process).
bool lockedByAnyone(const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_OFD_GETLK, &whole) != 0) ::_exit(2);
        ::_exit(whole.l_type == F_UNLCK ? 1 : 0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The run reaches the lock while the other writer holds it and is refused; only then does
// the other writer store its serial and let go. The run must not have touched the counter
// before, must read and write it while its own lock is held, and must number on from the
// other writer's serial (the time is far below it).
TEST(SerialFileOrderTest, ARunWaitsForTheLockAndHoldsItAcrossTheReadAndTheWrite) {
    SyscallGuard guard;
    TempDir dir;
    FormatRegistry registry;
    ASSERT_EQ(registerAllFormats(registry), ErrorCode::none);
    const std::string area = dir.makeDir("area");
    const std::string serialFile = dir.file("msgid.serial");
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    const std::uint32_t before = now + 0x10000;  // ahead of the time: last + 1 decides
    const std::uint32_t othersSerial = before + 0x100;
    dir.writeFile("msgid.serial", hex8(before) + "\n");
    const std::uint64_t serialInode = inodeOf(serialFile);
    OtherWriter other(serialFile, hex8(othersSerial) + "\n");
    ASSERT_TRUE(other.holds());

    bool refusedWhileHeld = false;
    bool grantedWhileHeld = false;
    bool touchedWhileHeld = false;
    bool touchedUnlocked = false;
    bool otherStored = false;
    int counterCalls = 0;
    platform::Syscalls& table = platform::syscalls();
    const auto realLock = table.fcntlLock;
    table.fcntlLock = [&](int fd, int command, struct flock* range) {
        if (range->l_type == F_UNLCK || other.finished() || inodeOf(fd) != serialInode) {
            return realLock(fd, command, range);
        }
        if (command == F_OFD_SETLKW || command == F_SETLKW) {
            // A waiting lock would wait for ever for the child: it is refused by definition.
            refusedWhileHeld = true;
            otherStored = other.finish();
            return realLock(fd, command, range);
        }
        const int r = realLock(fd, command, range);
        if (r == 0) {
            grantedWhileHeld = true;
            return r;
        }
        const int err = errno;
        refusedWhileHeld = true;
        otherStored = other.finish();
        errno = err;
        return r;
    };
    const auto counterCall = [&](int fd) {
        if (inodeOf(fd) != serialInode) return;
        ++counterCalls;
        if (!other.finished()) {
            touchedWhileHeld = true;
        } else if (!lockedByAnyone(serialFile)) {
            touchedUnlocked = true;
        }
    };
    const auto realRead = table.read;
    quillon::testing::routePositionedThroughPlain();
    table.read = [&](int fd, void* data, size_t size) {
        counterCall(fd);
        return realRead(fd, data, size);
    };
    const auto realWrite = table.write;
    quillon::testing::routePositionedThroughPlain();
    table.write = [&](int fd, const void* data, size_t size) {
        counterCall(fd);
        return realWrite(fd, data, size);
    };
    const int exitCode = runWithSerialFile(dir, "F" + area, registry);
    platform::restoreSyscalls();

    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(refusedWhileHeld) << "the run never asked for the lock the other writer held";
    EXPECT_FALSE(grantedWhileHeld);
    EXPECT_TRUE(otherStored);
    EXPECT_FALSE(touchedWhileHeld) << "the counter was read or written under another's lock";
    EXPECT_FALSE(touchedUnlocked) << "the counter was read or written without the lock";
    EXPECT_GE(counterCalls, 2);  // a read and a write at least
    const std::vector<std::string> messages = dir.list("area");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(msgIdSerial(dir.file("area/" + messages[0])), hex8(othersSerial + 1));
    EXPECT_EQ(dir.readFile("msgid.serial"), hex8(othersSerial + 1) + "\n");
}

}  // namespace
}  // namespace quillon
