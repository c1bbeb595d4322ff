// The JAM base header's reserved bytes (24-1023) belong to other programs: the husky tossers
// keep their scan's high-water mark at 24-27 and start their next scan after it. quillon-base
// create writes zeros there; every kind of post through the quillon binary, and the post after
// a run killed in the middle of its commit, keeps what another program put there, byte for
// byte, and leaves a base whose counts check clean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/syscalls.h"
#include "tests/stress/area_checks.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::ProgramRun;
using testing::runProgram;
using testing::TempDir;

constexpr std::size_t reservedAt = 24;
constexpr std::size_t reservedBytes = 1000;

// What another program left: a high-water mark of 7 at bytes 24-27, then bytes that are all
// different from zero.
std::string foreignReservedBytes() {
    std::string bytes(reservedBytes, '\0');
    bytes[0] = 7;
    for (std::size_t i = 4; i < reservedBytes; ++i) {
        bytes[i] = static_cast<char>(1 + (i * 37) % 255);
    }
    return bytes;
}

std::string reservedOf(const TempDir& dir) {
    return dir.readFile("news.jhr").substr(reservedAt, reservedBytes);
}

void plantReserved(const TempDir& dir, const std::string& bytes) {
    std::string jhr = dir.readFile("news.jhr");
    jhr.replace(reservedAt, reservedBytes, bytes);
    dir.writeFile("news.jhr", jhr);
}

ProgramRun quillonBase(const std::vector<std::string>& args) {
    return runProgram(testing::quillonBaseBinary(), args);
}

std::vector<std::string> echoArgs(const std::string& area, const std::string& pattern) {
    return {"/A" + area, "/R" + pattern, "/FJohn_Doe", "/TAll", "/SReserved", "/O2:250/20", "/YE"};
}

TEST(JamReservedBytesTest, CreateWritesZerosAndEveryPostKeepsWhatIsThere) {
    TempDir dir;
    const std::string area = "J" + dir.file("news");
    const ProgramRun created = quillonBase({"create", area});
    ASSERT_EQ(created.exitCode, 0) << created.output;
    EXPECT_EQ(reservedOf(dir), std::string(reservedBytes, '\0'));
    const std::string foreign = foreignReservedBytes();
    plantReserved(dir, foreign);

    const std::string one = dir.writeFile("one.txt", "A single text.\r\n");
    for (int n = 0; n < 5; ++n) {
        dir.writeFile("run/t" + std::to_string(n) + ".txt", "Text " + std::to_string(n) + "\r\n");
    }
    std::string longText;
    for (int line = 0; line < 60; ++line) longText += std::string(60, 'a' + line % 26) + "\r\n";
    const std::string split = dir.writeFile("long.txt", longText);
    std::vector<std::string> netmail = echoArgs(area, one);
    netmail.back() = "/YN";
    netmail.push_back("/D2:250/10");
    std::vector<std::string> splitPost = echoArgs(area, split);
    splitPost.push_back("/W1");
    struct Post {
        const char* what;
        std::vector<std::string> args;
    };
    const Post posts[] = {
        {"a single post", echoArgs(area, one)},
        {"a wildcard run", echoArgs(area, dir.file("run") + "/*.txt")},
        {"a netmail post", netmail},
        {"a split post", splitPost},
    };
    for (const Post& p : posts) {
        SCOPED_TRACE(p.what);
        const ProgramRun run = runProgram(testing::quillonBinary(), p.args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(reservedOf(dir), foreign);
        const ProgramRun check = quillonBase({"check", area});
        EXPECT_EQ(check.exitCode, 0) << check.output;
    }
}

// A run killed where its batch's texts, headers and base header are written but its index
// entries are not (or half of them): the count is too high and stray headers follow the last
// indexed one. The next post recounts, and writes nothing but the count there.
TEST(JamReservedBytesTest, PostAfterARunKilledInItsCommitKeepsThemAndSetsTheCount) {
    struct Case {
        const char* what;
        bool halfWritten;  // the index entries' write reaches the file half
    };
    for (const Case c : {Case{"before the index entries", false},
                         Case{"halfway through the index entries", true}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string area = "J" + dir.file("news");
        ASSERT_EQ(quillonBase({"create", area}).exitCode, 0);
        const std::string foreign = foreignReservedBytes();
        plantReserved(dir, foreign);
        const std::string one = dir.writeFile("one.txt", "Before the run.\r\n");
        ASSERT_EQ(runProgram(testing::quillonBinary(), echoArgs(area, one)).exitCode, 0);
        for (int n = 0; n < 3; ++n) {
            dir.writeFile("run/t" + std::to_string(n) + ".txt",
                          "Run " + std::to_string(n) + "\r\n");
        }

        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open("/dev/null", O_WRONLY);
            if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(99);
            const auto realWrite = platform::syscalls().write;
            quillon::testing::routePositionedThroughPlain();
            platform::syscalls().write = [realWrite, c](int fd, const void* bytes, size_t n) {
                std::error_code error;
                const std::string target =
                    std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error)
                        .string();
                if (!target.ends_with(".jdx")) return realWrite(fd, bytes, n);
                if (c.halfWritten) (void)realWrite(fd, bytes, n / 2);
                ::_exit(86);
            };
            ::_exit(runQuillon(echoArgs(area, dir.file("run") + "/*.txt"), stress::allFormats()));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 86) << "the run was not killed at its index entries";
        EXPECT_EQ(reservedOf(dir), foreign);

        const std::string next = dir.writeFile("next.txt", "After the kill.\r\n");
        const ProgramRun after = runProgram(testing::quillonBinary(), echoArgs(area, next));
        ASSERT_EQ(after.exitCode, 0) << after.output;
        EXPECT_EQ(reservedOf(dir), foreign);
        const ProgramRun check = quillonBase({"check", area});
        EXPECT_EQ(check.exitCode, 0) << check.output;
        EXPECT_EQ(stress::checkJam(dir.file("news"), false), stress::Problems{});
    }
}

}  // namespace
}  // namespace quillon
