// What a Squish post promises about the disk: the frame, the link and the index entry reach
// stable storage before the base header that commits them, and the header before the post
// reports success; a text far larger than the memory a post may use is stored whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/squish/squish_msg_base.h"
#include "platform/syscalls.h"
#include "tests/formats/squish/squish_fixture.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {
namespace {

using namespace squishLayout;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underSanitizer = true;
#else
constexpr bool underSanitizer = false;
#endif

std::string createSquish(const TempDir& dir) {
    SquishMsgBase b;
    b.setBasePath(dir.file("area"));
    EXPECT_EQ(b.createBase(0, 0), ErrorCode::none);
    return dir.file("area");
}

// The system calls of one post in order: "W <file> <offset> <length>" and "S <file>", the file
// named by what the descriptor is (data or index), found through fstat's inode.
class CallLog {
  public:
    explicit CallLog(const std::string& base) {
        struct stat st {};
        ::stat((base + ".sqd").c_str(), &st);
        dataInode = st.st_ino;
        ::stat((base + ".sqi").c_str(), &st);
        indexInode = st.st_ino;
        auto& calls = platform::syscalls();
        const auto realWrite = calls.write;
        const auto realSync = calls.fsync;
        // The offset is asked of the kernel itself: the file layer skips seeks to where the
        // file already is, so the seeks it makes do not tell where every write lands.
        quillon::testing::routePositionedThroughPlain();
        calls.write = [=, this](int fd, const void* b, size_t n) {
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            const ssize_t done = realWrite(fd, b, n);
            if (done > 0) {
                events.push_back("W " + nameOf(fd) + " " + std::to_string(at) + " " +
                                 std::to_string(done));
            }
            return done;
        };
        calls.fsync = [=, this](int fd) {
            events.push_back("S " + nameOf(fd));
            return realSync(fd);
        };
    }
    ~CallLog() { platform::restoreSyscalls(); }
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    std::vector<std::string> events;

  private:
    std::string nameOf(int fd) const {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return "?";
        if (st.st_ino == dataInode) return "data";
        if (st.st_ino == indexInode) return "index";
        return "other";
    }
    ino_t dataInode = 0;
    ino_t indexInode = 0;
};

std::size_t find(const std::vector<std::string>& events, const std::string& what,
                 std::size_t from = 0) {
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i] == what) return i;
    }
    return events.size();
}

// The header write (256 bytes at offset 0 of the data file) comes after the frame, the link and
// the index entry are synced, and is synced itself before writeMessage returns.
TEST(SquishDurabilityTest, HeaderCommitsOnlyWhatIsAlreadySynced) {
    TempDir dir;
    const std::string base = createSquish(dir);
    for (int i = 0; i < 2; ++i) {  // the first post into an empty base, then an append
        SCOPED_TRACE(i);
        SquishMsgBase b;
        b.setBasePath(base);
        ASSERT_EQ(b.openBase(), ErrorCode::none);
        b.beginNewMessage();
        b.setToName("Sysop");
        b.appendLine("hello");
        std::vector<std::string> events;
        {
            CallLog log(base);
            ASSERT_EQ(b.writeMessage(), ErrorCode::none);
            events = log.events;
        }
        const std::size_t header = find(events, "W data 0 256");
        ASSERT_LT(header, events.size()) << ::testing::PrintToString(events);
        // Frame at endOfData (256 + 28 + 238 + 7 bytes a message) and the index entry.
        const std::string frame = "W data " + std::to_string(256 + i * (28 + 238 + 7)) + " " +
                                  std::to_string(28 + 238 + 7);
        const std::string entry = "W index " + std::to_string(12 * i) + " 12";
        EXPECT_LT(find(events, frame), header) << ::testing::PrintToString(events);
        EXPECT_LT(find(events, entry), header) << ::testing::PrintToString(events);
        const std::size_t dataSync = find(events, "S data", find(events, frame));
        const std::size_t indexSync = find(events, "S index", find(events, entry));
        EXPECT_LT(dataSync, header) << ::testing::PrintToString(events);
        EXPECT_LT(indexSync, header) << ::testing::PrintToString(events);
        EXPECT_LT(find(events, "S data", header), events.size())
            << ::testing::PrintToString(events);
        if (i == 1) {
            // The link from the first frame (its nextFrame at 256 + 4) before the barrier too.
            EXPECT_LT(find(events, "W data 256 28"), dataSync) << ::testing::PrintToString(events);
        }
    }
}

// A failing final sync means the message might not survive a power cut: it is not reported
// saved, and the base is as it was.
TEST(SquishDurabilityTest, FailedSyncIsAFailedPost) {
    for (int failAt = 1; failAt <= 4; ++failAt) {
        SCOPED_TRACE(failAt);
        TempDir dir;
        const std::string base = createSquish(dir);
        const std::string before = snapshotSquishBase(base);
        SquishMsgBase b;
        b.setBasePath(base);
        ASSERT_EQ(b.openBase(), ErrorCode::none);
        b.beginNewMessage();
        b.appendLine("hello");
        int syncs = 0;
        const auto realSync = platform::syscalls().fsync;
        platform::syscalls().fsync = [&](int fd) {
            if (++syncs == failAt) {
                errno = EIO;
                return -1;
            }
            return realSync(fd);
        };
        const ErrorCode e = b.writeMessage();
        platform::restoreSyscalls();
        EXPECT_NE(e, ErrorCode::none);
        b.destroy();
        EXPECT_EQ(snapshotSquishBase(base), before);
    }
}

// The writer held the whole text in memory twice (3.2 GB for a 2.2 GiB text) and died of an
// uncaught std::bad_alloc under a memory limit. A child process posts a text of 96 MiB with its
// address space limited to 48 MiB more than it uses before the post.
TEST(SquishDurabilityTest, TextLargerThanTheMemoryLimitIsStoredWhole) {
    if (underSanitizer) GTEST_SKIP() << "the sanitizers reserve more than the limit";
    TempDir dir;
    const std::string base = createSquish(dir);
    constexpr std::size_t textBytes = 96u << 20;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SquishMsgBase b;
        b.setBasePath(base);
        if (b.openBase() != ErrorCode::none) ::_exit(2);
        const std::string line(1023, 'q');
        long pages = 0;
        {
            std::FILE* statm = std::fopen("/proc/self/statm", "r");
            if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) ::_exit(3);
            std::fclose(statm);
        }
        const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (48u << 20);
        const struct rlimit lim = {limit, limit};
        if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(4);
        b.beginNewMessage();
        b.setToName("Sysop");
        for (std::size_t done = 0; done < textBytes; done += line.size() + 1) b.appendLine(line);
        ::_exit(b.writeMessage() == ErrorCode::none ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string data = readBytes(base + ".sqd");
    const std::uint32_t length = le32(data, 256 + messageLengthAt);
    EXPECT_EQ(length, 238u + textBytes + 1);
    EXPECT_EQ(data.size(), 256u + 28 + length);
    EXPECT_EQ(data.substr(256 + 28 + 238, 1024), std::string(1023, 'q') + "\r");
    EXPECT_EQ(data.substr(data.size() - 1025, 1025), std::string(1023, 'q') + "\r" + '\0');
    EXPECT_EQ(checkSquishBase(base).problems, std::vector<std::string>{});
}

}  // namespace
}  // namespace quillon::testing
