// The kill and power-loss sweeps of the crash harness. A kill runs the post in a forked child
// whose system-call table ends the process at the chosen call; a power cut is modelled from a
// record of the post's operations on the files of the base, replayed over the files as they
// were when the post began.
#include "tests/crash/crash_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "msgbase/area_handle.h"
#include "platform/syscalls.h"
#include "tests/util/temp_dir.h"

namespace quillon::crash {
namespace {

namespace fs = std::filesystem;
using stress::Problems;
using stress::ReadMessage;

// A sanitized build forks and checks slower; it tries every few kill points only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif
#else
constexpr bool sanitizedBuild = false;
#endif

// QUILLON_CRASH_FULL=1 tries every point in any build.
std::size_t pointBudget(std::size_t plain, std::size_t sanitized) {
    const char* full = std::getenv("QUILLON_CRASH_FULL");
    if (full != nullptr && std::string(full) == "1") return ~std::size_t{0};
    return sanitizedBuild ? sanitized : plain;
}

constexpr int killedStatus = 77;  // the child ended at its kill point
constexpr int savedStatus = 0;    // the post ran to its end and reported success
constexpr int refusedStatus = 1;  // the post ran to its end and reported an error

const std::string newWriter = "crash";
const std::string nextWriter = "next";
const std::string survivorWriter = "survivor";
constexpr int newPost = 3;  // postText(3): four lines, more than one Hudson text block
constexpr int survivorPosts = 3;
const std::string batchWriter = "batch";
constexpr int batchPosts = 3;  // postText(1..3) of the batch writer

// ---------------------------------------------------------------------------------------
// Bases and posts

// The sweeps judge what a crash leaves in the files, never what reached the disk (the
// power-loss model decides that itself), so their posts skip the cost of real syncs.
class SyncsSkipped final {
  public:
    SyncsSkipped() {
        platform::syscalls().fsync = [](int) { return 0; };
        platform::syscalls().syncfs = [](int) { return 0; };
    }
    ~SyncsSkipped() { platform::restoreSyscalls(); }
    SyncsSkipped(const SyncsSkipped&) = delete;
    SyncsSkipped& operator=(const SyncsSkipped&) = delete;
};

// The reserved bytes 24-1023 of a JAM base header ("" without a whole base header): another
// program's (a tosser's high-water mark at 24-27), to be kept by every post and every crash.
constexpr std::size_t jamReservedAt = 24;
constexpr std::size_t jamReservedBytes = 1000;
std::string jamReserved(const std::string& baseDir) {
    const std::string jhr = testing::readWholeFile(baseDir + "/news.jhr");
    return jhr.size() < jamReservedAt + jamReservedBytes
               ? ""
               : jhr.substr(jamReservedAt, jamReservedBytes);
}

// What another program left there: a high-water mark of 7, then bytes other than zero.
void plantJamReserved(const std::string& baseDir) {
    std::string jhr = testing::readWholeFile(baseDir + "/news.jhr");
    ASSERT_GE(jhr.size(), jamReservedAt + jamReservedBytes);
    jhr[jamReservedAt] = 7;
    for (std::size_t i = 4; i < jamReservedBytes; ++i) {
        jhr[jamReservedAt + i] = static_cast<char>(1 + (i * 37) % 255);
    }
    std::ofstream(baseDir + "/news.jhr", std::ios::binary | std::ios::trunc) << jhr;
}

std::string prepareBase(const FormatCase& c, const std::string& baseDir, Scenario scenario) {
    fs::create_directories(baseDir);
    if (c.format == 'E') fs::create_directories(baseDir + "/AREA1");
    const std::string id = stress::areaIn(c, baseDir);
    if (scenario != Scenario::creation) {
        EXPECT_EQ(stress::createArea(id), ErrorCode::none) << id;
        if (c.format == 'J') plantJamReserved(baseDir);
    }
    if (scenario == Scenario::fewMessages) {
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(stress::postInProcess(id, stress::serialLine("before", n)), ErrorCode::none);
        }
    }
    return id;
}

std::multiset<std::string> oldSerials(Scenario scenario) {
    return scenario == Scenario::fewMessages ? stress::serialsBefore(3)
                                             : std::multiset<std::string>{};
}

// The header fields and the text line by line, as the driver sets them.
void buildMessage(MessageBase& base, const FormatCase& c, const std::string& writer, int n) {
    base.beginNewMessage();
    base.setToName("All");
    base.setFromName("Crash Writer");
    base.setSubject("Crash " + writer);
    if (c.format == 'P')
        base.appendKludge(
            "\x01"
            "AREA:STRESS.TEST");
    base.setOrigAddress({2, 280, 1, 0});
    base.setDestAddress({2, 280, 2, 0});
    base.appendKludge("\x01PID: Crash test");
    const std::string text = stress::postText(writer, n);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        base.appendLine(text.substr(at, end - at));
        at = end + 2;
    }
    base.setDate("03-14-24");
    base.setTime("15:09:26");
    base.setLocal(true);
    base.setEchoPending(true);
    base.setMailType(MailType::echo);
}

// One post as the driver makes it: open (creating the base when it is missing and
// createMissing), the header fields, the text line by line, write, close.
ErrorCode postMessage(const FormatCase& c, const std::string& id, const std::string& writer, int n,
                      bool createMissing) {
    AreaHandle handle;
    if (!openArea(handle, stress::allFormats(), id)) {
        if (!createMissing) return ErrorCode::fileNotFound;
        if (const ErrorCode e = stress::createArea(id); e != ErrorCode::none) return e;
        if (!openArea(handle, stress::allFormats(), id)) return ErrorCode::fileNotFound;
    }
    MessageBase& base = handle.get();
    buildMessage(base, c, writer, n);
    const ErrorCode written = base.writeMessage();
    const bool closed = closeArea(handle);
    if (written != ErrorCode::none) return written;
    return closed ? ErrorCode::none : ErrorCode::writeFault;
}

// A batch as a run writes it: the base opened once, group commit on, batchPosts messages
// (texts of two to four lines), commitBatch(), close. committed runs once commitBatch() has
// returned none. invalidFunction when the format has no group commit. A base being created
// is made first, as postMessage makes it.
ErrorCode postBatch(const FormatCase& c, const std::string& id,
                    const std::function<void()>& committed, bool createMissing = false) {
    AreaHandle handle;
    if (!openArea(handle, stress::allFormats(), id)) {
        if (!createMissing) return ErrorCode::fileNotFound;
        if (const ErrorCode e = stress::createArea(id); e != ErrorCode::none) return e;
        if (!openArea(handle, stress::allFormats(), id)) return ErrorCode::fileNotFound;
    }
    MessageBase& base = handle.get();
    ErrorCode e = base.setBatchedCommits(true) ? ErrorCode::none : ErrorCode::invalidFunction;
    for (int n = 1; n <= batchPosts && e == ErrorCode::none; ++n) {
        buildMessage(base, c, batchWriter, n);
        e = base.writeMessage();
    }
    if (e == ErrorCode::none) e = base.commitBatch();
    if (e == ErrorCode::none && committed) committed();
    const bool closed = closeArea(handle);
    if (e != ErrorCode::none) return e;
    return closed ? ErrorCode::none : ErrorCode::writeFault;
}

// ---------------------------------------------------------------------------------------
// What a base holds

struct Listing {
    bool opened = false;
    std::multiset<std::string> serials;
    std::map<std::string, ReadMessage> bySerial;  // the first message of each serial
    std::set<std::int32_t> numbers;
    Problems problems;                // torn or foreign messages: wrong in any state
    std::vector<std::string> strays;  // files that are no part of the base (work files)
};

std::string serialOf(const ReadMessage& m) {
    for (const std::string& line : m.lines) {
        if (line.starts_with("Serial ")) return line;
    }
    return {};
}

void addMessage(Listing& l, ReadMessage m) {
    const std::string serial = serialOf(m);
    if (serial.empty()) {
        l.problems.push_back("a message nobody posted (number " + std::to_string(m.msgNum) + ")");
        return;
    }
    l.serials.insert(serial);
    l.numbers.insert(m.msgNum);
    l.bySerial.emplace(serial, std::move(m));
}

Listing listBase(const FormatCase& c, const std::string& baseDir) {
    Listing l;
    if (c.format == 'P') {
        std::error_code ec;
        if (!fs::is_directory(baseDir, ec)) return l;
        l.opened = true;
        for (const auto& entry : fs::directory_iterator(baseDir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() != 12 || !stress::lowerName(name).ends_with(".pkt")) {
                l.strays.push_back(name);
                continue;
            }
            const stress::ParsedPacket p =
                stress::parsePacket(testing::readWholeFile(entry.path().string()));
            if (!p.problem.empty()) {
                l.problems.push_back(name + ": " + p.problem);
                continue;
            }
            addMessage(l, ReadMessage{0, "", p.lines});
        }
        return l;
    }
    const stress::ReadBack back = stress::readArea(stress::areaIn(c, baseDir));
    l.opened = back.opened;
    for (const ReadMessage& m : back.messages) addMessage(l, m);
    if (c.format == 'F') {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(baseDir, ec)) {
            const std::string name = stress::lowerName(entry.path().filename().string());
            if (!name.ends_with(".msg")) l.strays.push_back(name);
        }
    }
    return l;
}

// The names of the files of a base (lower case, relative), for the formats whose files are
// fixed: after the next post they must be the files an uninterrupted post leaves.
std::set<std::string> fileNames(const std::string& baseDir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(baseDir, ec)) {
        if (entry.is_regular_file()) {
            names.insert(stress::lowerName(fs::relative(entry.path(), baseDir).string()));
        }
    }
    return names;
}

std::string describe(const std::multiset<std::string>& serials) {
    std::string s = "{";
    for (const std::string& x : serials) s += (s.size() > 1 ? ", " : "") + x;
    return s + "}";
}

// What an uninterrupted post leaves: the new message as read back, and the base's files
// after it and one more post.
struct Reference {
    ReadMessage message;
    std::set<std::string> files;
    std::string jamReserved;  // of a JAM base: the reserved bytes as prepared (zeros if new)
};

enum class Outcome { oldMessages, newMessage, broken };

// The two allowed outcomes: exactly the old messages, or the old ones and the new one whole.
// A base that was being created may also be missing still.
Outcome judge(const Listing& l, const std::multiset<std::string>& old, const Reference& ref,
              Scenario scenario, const std::string& newSerial, std::string& why) {
    if (!l.opened) {
        if (scenario == Scenario::creation) return Outcome::oldMessages;
        why = "the base does not open";
        return Outcome::broken;
    }
    if (!l.problems.empty()) {
        why = l.problems.front();
        return Outcome::broken;
    }
    if (l.serials == old) return Outcome::oldMessages;
    std::multiset<std::string> withNew = old;
    withNew.insert(newSerial);
    if (l.serials == withNew) {
        const ReadMessage& m = l.bySerial.at(newSerial);
        if (m.lines == ref.message.lines && m.subject == ref.message.subject) {
            return Outcome::newMessage;
        }
        why = "the new message is not whole";
        return Outcome::broken;
    }
    why = "holds " + describe(l.serials);
    return Outcome::broken;
}

// The next post after a crash: it succeeds, adds its message under a number not seen before,
// and leaves counts that agree with the records and no work file.
bool checkNextPost(const FormatCase& c, const std::string& baseDir, const Listing& before,
                   const Reference& ref, std::string& why) {
    const std::string id = stress::areaIn(c, baseDir);
    const ErrorCode e = postMessage(c, id, nextWriter, 0, true);
    if (e != ErrorCode::none) {
        why = "the next post fails with error " + std::to_string(static_cast<int>(e));
        return false;
    }
    const Listing after = listBase(c, baseDir);
    std::multiset<std::string> expected = before.serials;
    const std::string next = stress::serialLine(nextWriter, 0);
    expected.insert(next);
    if (!after.opened || !after.problems.empty() || after.serials != expected) {
        why = "after the next post the base holds " + describe(after.serials) +
              (after.problems.empty() ? "" : " (" + after.problems.front() + ")");
        return false;
    }
    if (c.format != 'P' && before.numbers.count(after.bySerial.at(next).msgNum)) {
        why = "the next post reuses number " + std::to_string(after.bySerial.at(next).msgNum);
        return false;
    }
    const Problems problems = stress::checkFormat(c.format, baseDir);
    if (!problems.empty()) {
        why = "after the next post: " + problems.front();
        return false;
    }
    if (!after.strays.empty()) {
        why = "after the next post a work file is left: " + after.strays.front();
        return false;
    }
    if (c.format == 'J' && jamReserved(baseDir) != ref.jamReserved) {
        why = "after the next post the base header's reserved bytes are not as they were";
        return false;
    }
    // A file an uninterrupted post does not leave is a work file nobody removed. (A file it
    // leaves may be missing: a lastread file, say, that a later reader creates.)
    if (c.format != 'F' && c.format != 'P') {
        for (const std::string& name : fileNames(baseDir)) {
            if (!ref.files.count(name)) {
                why = "after the next post a work file is left: " + name;
                return false;
            }
        }
    }
    return true;
}

void count(Figures& f, Outcome outcome, bool nextOk, const std::string& point,
           const std::string& why) {
    ++f.points;
    if (outcome == Outcome::broken || !nextOk) {
        ++f.failed;
        std::string kind = why;
        for (char& ch : kind) {
            if (ch >= '0' && ch <= '9') ch = '#';
        }
        auto& seen = f.faults[kind];
        if (seen.first++ == 0) seen.second = point + ": " + why;
        return;
    }
    ++(outcome == Outcome::oldMessages ? f.oldOutcome : f.newOutcome);
}

// ---------------------------------------------------------------------------------------
// Children and the killing system-call table

// Runs body in a forked child that ends with its result; returns the child's exit status,
// or 128 + the signal that ended it.
int runChild(const std::function<int()>& body) {
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

enum class When : char { before, after, halfway };

struct KillPoint {
    int call = 0;
    When when = When::before;
};

std::string describe(const KillPoint& p, const std::string& kind) {
    static const char* const names[] = {"before", "after", "halfway through"};
    return std::string(names[static_cast<int>(p.when)]) + " call " + std::to_string(p.call) + " (" +
           kind + ")";
}

// One call of the post as the counting child saw it.
struct Call {
    char kind;           // o open, r read, w write, l lseek, t ftruncate, s fsync, c close, k lock
                         // or file flags, n rename no-replace, m rename, h link, u unlink,
                         // d mkdir, f stat, e directory read, i linkat, R pread, P pwrite,
                         // V pwritev
    bool changes;        // the call can change the files (worth a kill after it)
    std::uint32_t size;  // bytes of a write
};

std::string kindName(char kind) {
    switch (kind) {
        case 'o':
            return "open";
        case 'r':
            return "read";
        case 'w':
            return "write";
        case 'l':
            return "lseek";
        case 't':
            return "ftruncate";
        case 's':
            return "fsync";
        case 'c':
            return "close";
        case 'k':
            return "fcntl";
        case 'n':
            return "rename";
        case 'm':
            return "rename (replacing)";
        case 'h':
            return "link";
        case 'u':
            return "unlink";
        case 'd':
            return "mkdir";
        case 'e':
            return "directory read";
        case 'i':
            return "linkat";
        case 'R':
            return "pread";
        case 'P':
            return "pwrite";
        case 'V':
            return "pwritev";
        default:
            return "stat";
    }
}

// The child's state: which call it is at, and where to stop.
struct KillState {
    int calls = 0;
    std::optional<KillPoint> kill;
    std::vector<Call> trace;
};
KillState killState;

void enterCall(char kind, bool changes, std::uint32_t size = 0) {
    ++killState.calls;
    killState.trace.push_back({kind, changes, size});
    if (killState.kill && killState.kill->call == killState.calls &&
        killState.kill->when == When::before) {
        ::_exit(killedStatus);
    }
}

void leaveCall() {
    if (killState.kill && killState.kill->call == killState.calls &&
        killState.kill->when == When::after) {
        ::_exit(killedStatus);
    }
}

// The killer wraps every entry of the table, and the recorder every entry that changes a
// file. An entry added to platform::Syscalls changes its size and stops the build here until
// both know it: a sweep that does not see a call can neither kill at it nor replay it.
static_assert(sizeof(platform::Syscalls) == 26 * sizeof(std::function<void()>),
              "a new system-call entry: teach installKiller and the Recorder about it");

// Wraps every entry of the table (sleeps cut short: a lock retry's wait changes nothing).
void installKiller(std::optional<KillPoint> kill) {
    killState = {};
    killState.kill = kill;
    platform::Syscalls& table = platform::syscalls();
    const platform::Syscalls real = table;
    table.open = [real](const char* path, int flags, mode_t mode) {
        enterCall('o', (flags & (O_CREAT | O_TRUNC)) != 0);
        const int r = real.open(path, flags, mode);
        leaveCall();
        return r;
    };
    table.read = [real](int fd, void* buffer, size_t n) {
        enterCall('r', false);
        const ssize_t r = real.read(fd, buffer, n);
        leaveCall();
        return r;
    };
    table.write = [real](int fd, const void* bytes, size_t n) {
        enterCall('w', true, static_cast<std::uint32_t>(n));
        if (killState.kill && killState.kill->call == killState.calls &&
            killState.kill->when == When::halfway) {
            (void)real.write(fd, bytes, n / 2);
            ::_exit(killedStatus);
        }
        const ssize_t r = real.write(fd, bytes, n);
        leaveCall();
        return r;
    };
    // The positioned transfers are kill points exactly as read and write are, halfway
    // through a write included (half the bytes at the offset asked for, then the end).
    table.pread = [real](int fd, void* buffer, size_t n, off_t at) {
        enterCall('R', false);
        const ssize_t r = real.pread(fd, buffer, n, at);
        leaveCall();
        return r;
    };
    table.pwrite = [real](int fd, const void* bytes, size_t n, off_t at) {
        enterCall('P', true, static_cast<std::uint32_t>(n));
        if (killState.kill && killState.kill->call == killState.calls &&
            killState.kill->when == When::halfway) {
            (void)real.pwrite(fd, bytes, n / 2, at);
            ::_exit(killedStatus);
        }
        const ssize_t r = real.pwrite(fd, bytes, n, at);
        leaveCall();
        return r;
    };
    table.pwritev = [real](int fd, const struct iovec* pieces, int count, off_t at) {
        std::size_t n = 0;
        for (int i = 0; i < count; ++i) n += pieces[i].iov_len;
        enterCall('V', true, static_cast<std::uint32_t>(n));
        if (killState.kill && killState.kill->call == killState.calls &&
            killState.kill->when == When::halfway) {
            // The first half of the gathered bytes, which may end inside any piece.
            std::vector<iovec> half(pieces, pieces + count);
            std::size_t left = n / 2;
            int used = 0;
            for (; used < count && left > 0; ++used) {
                half[std::size_t(used)].iov_len = std::min(half[std::size_t(used)].iov_len, left);
                left -= half[std::size_t(used)].iov_len;
            }
            if (used > 0) (void)real.pwritev(fd, half.data(), used, at);
            ::_exit(killedStatus);
        }
        const ssize_t r = real.pwritev(fd, pieces, count, at);
        leaveCall();
        return r;
    };
    table.lseek = [real](int fd, off_t offset, int whence) {
        enterCall('l', false);
        const off_t r = real.lseek(fd, offset, whence);
        leaveCall();
        return r;
    };
    table.ftruncate = [real](int fd, off_t size) {
        enterCall('t', true);
        const int r = real.ftruncate(fd, size);
        leaveCall();
        return r;
    };
    // A killed process loses nothing a sync would keep, so the child's syncs need not reach
    // the disk (which makes the sweep many times faster); they stay kill points.
    table.fsync = [](int) {
        enterCall('s', true);
        leaveCall();
        return 0;
    };
    table.syncfs = [](int) {
        enterCall('s', true);
        leaveCall();
        return 0;
    };
    table.close = [real](int fd) {
        enterCall('c', false);
        const int r = real.close(fd);
        leaveCall();
        return r;
    };
    table.fcntlLock = [real](int fd, int command, struct flock* range) {
        enterCall('k', false);
        const int r = real.fcntlLock(fd, command, range);
        leaveCall();
        return r;
    };
    table.renameNoReplace = [real](const char* from, const char* to) {
        enterCall('n', true);
        const int r = real.renameNoReplace(from, to);
        leaveCall();
        return r;
    };
    table.unlink = [real](const char* path) {
        enterCall('u', true);
        const int r = real.unlink(path);
        leaveCall();
        return r;
    };
    table.sleep = [real](long milliseconds) { real.sleep(std::min(milliseconds, 2L)); };
    table.fstat = [real](int fd, struct stat* info) {
        enterCall('f', false);
        const int r = real.fstat(fd, info);
        leaveCall();
        return r;
    };
    table.link = [real](const char* from, const char* to) {
        enterCall('h', true);
        const int r = real.link(from, to);
        leaveCall();
        return r;
    };
    table.rename = [real](const char* from, const char* to) {
        enterCall('m', true);
        const int r = real.rename(from, to);
        leaveCall();
        return r;
    };
    table.mkdir = [real](const char* path, mode_t mode) {
        enterCall('d', true);
        const int r = real.mkdir(path, mode);
        leaveCall();
        return r;
    };
    table.stat = [real](const char* path, struct stat* info) {
        enterCall('f', false);
        const int r = real.stat(path, info);
        leaveCall();
        return r;
    };
    table.lstat = [real](const char* path, struct stat* info) {
        enterCall('f', false);
        const int r = real.lstat(path, info);
        leaveCall();
        return r;
    };
    table.opendir = [real](const char* path) {
        enterCall('e', false);
        DIR* r = real.opendir(path);
        leaveCall();
        return r;
    };
    table.readdir = [real](DIR* directory) {
        enterCall('e', false);
        struct dirent* r = real.readdir(directory);
        leaveCall();
        return r;
    };
    table.closedir = [real](DIR* directory) {
        enterCall('e', false);
        const int r = real.closedir(directory);
        leaveCall();
        return r;
    };
    table.fcntlFlags = [real](int fd, int command, int flags) {
        enterCall('k', false);
        const int r = real.fcntlFlags(fd, command, flags);
        leaveCall();
        return r;
    };
    table.linkat = [real](int fromDir, const char* from, int toDir, const char* to, int flags) {
        enterCall('i', true);
        const int r = real.linkat(fromDir, from, toDir, to, flags);
        leaveCall();
        return r;
    };
}

bool writeAll(int fd, const void* bytes, std::size_t n) {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

std::string readAllFrom(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t r = ::read(fd, buffer, sizeof buffer);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(r));
    }
}

// The calls of one uninterrupted post in a child (which runs it on the base it is given).
std::vector<Call> traceCalls(const std::function<ErrorCode()>& post) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const int status = runChild([&] {
        ::close(pipeFds[0]);
        installKiller(std::nullopt);
        (void)post();
        const std::vector<Call> trace = killState.trace;
        platform::restoreSyscalls();
        return writeAll(pipeFds[1], trace.data(), trace.size() * sizeof(Call)) ? 0 : 1;
    });
    ::close(pipeFds[1]);
    const std::string bytes = readAllFrom(pipeFds[0]);
    ::close(pipeFds[0]);
    EXPECT_EQ(status, 0) << "the counting child failed";
    std::vector<Call> calls(bytes.size() / sizeof(Call));
    std::memcpy(calls.data(), bytes.data(), calls.size() * sizeof(Call));
    return calls;
}

// The writes of a trace (write, pwrite, pwritev), for the titles: each has its kill points
// before, halfway and after, so the count shows that the sweep saw every one.
int writesIn(const std::vector<Call>& calls) {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const Call& c) {
        return c.kind == 'w' || c.kind == 'P' || c.kind == 'V';
    }));
}

// Every point of the trace worth a kill: before each call, after each that changes the
// files, halfway through each write (pwrite and pwritev too) of two bytes or more. Sampled down to
// budget evenly.
std::vector<KillPoint> killPoints(const std::vector<Call>& calls, std::size_t budget,
                                  bool withAfter = true) {
    std::vector<KillPoint> points;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const int call = static_cast<int>(i + 1);
        points.push_back({call, When::before});
        const bool writes = calls[i].kind == 'w' || calls[i].kind == 'P' || calls[i].kind == 'V';
        if (writes && calls[i].size >= 2) points.push_back({call, When::halfway});
        if (withAfter && calls[i].changes) points.push_back({call, When::after});
    }
    if (points.size() <= budget) return points;
    std::vector<KillPoint> sampled;
    const double step = double(points.size()) / double(budget);
    for (std::size_t k = 0; k < budget; ++k) {
        sampled.push_back(points[static_cast<std::size_t>(double(k) * step)]);
    }
    return sampled;
}

void copyTree(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive, ec);
    EXPECT_FALSE(ec) << "copying " << from << ": " << ec.message();
}

// The uninterrupted post on a copy of the prepared base: the new message and the files.
Reference makeReference(const FormatCase& c, const std::string& pristine,
                        const std::string& scratch, Scenario scenario) {
    Reference ref;
    copyTree(pristine, scratch);
    const std::string id = stress::areaIn(c, scratch);
    EXPECT_EQ(postMessage(c, id, newWriter, newPost, scenario == Scenario::creation),
              ErrorCode::none)
        << "an uninterrupted post fails";
    const Listing l = listBase(c, scratch);
    const auto found = l.bySerial.find(stress::serialLine(newWriter, newPost));
    EXPECT_TRUE(found != l.bySerial.end()) << "an uninterrupted post is not read back";
    if (found != l.bySerial.end()) ref.message = found->second;
    EXPECT_EQ(postMessage(c, id, nextWriter, 0, true), ErrorCode::none);
    ref.files = fileNames(scratch);
    if (c.format == 'J') {
        ref.jamReserved = scenario == Scenario::creation ? std::string(jamReservedBytes, '\0')
                                                         : jamReserved(pristine);
        EXPECT_EQ(jamReserved(scratch), ref.jamReserved) << "an uninterrupted post changes them";
    }
    return ref;
}

// The uninterrupted batch on a copy of the prepared base: its messages as read back, and the
// files after it and one more post.
struct BatchReference {
    std::map<std::string, ReadMessage> messages;  // by serial
    Reference next;                               // the files, for checkNextPost
};

BatchReference makeBatchReference(const FormatCase& c, const std::string& pristine,
                                  const std::string& scratch, Scenario scenario) {
    BatchReference ref;
    copyTree(pristine, scratch);
    const std::string id = stress::areaIn(c, scratch);
    EXPECT_EQ(postBatch(c, id, nullptr, scenario == Scenario::creation), ErrorCode::none)
        << "an uninterrupted batch fails";
    const Listing l = listBase(c, scratch);
    for (int n = 1; n <= batchPosts; ++n) {
        const std::string serial = stress::serialLine(batchWriter, n);
        const auto found = l.bySerial.find(serial);
        EXPECT_TRUE(found != l.bySerial.end()) << "an uninterrupted batch lacks " << serial;
        if (found != l.bySerial.end()) ref.messages.emplace(serial, found->second);
    }
    EXPECT_EQ(postMessage(c, id, nextWriter, 0, true), ErrorCode::none);
    ref.next.files = fileNames(scratch);
    if (c.format == 'J') {
        ref.next.jamReserved = scenario == Scenario::creation ? std::string(jamReservedBytes, '\0')
                                                              : jamReserved(pristine);
        EXPECT_EQ(jamReserved(scratch), ref.next.jamReserved)
            << "an uninterrupted batch changes them";
    }
    return ref;
}

// What a crash during a batch may leave: the old messages and, of the batch's, any whole
// ones, none twice; a base that was being created may also be missing still. How many of the
// batch's the base holds, or -1 (why says what is wrong).
int judgeBatch(const Listing& l, const std::multiset<std::string>& old, const BatchReference& ref,
               Scenario scenario, std::string& why) {
    if (!l.opened) {
        if (scenario == Scenario::creation) return 0;  // a base being created may be missing
        why = "the base does not open";
        return -1;
    }
    if (!l.problems.empty()) {
        why = l.problems.front();
        return -1;
    }
    std::multiset<std::string> rest = l.serials;
    int held = 0;
    for (const auto& [serial, message] : ref.messages) {
        const std::size_t times = rest.count(serial);
        if (times == 0) continue;
        if (times > 1) {
            why = serial + " is there " + std::to_string(times) + " times";
            return -1;
        }
        const ReadMessage& m = l.bySerial.at(serial);
        if (m.lines != message.lines || m.subject != message.subject) {
            why = "a message of the batch is not whole";
            return -1;
        }
        rest.erase(serial);
        ++held;
    }
    if (rest != old) {
        why = "holds " + describe(l.serials);
        return -1;
    }
    return held;
}

// Counts a batch outcome: held as judgeBatch gave it.
void countBatch(Figures& f, int held, bool nextOk, const std::string& point,
                const std::string& why) {
    if (held > 0 && held < batchPosts && nextOk) {
        ++f.points;
        ++f.partOutcome;
        return;
    }
    count(f,
          held < 0    ? Outcome::broken
          : held == 0 ? Outcome::oldMessages
                      : Outcome::newMessage,
          nextOk, point, why);
}

const char* scenarioName(Scenario s) {
    switch (s) {
        case Scenario::emptyBase:
            return "empty base";
        case Scenario::fewMessages:
            return "base of three messages";
        default:
            return "base being created";
    }
}

// ---------------------------------------------------------------------------------------
// The power-loss model

// One operation on the files of the base, as the recording table saw it succeed.
struct Op {
    // createUnnamed: a file without a name (O_TMPFILE); name: such a file linked to target.
    enum Kind {
        create,
        createUnnamed,
        write,
        truncate,
        rename,
        link,
        name,
        unlink,
        mkdir,
        syncFile,
        syncDir,
        syncAll
    };
    Op(Kind kind, int id, std::string path = {}, std::string target = {}, std::uint64_t offset = 0,
       std::string bytes = {})
        : kind(kind),
          id(id),
          path(std::move(path)),
          target(std::move(target)),
          offset(offset),
          bytes(std::move(bytes)) {}
    Kind kind;
    int id = 0;                // the file (write, truncate, create, createUnnamed, name, syncFile)
    std::string path;          // create, rename/link source, unlink, mkdir, syncDir
    std::string target;        // rename/link/name target
    std::uint64_t offset = 0;  // write offset, or truncate size
    std::string bytes;
};

std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// The files as the model sees them: names to file ids, each file's bytes, the directories.
struct FileState {
    std::map<std::string, int> names;
    std::map<int, std::string> data;
    std::set<std::string> dirs;

    std::string key() const {
        std::string k;
        for (const auto& [name, id] : names) {
            const auto d = data.find(id);
            k += name + '\0' + std::to_string(d == data.end() ? 0 : d->second.size()) + '\0' +
                 (d == data.end() ? std::string() : d->second) + '\0';
        }
        for (const std::string& d : dirs) k += d + '\1';
        return k;
    }

    void apply(const Op& op) {
        switch (op.kind) {
            case Op::create:
                names[op.path] = op.id;
                data.try_emplace(op.id);
                break;
            case Op::createUnnamed:
                data.try_emplace(op.id);
                break;
            case Op::name:
                names[op.target] = op.id;
                break;
            case Op::write: {
                std::string& d = data[op.id];
                if (d.size() < op.offset + op.bytes.size()) d.resize(op.offset + op.bytes.size());
                std::copy(op.bytes.begin(), op.bytes.end(),
                          d.begin() + static_cast<std::ptrdiff_t>(op.offset));
                break;
            }
            case Op::truncate:
                data[op.id].resize(op.offset);
                break;
            case Op::rename:
                if (const auto n = names.find(op.path); n != names.end()) {
                    const int id = n->second;
                    names.erase(n);
                    names[op.target] = id;
                }
                break;
            case Op::link:
                if (const auto n = names.find(op.path); n != names.end()) {
                    names[op.target] = n->second;
                }
                break;
            case Op::unlink:
                names.erase(op.path);
                break;
            case Op::mkdir:
                dirs.insert(op.path);
                break;
            default:
                break;
        }
    }

    // Writes the state below root: the recorded paths start with from.
    void materialize(const std::string& from, const std::string& root) const {
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::create_directories(root);
        const auto mapped = [&](const std::string& p) { return root + p.substr(from.size()); };
        for (const std::string& d : dirs) fs::create_directories(mapped(d));
        for (const auto& [name, id] : names) {
            // A name in a directory that never reached the disk is gone with it.
            if (!dirs.count(parentOf(name))) continue;
            const auto d = data.find(id);
            const std::string target = mapped(name);
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            if (d != data.end()) (void)writeAll(fd, d->second.data(), d->second.size());
            ::close(fd);
        }
    }
};

FileState scanState(const std::string& root) {
    FileState s;
    s.dirs.insert(root);
    int nextId = 1;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
        const std::string p = entry.path().string();
        if (entry.is_directory()) {
            s.dirs.insert(p);
        } else if (entry.is_regular_file()) {
            s.names[p] = nextId;
            s.data[nextId] = testing::readWholeFile(p);
            ++nextId;
        }
    }
    return s;
}

// Records the operations of the post on files below root through the system-call table:
// writes at the kernel's position (write) and at their own offset (pwrite, pwritev) alike.
class Recorder final {
  public:
    Recorder(const std::string& root, const FileState& initial)
        : previous(platform::syscalls()), root(root), names(initial.names) {
        for (const auto& [name, id] : names) nextId = std::max(nextId, id + 1);
        install();
    }
    ~Recorder() { platform::syscalls() = previous; }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<Op> ops;

  private:
    bool inside(const std::string& p) const { return p == root || p.starts_with(root + "/"); }
    static std::string normal(const char* path) {
        std::string p = fs::path(path).lexically_normal().string();
        while (p.size() > 1 && p.back() == '/') p.pop_back();  // "dir/" names the directory
        return p;
    }

    void install() {
        platform::Syscalls& table = platform::syscalls();
        const platform::Syscalls real = table;
        table.open = [this, real](const char* path, int flags, mode_t mode) {
            const std::string p = normal(path);
            const bool existed = names.count(p) != 0;
            const int fd = real.open(path, flags, mode);
            if (fd < 0 || !inside(p)) return fd;
            // O_TMPFILE names the directory: the file has no name until a linkat gives it one.
            if ((flags & O_TMPFILE) == O_TMPFILE) {
                const int id = nextId++;
                ops.push_back({Op::createUnnamed, id});
                fileFds[fd] = {id, false};
                return fd;
            }
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
                dirFds[fd] = p;
                return fd;
            }
            if (!existed) {
                names[p] = nextId++;
                ops.push_back({Op::create, names[p], p});
            } else if (flags & O_TRUNC) {
                ops.push_back({Op::truncate, names[p], {}, {}, 0});
            }
            fileFds[fd] = {names[p], (flags & O_APPEND) != 0};
            return fd;
        };
        table.write = [this, real](int fd, const void* bytes, size_t n) {
            const auto f = fileFds.find(fd);
            off_t at = 0;
            if (f != fileFds.end()) {
                struct stat info {};
                at = f->second.append ? (::fstat(fd, &info) == 0 ? info.st_size : 0)
                                      : ::lseek(fd, 0, SEEK_CUR);
            }
            const ssize_t r = real.write(fd, bytes, n);
            if (r > 0 && f != fileFds.end()) {
                ops.push_back({Op::write,
                               f->second.id,
                               {},
                               {},
                               std::uint64_t(at),
                               std::string(static_cast<const char*>(bytes), std::size_t(r))});
            }
            return r;
        };
        // A positioned write lands at its offset, except on an O_APPEND descriptor, where
        // Linux appends it whatever the offset says; the model does the same.
        table.pwrite = [this, real](int fd, const void* bytes, size_t n, off_t offset) {
            const auto f = fileFds.find(fd);
            const std::uint64_t at = f == fileFds.end() ? 0 : landing(fd, f->second, offset);
            const ssize_t r = real.pwrite(fd, bytes, n, offset);
            if (r > 0 && f != fileFds.end()) {
                ops.push_back({Op::write,
                               f->second.id,
                               {},
                               {},
                               at,
                               std::string(static_cast<const char*>(bytes), std::size_t(r))});
            }
            return r;
        };
        // A gathered write is one write of its pieces' bytes, as far as the kernel took them.
        table.pwritev = [this, real](int fd, const struct iovec* pieces, int count, off_t offset) {
            const auto f = fileFds.find(fd);
            const std::uint64_t at = f == fileFds.end() ? 0 : landing(fd, f->second, offset);
            const ssize_t r = real.pwritev(fd, pieces, count, offset);
            if (r > 0 && f != fileFds.end()) {
                std::string bytes;
                for (int i = 0; i < count && bytes.size() < std::size_t(r); ++i) {
                    const std::size_t take =
                        std::min(pieces[i].iov_len, std::size_t(r) - bytes.size());
                    bytes.append(static_cast<const char*>(pieces[i].iov_base), take);
                }
                ops.push_back({Op::write, f->second.id, {}, {}, at, std::move(bytes)});
            }
            return r;
        };
        table.ftruncate = [this, real](int fd, off_t size) {
            const int r = real.ftruncate(fd, size);
            if (const auto f = fileFds.find(fd); r == 0 && f != fileFds.end()) {
                ops.push_back({Op::truncate, f->second.id, {}, {}, std::uint64_t(size)});
            }
            return r;
        };
        // The model decides what a sync kept; the real one would only cost time.
        table.fsync = [this](int fd) {
            const int r = 0;
            if (const auto f = fileFds.find(fd); f != fileFds.end()) {
                ops.push_back({Op::syncFile, f->second.id});
            } else if (const auto d = dirFds.find(fd); d != dirFds.end()) {
                ops.push_back({Op::syncDir, 0, d->second});
            }
            return r;
        };
        // A sync of the whole file system keeps everything before it.
        table.syncfs = [this](int) {
            ops.push_back({Op::syncAll, 0});
            return 0;
        };
        table.close = [this, real](int fd) {
            fileFds.erase(fd);
            dirFds.erase(fd);
            return real.close(fd);
        };
        const auto renameWith = [this](std::function<int(const char*, const char*)> call) {
            return [this, call](const char* from, const char* to) {
                const int r = call(from, to);
                const std::string a = normal(from), b = normal(to);
                if (r == 0 && inside(a)) {
                    if (const auto n = names.find(a); n != names.end()) {
                        const int id = n->second;
                        names.erase(n);
                        names[b] = id;
                    }
                    ops.push_back({Op::rename, 0, a, b});
                }
                return r;
            };
        };
        table.renameNoReplace = renameWith(real.renameNoReplace);
        table.rename = renameWith(real.rename);
        table.link = [this, real](const char* from, const char* to) {
            const int r = real.link(from, to);
            const std::string a = normal(from), b = normal(to);
            if (r == 0 && inside(a)) {
                if (names.count(a)) names[b] = names[a];
                ops.push_back({Op::link, 0, a, b});
            }
            return r;
        };
        // linkat of /proc/self/fd/N, or of descriptor N itself with an empty path and
        // AT_EMPTY_PATH, names the open file N; of any other path, as link.
        table.linkat = [this, real](int fromDir, const char* from, int toDir, const char* to,
                                    int flags) {
            const int r = real.linkat(fromDir, from, toDir, to, flags);
            const bool emptyPath = (flags & AT_EMPTY_PATH) != 0 && from[0] == '\0';
            const std::string a = emptyPath ? std::string() : normal(from), b = normal(to);
            constexpr std::string_view byDescriptor = "/proc/self/fd/";
            if (r != 0 || !inside(b)) return r;
            if (emptyPath || a.starts_with(byDescriptor)) {
                const auto f =
                    fileFds.find(emptyPath ? fromDir : std::atoi(a.c_str() + byDescriptor.size()));
                if (f != fileFds.end()) {
                    names[b] = f->second.id;
                    ops.push_back({Op::name, f->second.id, {}, b});
                }
            } else if (inside(a)) {
                if (names.count(a)) names[b] = names[a];
                ops.push_back({Op::link, 0, a, b});
            }
            return r;
        };
        table.unlink = [this, real](const char* path) {
            const int r = real.unlink(path);
            const std::string p = normal(path);
            if (r == 0 && inside(p)) {
                names.erase(p);
                ops.push_back({Op::unlink, 0, p});
            }
            return r;
        };
        table.mkdir = [this, real](const char* path, mode_t mode) {
            const int r = real.mkdir(path, mode);
            const std::string p = normal(path);
            if (r == 0 && inside(p)) ops.push_back({Op::mkdir, 0, p});
            return r;
        };
    }

    struct OpenFile {
        int id;
        bool append;
    };
    // Where a positioned write at offset lands in the open file.
    static std::uint64_t landing(int fd, const OpenFile& file, off_t offset) {
        struct stat info {};
        if (!file.append) return std::uint64_t(offset);
        return ::fstat(fd, &info) == 0 ? std::uint64_t(info.st_size) : 0;
    }
    platform::Syscalls previous;
    std::string root;
    std::map<std::string, int> names;
    std::map<int, OpenFile> fileFds;
    std::map<int, std::string> dirFds;
    int nextId = 1;
};

// Whether op i of the first k operations has reached the disk for sure: a sync of its file,
// or of the directory it changes, completed after it and before the cut.
bool isDurable(const std::vector<Op>& ops, std::size_t i, std::size_t k) {
    const Op& op = ops[i];
    for (std::size_t j = i + 1; j < k; ++j) {
        const Op& s = ops[j];
        if (s.kind == Op::syncAll) return true;
        switch (op.kind) {
            case Op::write:
            case Op::truncate:
                if (s.kind == Op::syncFile && s.id == op.id) return true;
                break;
            case Op::create:
            case Op::unlink:
            case Op::mkdir:
                if (s.kind == Op::syncDir && s.path == parentOf(op.path)) return true;
                break;
            case Op::name:
                if (s.kind == Op::syncDir && s.path == parentOf(op.target)) return true;
                break;
            case Op::rename:
            case Op::link:
                if (s.kind == Op::syncDir &&
                    (s.path == parentOf(op.target) || s.path == parentOf(op.path))) {
                    return true;
                }
                break;
            default:
                return true;
        }
    }
    return false;
}

// Calls check once for every distinct state of the files a power cut can leave after k of the
// recorded operations, k from 0 to all of them: the durable operations applied, and every
// subset of the others (or every prefix of them and a random sample, seeded, when there are
// too many). The state after all of them is checked once more with k at the end. cut names
// the moment.
void forEachCutState(
    const std::vector<Op>& ops, const FileState& initial, std::uint64_t seed,
    const std::function<void(const FileState&, std::size_t k, const std::string& cut)>& check) {
    std::mt19937_64 random(seed);
    const std::size_t perCut = pointBudget(64, 12);
    std::set<std::string> seen;
    for (std::size_t k = 0; k <= ops.size(); ++k) {
        std::vector<std::size_t> open;  // operations that may or may not have reached the disk
        std::vector<std::size_t> durable;
        for (std::size_t i = 0; i < k; ++i) {
            (isDurable(ops, i, k) ? durable : open).push_back(i);
        }
        std::vector<std::vector<bool>> subsets;
        if (open.size() < 64 && (std::size_t{1} << open.size()) <= perCut) {
            for (std::size_t m = 0; m < (std::size_t{1} << open.size()); ++m) {
                std::vector<bool> s(open.size());
                for (std::size_t b = 0; b < open.size(); ++b) s[b] = (m >> b) & 1;
                subsets.push_back(s);
            }
        } else {
            // Every prefix (the disk kept the first ones, in order), and random subsets.
            for (std::size_t n = 0; n <= open.size(); ++n) {
                std::vector<bool> s(open.size());
                std::fill_n(s.begin(), n, true);
                subsets.push_back(s);
            }
            for (std::size_t r = 0; r < perCut; ++r) {
                std::vector<bool> s(open.size());
                for (std::size_t b = 0; b < open.size(); ++b) s[b] = random() & 1;
                subsets.push_back(s);
            }
        }
        for (const std::vector<bool>& keep : subsets) {
            FileState state = initial;
            std::size_t o = 0;
            for (std::size_t i = 0; i < k; ++i) {
                const bool isOpen = o < open.size() && open[o] == i;
                if (!isOpen || keep[o]) state.apply(ops[i]);
                if (isOpen) ++o;
            }
            // The same files at the end are judged again: there the new message must be kept.
            if (!seen.insert(state.key() + (k == ops.size() ? "end" : "")).second) continue;
            check(state, k,
                  "cut after " + std::to_string(k) + " of " + std::to_string(ops.size()) +
                      " operations, " + std::to_string(open.size()) + " unsynced");
        }
    }
}

int syncCount(const std::vector<Op>& ops) {
    int syncs = 0;
    for (const Op& op : ops)
        syncs += op.kind == Op::syncFile || op.kind == Op::syncDir || op.kind == Op::syncAll;
    return syncs;
}

std::uint64_t crashSeed() {
    if (const char* s = std::getenv("QUILLON_CRASH_SEED"); s != nullptr) {
        return std::strtoull(s, nullptr, 10);
    }
    return 20240314;
}

}  // namespace

// ---------------------------------------------------------------------------------------

const FormatCase& formatCase(char letter) {
    for (const FormatCase& c : stress::allFormatCases()) {
        if (c.format == letter) return c;
    }
    return stress::allFormatCases().front();
}

Figures runKillSweep(const FormatCase& c, Scenario scenario) {
    Figures f;
    const SyncsSkipped fast;
    testing::TempDir dir;
    const std::string pristine = dir.file("pristine");
    const std::string base = dir.file("base");
    prepareBase(c, pristine, scenario);
    const Reference ref = makeReference(c, pristine, dir.file("reference"), scenario);
    const std::multiset<std::string> old = oldSerials(scenario);
    const std::string newSerial = stress::serialLine(newWriter, newPost);
    const bool create = scenario == Scenario::creation;

    copyTree(pristine, base);
    const std::string id = stress::areaIn(c, base);
    const std::vector<Call> calls =
        traceCalls([&] { return postMessage(c, id, newWriter, newPost, create); });
    const std::vector<KillPoint> points = killPoints(calls, pointBudget(100000, 60));
    for (const KillPoint& p : points) {
        copyTree(pristine, base);
        const int status = runChild([&] {
            installKiller(p);
            const ErrorCode e = postMessage(c, id, newWriter, newPost, create);
            return e == ErrorCode::none ? savedStatus : refusedStatus;
        });
        const std::string where = describe(p, kindName(calls[std::size_t(p.call - 1)].kind));
        if (status != killedStatus && status != savedStatus && status != refusedStatus) {
            count(f, Outcome::broken, false, where,
                  "the child ended with status " + std::to_string(status));
            continue;
        }
        // A post can take fewer calls than the counted one (a packet name free at the first
        // try); it then ran to its end, and what it reported must hold.
        const Listing l = listBase(c, base);
        std::string why;
        Outcome outcome = judge(l, old, ref, scenario, newSerial, why);
        if (status == savedStatus && outcome == Outcome::oldMessages) {
            outcome = Outcome::broken;
            why = "the post reported success, its message is missing";
        } else if (status == refusedStatus && outcome == Outcome::newMessage) {
            outcome = Outcome::broken;
            why = "the post reported failure, its message is there";
        }
        const bool nextOk = outcome != Outcome::broken && checkNextPost(c, base, l, ref, why);
        count(f, outcome, nextOk, where, why);
    }
    std::ostringstream what;
    what << c.name << " kill, " << scenarioName(scenario) << " (" << calls.size() << " calls, "
         << writesIn(calls) << " writes)";
    f.title = what.str();
    return f;
}

Figures runTwoWriterSweep(const FormatCase& c) {
    Figures f;
    const SyncsSkipped fast;
    testing::TempDir dir;
    const std::string pristine = dir.file("pristine");
    const std::string base = dir.file("base");
    prepareBase(c, pristine, Scenario::fewMessages);
    const Reference ref = makeReference(c, pristine, dir.file("reference"), Scenario::fewMessages);
    const std::multiset<std::string> old = oldSerials(Scenario::fewMessages);
    const std::string victimSerial = stress::serialLine(newWriter, newPost);

    copyTree(pristine, base);
    const std::string id = stress::areaIn(c, base);
    const std::vector<Call> calls =
        traceCalls([&] { return postMessage(c, id, newWriter, newPost, false); });
    const std::vector<KillPoint> points = killPoints(calls, pointBudget(150, 30), false);
    for (const KillPoint& p : points) {
        copyTree(pristine, base);
        int start[2], saved[2];
        if (::pipe(start) != 0) break;
        if (::pipe(saved) != 0) {
            ::close(start[0]);
            ::close(start[1]);
            break;
        }
        std::cout.flush();
        const auto waitForStart = [&] {
            ::close(start[1]);
            char go = 0;
            while (::read(start[0], &go, 1) < 0 && errno == EINTR) {
            }
        };
        const pid_t survivor = ::fork();
        if (survivor == 0) {
            ::close(saved[0]);
            waitForStart();
            installKiller(std::nullopt);
            for (int n = 0; n < survivorPosts; ++n) {
                if (postMessage(c, id, survivorWriter, n, false) == ErrorCode::none) {
                    const char reported = static_cast<char>(n);
                    (void)writeAll(saved[1], &reported, 1);
                }
            }
            ::_exit(0);
        }
        const pid_t victim = ::fork();
        if (victim == 0) {
            ::close(saved[0]);
            ::close(saved[1]);
            waitForStart();
            installKiller(p);
            (void)postMessage(c, id, newWriter, newPost, false);
            ::_exit(savedStatus);
        }
        ::close(saved[1]);
        ::close(start[0]);
        ::close(start[1]);  // both children start now
        const std::string reported = readAllFrom(saved[0]);
        ::close(saved[0]);
        for (const pid_t child : {survivor, victim}) {
            int status = 0;
            while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
        const std::string where =
            "victim " + describe(p, kindName(calls[std::size_t(p.call - 1)].kind));
        const Listing l = listBase(c, base);
        std::string why;
        Outcome outcome = Outcome::broken;
        if (!l.opened) {
            why = "the base does not open";
        } else if (!l.problems.empty()) {
            why = l.problems.front();
        } else {
            std::multiset<std::string> allowed = old;
            for (int n = 0; n < survivorPosts; ++n) {
                allowed.insert(stress::serialLine(survivorWriter, n));
            }
            allowed.insert(victimSerial);
            bool fits = std::includes(l.serials.begin(), l.serials.end(), old.begin(), old.end());
            for (const std::string& s : l.serials)
                fits = fits && l.serials.count(s) == 1 && allowed.count(s);
            for (const char n : reported) {
                if (!l.serials.count(stress::serialLine(survivorWriter, n))) {
                    fits = false;
                    why = "the survivor's saved " + stress::serialLine(survivorWriter, n) +
                          " is missing";
                }
            }
            if (fits && l.serials.count(victimSerial) &&
                l.bySerial.at(victimSerial).lines != ref.message.lines) {
                fits = false;
                why = "the victim's message is not whole";
            }
            if (fits) {
                outcome =
                    l.serials.count(victimSerial) ? Outcome::newMessage : Outcome::oldMessages;
            } else if (why.empty()) {
                why = "holds " + describe(l.serials);
            }
        }
        const bool nextOk = outcome != Outcome::broken && checkNextPost(c, base, l, ref, why);
        count(f, outcome, nextOk, where, why);
    }
    std::ostringstream what;
    what << c.name << " two writers, one killed (" << calls.size() << " calls, " << writesIn(calls)
         << " writes)";
    f.title = what.str();
    return f;
}

namespace {

// The operations a post (one message or a batch) makes on the base at base, whose files
// were initial; the post's own result goes to posted.
std::vector<Op> recordOps(const std::string& base, const FileState& initial, ErrorCode& posted,
                          const std::function<ErrorCode()>& post) {
    Recorder recorder(base, initial);
    posted = post();
    return recorder.ops;
}

}  // namespace

Figures runPowerLossSweep(const FormatCase& c, Scenario scenario) {
    Figures f;
    const SyncsSkipped fast;
    testing::TempDir dir;
    const std::string pristine = dir.file("pristine");
    const std::string base = dir.file("base");
    const std::string crashed = dir.file("crashed");
    prepareBase(c, pristine, scenario);
    const Reference ref = makeReference(c, pristine, dir.file("reference"), scenario);
    const std::multiset<std::string> old = oldSerials(scenario);
    const std::string newSerial = stress::serialLine(newWriter, newPost);

    copyTree(pristine, base);
    const FileState initial = scanState(base);
    ErrorCode posted = ErrorCode::none;
    const std::vector<Op> ops = recordOps(base, initial, posted, [&] {
        return postMessage(c, stress::areaIn(c, base), newWriter, newPost,
                           scenario == Scenario::creation);
    });
    EXPECT_EQ(posted, ErrorCode::none) << "the recorded post fails";

    const std::uint64_t seed = crashSeed();
    int lostAfterSave = 0;
    forEachCutState(
        ops, initial, seed, [&](const FileState& state, std::size_t k, const std::string& cut) {
            state.materialize(base, crashed);
            const Listing l = listBase(c, crashed);
            std::string why;
            const Outcome outcome = judge(l, old, ref, scenario, newSerial, why);
            bool nextOk = outcome != Outcome::broken && checkNextPost(c, crashed, l, ref, why);
            // Once the post has returned, what it reported saved must be there in every state.
            if (k == ops.size() && posted == ErrorCode::none && outcome == Outcome::oldMessages) {
                ++lostAfterSave;
                nextOk = false;
                why = "the message reported saved is lost";
            }
            count(f, outcome, nextOk, cut, why);
        });
    std::ostringstream what;
    what << c.name << " power loss, " << scenarioName(scenario) << " (" << ops.size()
         << " operations, " << syncCount(ops) << " syncs, seed " << seed << ", " << lostAfterSave
         << " states lose the saved message)";
    f.title = what.str();
    return f;
}

Figures runBatchKillSweep(const FormatCase& c, Scenario scenario) {
    Figures f;
    const SyncsSkipped fast;
    testing::TempDir dir;
    const std::string pristine = dir.file("pristine");
    const std::string base = dir.file("base");
    prepareBase(c, pristine, scenario);
    const BatchReference ref = makeBatchReference(c, pristine, dir.file("reference"), scenario);
    const bool create = scenario == Scenario::creation;
    const std::multiset<std::string> old = oldSerials(scenario);

    copyTree(pristine, base);
    const std::string id = stress::areaIn(c, base);
    const std::vector<Call> calls = traceCalls([&] { return postBatch(c, id, nullptr, create); });
    const std::vector<KillPoint> points = killPoints(calls, pointBudget(100000, 60));
    for (const KillPoint& p : points) {
        copyTree(pristine, base);
        int committed[2];
        if (::pipe(committed) != 0) break;
        const int status = runChild([&] {
            ::close(committed[0]);
            installKiller(p);
            const ErrorCode e = postBatch(
                c, id,
                [&] {
                    const char one = 1;
                    (void)writeAll(committed[1], &one, 1);
                },
                create);
            return e == ErrorCode::none ? savedStatus : refusedStatus;
        });
        ::close(committed[1]);
        const bool reported = !readAllFrom(committed[0]).empty();
        ::close(committed[0]);
        const std::string where = describe(p, kindName(calls[std::size_t(p.call - 1)].kind));
        if (status != killedStatus && status != savedStatus && status != refusedStatus) {
            count(f, Outcome::broken, false, where,
                  "the child ended with status " + std::to_string(status));
            continue;
        }
        const Listing l = listBase(c, base);
        std::string why;
        int held = judgeBatch(l, old, ref, scenario, why);
        if (held >= 0 && reported && held < batchPosts) {
            why = "commitBatch() returned none, " + std::to_string(batchPosts - held) +
                  " of its messages are missing";
            held = -1;
        } else if (held > 0 && !reported && status == refusedStatus) {
            why = "the batch failed, " + std::to_string(held) + " of its messages are there";
            held = -1;
        }
        const bool nextOk = held >= 0 && checkNextPost(c, base, l, ref.next, why);
        countBatch(f, held, nextOk, where, why);
    }
    std::ostringstream what;
    what << c.name << " batch kill, " << scenarioName(scenario) << " (" << batchPosts
         << " messages, " << calls.size() << " calls, " << writesIn(calls) << " writes)";
    f.title = what.str();
    return f;
}

Figures runBatchPowerLossSweep(const FormatCase& c, Scenario scenario) {
    Figures f;
    const SyncsSkipped fast;
    testing::TempDir dir;
    const std::string pristine = dir.file("pristine");
    const std::string base = dir.file("base");
    const std::string crashed = dir.file("crashed");
    prepareBase(c, pristine, scenario);
    const BatchReference ref = makeBatchReference(c, pristine, dir.file("reference"), scenario);
    const bool create = scenario == Scenario::creation;
    const std::multiset<std::string> old = oldSerials(scenario);

    copyTree(pristine, base);
    const FileState initial = scanState(base);
    ErrorCode posted = ErrorCode::none;
    const std::vector<Op> ops = recordOps(base, initial, posted, [&] {
        return postBatch(c, stress::areaIn(c, base), nullptr, create);
    });
    EXPECT_EQ(posted, ErrorCode::none) << "the recorded batch fails";

    const std::uint64_t seed = crashSeed();
    int lostAfterSave = 0;
    forEachCutState(
        ops, initial, seed, [&](const FileState& state, std::size_t k, const std::string& cut) {
            state.materialize(base, crashed);
            const Listing l = listBase(c, crashed);
            std::string why;
            int held = judgeBatch(l, old, ref, scenario, why);
            // After the batch's last sync every message of it is there in every state.
            if (k == ops.size() && posted == ErrorCode::none && held >= 0 && held < batchPosts) {
                ++lostAfterSave;
                why =
                    std::to_string(batchPosts - held) + " messages of the committed batch are lost";
                held = -1;
            }
            const bool nextOk = held >= 0 && checkNextPost(c, crashed, l, ref.next, why);
            countBatch(f, held, nextOk, cut, why);
        });
    std::ostringstream what;
    what << c.name << " batch power loss, " << scenarioName(scenario) << " (" << batchPosts
         << " messages, " << ops.size() << " operations, " << syncCount(ops) << " syncs, seed "
         << seed << ", " << lostAfterSave << " states lose a committed message)";
    f.title = what.str();
    return f;
}

void reportFigures(const std::string& what, const Figures& f) {
    const std::string title = f.title.empty() ? what : f.title;
    std::cout << "[crash figures] " << title << ": " << f.points << " points, " << f.oldOutcome
              << " old, " << f.newOutcome << " new, "
              << (f.partOutcome > 0 ? std::to_string(f.partOutcome) + " partly new, " : "")
              << f.failed << " failed" << std::endl;
    ::testing::Test::RecordProperty("points", f.points);
    ::testing::Test::RecordProperty("oldOutcome", f.oldOutcome);
    ::testing::Test::RecordProperty("newOutcome", f.newOutcome);
    ::testing::Test::RecordProperty("failed", f.failed);
    if (f.partOutcome > 0) ::testing::Test::RecordProperty("partOutcome", f.partOutcome);
    EXPECT_GT(f.points, 0) << what << ": nothing was tried";
    if (f.failed > 0) {
        std::string list;
        for (const auto& [kind, seen] : f.faults) {
            list +=
                "\n  " + std::to_string(seen.first) + " x " + kind + " (first " + seen.second + ")";
        }
        ADD_FAILURE() << title << ": " << f.failed << " of " << f.points
                      << " crash points break the base:" << list;
    }
}

}  // namespace quillon::crash
