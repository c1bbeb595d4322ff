// A batch never holds a base's lock while a text read waits. A JAM run reading its texts
// from a file system that stalls (a stopped FUSE server, a slow network mount) used to keep
// the JAM lock of its pending batch for as long as the read waited, and every other writer
// gave up after its 15 s of retries. The run here stalls on one of its texts (the system-call
// table of a forked run blocks that call until the test lets it go); meanwhile the real
// quillon binary posts into the same base and must succeed.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/run.h"
#include "formats/register_all.h"
#include "msgbase/format_registry.h"
#include "platform/syscalls.h"
#include "tests/stress/area_checks.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

enum class Stall { open, firstRead, readPastTheFirstBlock };

struct Case {
    const char* what;
    Stall stall;
    bool largeText;  // the stalled text is larger than the block read ahead
};

// In the forked run: the call on the run's second text (in the order the run opens them)
// that the case names tells the test through reached, then waits until release is written.
void stallSecondText(const std::string& textDir, Stall stall, int reached, int release) {
    platform::Syscalls& table = platform::syscalls();
    struct State {
        int textsOpened = 0;
        int stalledFd = -1;
        int reads = 0;
        bool done = false;
    };
    auto* state = new State;  // lives as long as the child
    const auto wait = [=] {
        state->done = true;
        const char byte = 1;
        (void)::write(reached, &byte, 1);
        char got = 0;
        (void)::read(release, &got, 1);
    };
    table.open = [=, real = table.open](const char* path, int flags, mode_t mode) {
        const bool text = std::string(path).starts_with(textDir);
        if (text && ++state->textsOpened == 2) {
            if (stall == Stall::open && !state->done) wait();
            const int fd = real(path, flags, mode);
            state->stalledFd = fd;
            return fd;
        }
        return real(path, flags, mode);
    };
    quillon::testing::routePositionedThroughPlain();
    table.read = [=, real = table.read](int fd, void* buffer, size_t count) {
        if (fd == state->stalledFd && !state->done) {
            ++state->reads;
            if ((stall == Stall::firstRead && state->reads == 1) ||
                (stall == Stall::readPastTheFirstBlock && state->reads == 2)) {
                wait();
            }
        }
        return real(fd, buffer, count);
    };
}

bool waitForByte(int fd, int seconds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, seconds * 1000) != 1) return false;
    char byte = 0;
    return ::read(fd, &byte, 1) == 1;
}

TEST(StalledTextTest, ASecondWriterIsNotHeldBackByAStalledTextRead) {
    const Case cases[] = {
        {"the open of a text waits", Stall::open, false},
        {"the first read of a text waits", Stall::firstRead, false},
        {"a read past the first block of a large text waits", Stall::readPastTheFirstBlock, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string areaId = "J" + dir.file("jam");
        ASSERT_EQ(stress::createArea(areaId), ErrorCode::none);
        for (const char* name : {"a", "b", "c"}) {
            const std::string body =
                c.largeText ? std::string(100 * 1024, 'x') + "\r\n" : std::string("small\r\n");
            dir.writeFile(std::string("in/") + name + ".txt", body);
        }
        int reached[2];
        int release[2];
        ASSERT_EQ(::pipe2(reached, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            const int out = ::open(dir.file("run.txt").c_str(), O_WRONLY | O_CREAT, 0644);
            if (out < 0 || ::dup2(out, 1) < 0) ::_exit(126);
            stallSecondText(dir.file("in/"), c.stall, reached[1], release[0]);
            FormatRegistry registry;
            (void)registerAllFormats(registry);
            ::_exit(runQuillon(
                {"/A" + areaId, "/R" + dir.file("in/*.txt"), "/FSysop", "/TAll", "/SStalled"},
                registry));
        }
        ASSERT_GT(child, 0);
        ::close(reached[1]);
        ::close(release[0]);
        const bool stalled = waitForByte(reached[0], 120);
        EXPECT_TRUE(stalled) << "the run never came to its second text";
        if (stalled) {
            dir.writeFile("other.txt", "from another writer\r\n");
            const testing::ProgramRun other = testing::runProgram(
                testing::quillonBinary(),
                {"/A" + areaId, "/R" + dir.file("other.txt"), "/FOther", "/TAll", "/SOther"});
            EXPECT_EQ(other.exitCode, 0) << other.output;
            EXPECT_NE(other.output.find("Message Saved"), std::string::npos) << other.output;
        }
        const char byte = 1;
        EXPECT_EQ(::write(release[1], &byte, 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n"
                                                                   << dir.readFile("run.txt");
        ::close(reached[0]);
        ::close(release[1]);
        EXPECT_EQ(stress::readArea(areaId).messages.size(), 4u) << dir.readFile("run.txt");
        EXPECT_TRUE(stress::checkJam(dir.file("jam")).empty());
    }
}

}  // namespace
}  // namespace quillon
