// The console: lines as given, colours only on a terminal without NO_COLOR, one write per
// line, and no waiting for a key without a terminal.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "tests/platform/platform_fixtures.h"

namespace quillon::platform {
namespace {

// Runs body in a child whose standard output is the given descriptor (and standard input
// /dev/null), and returns everything readable from readEnd afterwards.
std::string outputOfChild(int childOut, int readEnd, const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(readEnd);
        ::dup2(childOut, STDOUT_FILENO);
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        body();
        ::_exit(0);
    }
    ::close(childOut);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string output;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(readEnd, buffer, sizeof buffer)) > 0) output.append(buffer, got);
    ::close(readEnd);
    return output;
}

const char statusLine[] = "\xE2\x96\xA0 Message Saved to News";  // "■" in UTF-8

void writeSample() {
    writeConsoleLine("Banner", 11);
    writeConsoleLine(statusLine, 7);
    writeConsoleText("Error", 12);
    waitForKey();  // standard input is no terminal: must return at once
}

TEST(ConsoleTest, RedirectedOutputCarriesNoEscapeSequences) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const std::string output = outputOfChild(pipeEnds[1], pipeEnds[0], writeSample);
    EXPECT_EQ(output, std::string("Banner\n") + statusLine + "\nError");
}

TEST(ConsoleTest, TerminalGetsAnsiColoursUnlessNoColorIsSet) {
    for (const bool noColour : {false, true}) {
        SCOPED_TRACE(noColour ? "NO_COLOR=1" : "NO_COLOR unset");
        testing::ScopedEnv env("NO_COLOR",
                               noColour ? std::optional<std::string>("1") : std::nullopt);
        int master = -1;
        int slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const std::string output = outputOfChild(slave, master, [] {
            writeConsoleLine("Banner", 11);
            writeConsoleLine("plain", 7);
            writeConsoleLine("Error", 12);
        });
        // The terminal turns each line end into CR LF.
        if (noColour) {
            EXPECT_EQ(output, "Banner\r\nplain\r\nError\r\n");
        } else {
            EXPECT_EQ(output, "\x1b[96mBanner\x1b[0m\r\nplain\r\n\x1b[91mError\x1b[0m\r\n");
        }
    }
}

TEST(ConsoleTest, EachLineIsOneWrite) {
    testing::SyscallGuard guard;
    std::vector<std::string> writes;
    syscalls().write = [&](int fd, const void* bytes, size_t count) -> ssize_t {
        if (fd == STDOUT_FILENO) writes.emplace_back(static_cast<const char*>(bytes), count);
        return static_cast<ssize_t>(count);
    };
    const std::string longLine(5000, 'x');
    writeConsoleLine(longLine, 7);
    writeConsoleLine("", 7);
    platform::restoreSyscalls();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], longLine + "\n");
    EXPECT_EQ(writes[1], "\n");
}

}  // namespace
}  // namespace quillon::platform
