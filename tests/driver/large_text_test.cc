// A text far larger than the memory a post may use, posted through the real binary under an
// address-space limit: stored whole in a JAM base (from standard input, checked as UTF-8)
// and in a *.MSG area (from a file, converted to code page 437), with the post's peak
// resident memory at a small fixed bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underSanitizer = true;
#else
constexpr bool underSanitizer = false;
#endif

constexpr std::uint64_t megabyte = 1024 * 1024;
// The text is larger than the address space the post may take, which is larger than the
// post's memory may grow to.
constexpr std::uint64_t addressSpaceLimit = 150 * megabyte;
constexpr long peakResidentBoundKb = 32 * 1024;
constexpr std::uint64_t lineCount = 2'600'000;  // 80 bytes a line: about 200 MB

// Line i as the file holds it (without its line end): "é" is UTF-8 C3 A9.
std::string sourceLine(std::uint64_t i) {
    char head[32];
    std::snprintf(head, sizeof head, "Line %08llu \xC3\xA9 ", static_cast<unsigned long long>(i));
    std::string line(head);
    line.append(78 - line.size(), static_cast<char>('a' + i % 26));
    return line;
}

std::string writeText(const TempDir& dir) {
    const std::string name = dir.file("big.txt");
    std::FILE* f = std::fopen(name.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::string block;
    for (std::uint64_t i = 0; i < lineCount; ++i) {
        block += sourceLine(i) + "\r\n";
        if (block.size() > megabyte || i + 1 == lineCount) {
            EXPECT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
            block.clear();
        }
    }
    EXPECT_EQ(std::fclose(f), 0);
    return name;
}

struct LimitedRun {
    int exitCode = -1;
    std::string output;
};

// Runs quillon with its address space limited, standard input from stdinFile (or
// /dev/null) and TMPDIR in the test's directory.
LimitedRun runLimited(const TempDir& dir, const std::vector<std::string>& args,
                      const std::string& stdinFile = "/dev/null") {
    const std::string outFile = dir.file("out.txt");
    std::vector<std::string> argv = {testing::quillonBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{addressSpaceLimit, addressSpaceLimit};
        const int in = open(stdinFile.c_str(), O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (setrlimit(RLIMIT_AS, &limit) != 0 || in < 0 || out < 0 || dup2(in, 0) < 0 ||
            dup2(out, 1) < 0 || dup2(out, 2) < 0 || setenv("TMPDIR", dir.path().c_str(), 1) != 0) {
            _exit(127);
        }
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            dir.readFile("out.txt")};
}

// Checks that the stored file holds, from offset on, the text's lines as stored (CR after
// each, "é" as code page 437 0x82 when converted) with no line missing, reordered or
// changed; control lines (0x01) are passed over, and so is a NUL at the end.
void expectWholeText(const std::string& stored, std::uint64_t offset, bool converted) {
    std::FILE* f = std::fopen(stored.c_str(), "rb");
    ASSERT_NE(f, nullptr) << stored;
    ASSERT_EQ(std::fseek(f, static_cast<long>(offset), SEEK_SET), 0);
    std::uint64_t next = 0;
    std::uint64_t mismatches = 0;
    std::string line;
    const auto endLine = [&] {
        if (!line.empty() && line.front() == '\x01') {
            line.clear();
            return;
        }
        std::string expected = sourceLine(next++);
        if (converted) expected.replace(expected.find("\xC3\xA9"), 2, "\x82");
        if (line != expected && mismatches++ < 3)
            ADD_FAILURE() << "line " << next - 1 << ": " << line;
        line.clear();
    };
    std::vector<char> buffer(megabyte);
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) {
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\r') {
                endLine();
            } else if (buffer[i] != '\0') {
                line.push_back(buffer[i]);
            }
        }
    }
    std::fclose(f);
    EXPECT_TRUE(line.empty()) << "text after the last CR: " << line.substr(0, 80);
    EXPECT_EQ(next, lineCount);
    EXPECT_EQ(mismatches, 0u);
}

TEST(LargeTextTest, TextLargerThanTheMemoryLimitIsStoredWhole) {
    if (underSanitizer) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
    }
    TempDir dir;
    const std::string text = writeText(dir);

    // JAM from standard input: the text is spilled to a temporary file and read twice.
    const std::string jam = dir.makeDir("jam") + "/base";
    ASSERT_EQ(testing::runProgram(testing::quillonBaseBinary(), {"create", "J" + jam}).exitCode, 0);
    const LimitedRun toJam = runLimited(dir, {"/AJ" + jam, "/R-", "/XUTF-8"}, text);
    ASSERT_EQ(toJam.exitCode, 0) << toJam.output;
    // A new base's .JDT holds the one message's text from its first byte.
    expectWholeText(jam + ".jdt", 0, false);

    // *.MSG from the file, converted: the text follows the 190-byte header.
    const std::string area = dir.makeDir("area");
    const LimitedRun toMsg = runLimited(dir, {"/AF" + area, "/R" + text, "/XUTF-8:CP437"});
    ASSERT_EQ(toMsg.exitCode, 0) << toMsg.output;
    std::vector<std::string> stored;
    for (const auto& entry : std::filesystem::directory_iterator(area)) {
        stored.push_back(entry.path().string());
    }
    ASSERT_EQ(stored.size(), 1u);
    expectWholeText(stored[0], 190, true);

    // Nothing of the spilled standard input is left in the temporary directory.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"area", "big.txt", "jam", "out.txt"}));

    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    std::printf("peak resident memory of the posts: %ld KiB\n", usage.ru_maxrss);
    EXPECT_LT(usage.ru_maxrss, peakResidentBoundKb);
}

}  // namespace
}  // namespace quillon
