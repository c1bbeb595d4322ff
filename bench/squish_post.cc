// Cost of one post into a Squish base as the base grows, db_bench style.
//
// Cases, each run on bases already holding 10, 10 000 and 100 000 messages:
//   open-close    openBase + closeBase: opening reads the header (the index waits for
//                 the first read)
//   lock-unlock   lockBase + unlockBase on an open base: the fresh header, the index's
//                 size and its last entry read under the lock (a commit with no change
//                 writes nothing)
//   post          one three-line message, opened and closed as the driver does it: a plain
//                 append, which reads and writes the same bytes at every base size
//   post-trimmed  the same into a base at its maxMessages: every post also removes the
//                 oldest message, so the whole index is read, moves down one entry and is
//                 rewritten
//
// One line per case: name, base size, microseconds per post, bytes written and read per
// post. Usage: bench_squish_post [directory]   (default: the system's temporary directory)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "formats/squish/squish_msg_base.h"
#include "platform/syscalls.h"
#include "tests/formats/squish/squish_fixture.h"

namespace {

using namespace quillon;
namespace fs = std::filesystem;

constexpr int postsPerCase = 200;
constexpr int baseSizes[] = {10, 10000, 100000};

void buildBase(const fs::path& dir, int n, bool full) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    testing::SquishImage image;
    for (int i = 0; i < n; ++i) image.message("A message already in the base.\r", "All");
    if (full) image.maxMessages = n;
    image.write((dir / "area").string());
}

enum class Work { openClose, lockUnlock, post };

bool runOnce(const std::string& basePath, Work work) {
    SquishMsgBase base;
    base.setBasePath(basePath);
    if (base.openBase() != ErrorCode::none) return false;
    if (work == Work::lockUnlock) {
        if (!base.lockBase() || !base.unlockBase()) return false;
    } else if (work == Work::post) {
        base.beginNewMessage();
        base.setToName("All");
        base.setFromName("Quillon v1.11");
        base.setSubject("Benchmark");
        base.setOrigAddress({2, 250, 10, 0});
        base.appendKludge("\x01PID: Quillon v1.11");
        base.appendLine("A short automatic message, as a sysop's event posts it.");
        base.appendLine("---");
        base.appendLine(" * Origin: Bench (2:250/10)");
        base.setLocal(true);
        base.setDate("01-01-24");
        base.setTime("12:00:00");
        if (base.writeMessage() != ErrorCode::none) return false;
    }
    return base.closeBase() == ErrorCode::none;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root =
        (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "quillon-bench-squish";
    std::uint64_t bytesWritten = 0;
    std::uint64_t bytesRead = 0;
    platform::Syscalls& calls = platform::syscalls();
    const auto realWrite = calls.write;
    const auto realRead = calls.read;
    calls.write = [&](int fd, const void* bytes, size_t count) {
        const ssize_t put = realWrite(fd, bytes, count);
        if (put > 0) bytesWritten += static_cast<std::uint64_t>(put);
        return put;
    };
    calls.read = [&](int fd, void* bytes, size_t count) {
        const ssize_t got = realRead(fd, bytes, count);
        if (got > 0) bytesRead += static_cast<std::uint64_t>(got);
        return got;
    };
    const auto realPwrite = calls.pwrite;
    const auto realPwritev = calls.pwritev;
    const auto realPread = calls.pread;
    calls.pwrite = [&](int fd, const void* bytes, size_t count, off_t at) {
        const ssize_t put = realPwrite(fd, bytes, count, at);
        if (put > 0) bytesWritten += static_cast<std::uint64_t>(put);
        return put;
    };
    calls.pwritev = [&](int fd, const struct iovec* pieces, int n, off_t at) {
        const ssize_t put = realPwritev(fd, pieces, n, at);
        if (put > 0) bytesWritten += static_cast<std::uint64_t>(put);
        return put;
    };
    calls.pread = [&](int fd, void* bytes, size_t count, off_t at) {
        const ssize_t got = realPread(fd, bytes, count, at);
        if (got > 0) bytesRead += static_cast<std::uint64_t>(got);
        return got;
    };

    struct Case {
        const char* name;
        Work work;
        bool full;
    };
    const Case cases[] = {{"open-close", Work::openClose, false},
                          {"lock-unlock", Work::lockUnlock, false},
                          {"post", Work::post, false},
                          {"post-trimmed", Work::post, true}};
    std::printf("%-13s %10s %10s %12s %12s\n", "case", "base size", "us/post", "written/post",
                "read/post");
    for (const Case& c : cases) {
        for (int size : baseSizes) {
            buildBase(root, size, c.full);
            const std::string basePath = (root / "area").string();
            bytesWritten = 0;
            bytesRead = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < postsPerCase; ++i) {
                if (!runOnce(basePath, c.work)) {
                    std::fprintf(stderr, "%s: post %d into a base of %d failed\n", c.name, i, size);
                    return 1;
                }
            }
            const std::chrono::duration<double, std::micro> elapsed =
                std::chrono::steady_clock::now() - start;
            std::printf("%-13s %10d %10.1f %12.1f %12.1f\n", c.name, size,
                        elapsed.count() / postsPerCase,
                        static_cast<double>(bytesWritten) / postsPerCase,
                        static_cast<double>(bytesRead) / postsPerCase);
        }
    }
    fs::remove_all(root);
    return 0;
}
