// Cost of one post into a Hudson base as the base grows, db_bench style.
//
// Cases, each run on bases already holding 10, 10 000 and 60 000 messages (spread over
// four boards, one text block each):
//   open-close   openBase + closeBase only: the fixed cost every post pays
//   post-local   one local message of three lines, opened and closed like the driver does
//   post-echo    the same as echo mail with its ECHOMAIL.BBS entry
//
// One line per case: name, base size, microseconds per post, bytes written per post.
// Usage: bench_hudson_post [directory]   (default: the system's temporary directory)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/hudson/hudson_msg_base.h"
#include "formats/hudson/hudson_records.h"
#include "platform/syscalls.h"

namespace {

using namespace quillon;
namespace fs = std::filesystem;

// The base grows while it is timed: the case that starts at 10 messages ends at 210, so the
// printed size is the one at the first post.
constexpr int postsPerCase = 200;
// The largest case ends at 60 200 messages, still within the 16-bit message numbers, whose limit
// is 65 535. A larger size would wrap in the casts of buildBase.
constexpr int baseSizes[] = {10, 10000, 60000};
constexpr int boardsUsed = 4;

// Writes a base of n messages directly, the way a full base looks on disk.
void buildBase(const fs::path& dir, int n) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream headers(dir / "msghdr.bbs", std::ios::binary);
    std::ofstream index(dir / "msgidx.bbs", std::ios::binary);
    std::ofstream names(dir / "msgtoidx.bbs", std::ios::binary);
    std::ofstream text(dir / "msgtxt.bbs", std::ios::binary);
    HudsonInfo info;
    std::array<std::uint8_t, textBlockBytes> block{};
    const std::string body = "A message already in the base.\r";
    // The block holds a length byte and then the text: here 31, the body in bytes 1 to 31, and
    // zeros to the end.
    block[0] = static_cast<std::uint8_t>(body.size());
    std::copy(body.begin(), body.end(), block.begin() + 1);
    for (int i = 0; i < n; ++i) {
        HudsonMsgHeader h;
        // Message numbers start at 1 and text blocks at 0. With one block per message, message 1
        // owns block 0, message 2 block 1, so startBlock is simply i.
        h.msgNum = static_cast<std::uint16_t>(i + 1);
        h.startBlock = static_cast<std::uint16_t>(i);
        h.blockCount = 1;
        h.board = static_cast<std::uint8_t>(1 + i % boardsUsed);
        h.whoTo = "All";
        h.whoFrom = "Sysop";
        h.subject = "Filler";
        h.postDate = "01-01-24";
        h.postTime = "12:00";
        const auto hb = encodeHudsonHeader(h);
        headers.write(reinterpret_cast<const char*>(hb.data()), hb.size());
        // Record i of the header, index and name files must describe the same message, so number,
        // board and recipient are taken from h.
        const auto ib = encodeHudsonIndex({.msgNum = h.msgNum, .board = h.board});
        index.write(reinterpret_cast<const char*>(ib.data()), ib.size());
        const auto nb = encodeHudsonName(h.whoTo);
        names.write(reinterpret_cast<const char*>(nb.data()), nb.size());
        text.write(reinterpret_cast<const char*>(block.data()), block.size());
        // Boards count from 1, the array from 0. With n = 10, boards 1 and 2 get three messages
        // each, boards 3 and 4 two each.
        ++info.boardActive[h.board - 1];
    }
    info.highMsg = static_cast<std::uint16_t>(n);
    info.totalActive = static_cast<std::uint16_t>(n);
    const auto infoBytes = encodeHudsonInfo(info);
    std::ofstream(dir / "msginfo.bbs", std::ios::binary)
        .write(reinterpret_cast<const char*>(infoBytes.data()), infoBytes.size());
}

// Uses a fresh object per call, so each post pays for opening and closing. Without writeIt only
// those two remain, and echo has no effect.
bool postOne(const std::string& basePath, bool writeIt, bool echo) {
    HudsonMsgBase base;
    base.setBasePath(basePath);
    if (base.openBase() != ErrorCode::none) return false;
    if (writeIt) {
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
        base.setEchoPending(echo);
        base.setMailType(echo ? MailType::echo : MailType::local);
        if (base.writeMessage() != ErrorCode::none) return false;
    }
    return base.closeBase() == ErrorCode::none;
}

}  // namespace

int main(int argc, char** argv) {
    // The subdirectory is added even to a directory given by the caller, because buildBase and the
    // end of main delete root with all its contents.
    const fs::path root =
        (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "quillon-bench-hudson";
    std::uint64_t bytesWritten = 0;
    platform::Syscalls& calls = platform::syscalls();
    // The original entry is copied before it is replaced; calling through the table inside the
    // wrapper would make it call itself.
    const auto realWrite = calls.write;
    calls.write = [&](int fd, const void* bytes, size_t count) {
        const ssize_t put = realWrite(fd, bytes, count);
        // Adds what the call reports as written, not what was asked for: a short write counts in
        // part, a failed one (-1) not at all.
        if (put > 0) bytesWritten += static_cast<std::uint64_t>(put);
        return put;
    };
    const auto realPwrite = calls.pwrite;
    calls.pwrite = [&](int fd, const void* bytes, size_t count, off_t at) {
        const ssize_t put = realPwrite(fd, bytes, count, at);
        if (put > 0) bytesWritten += static_cast<std::uint64_t>(put);
        return put;
    };
    const auto realPwritev = calls.pwritev;
    calls.pwritev = [&](int fd, const struct iovec* pieces, int n, off_t at) {
        // The result covers all the pieces together, so one addition is enough.
        const ssize_t put = realPwritev(fd, pieces, n, at);
        if (put > 0) bytesWritten += static_cast<std::uint64_t>(put);
        return put;
    };

    struct Case {
        const char* name;
        bool writeIt;
        bool echo;
    };
    const Case cases[] = {
        {"open-close", false, false}, {"post-local", true, false}, {"post-echo", true, true}};
    std::printf("%-12s %10s %12s %14s\n", "case", "base size", "us/post", "bytes/post");
    for (const Case& c : cases) {
        for (int size : baseSizes) {
            // Rebuilt for every row, otherwise the 200 posts of the previous case would still be
            // in the base.
            buildBase(root, size);
            // The three digits stand directly before the directory, as in
            // 001/tmp/quillon-bench-hudson, so this string is for setBasePath and is not itself a
            // usable path.
            const std::string basePath = "001" + root.string();
            // Cleared per row, and the clock starts only after the build, so the averages cover
            // the posts alone.
            bytesWritten = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < postsPerCase; ++i) {
                if (!postOne(basePath, c.writeIt, c.echo)) {
                    std::fprintf(stderr, "%s: post %d into a base of %d failed\n", c.name, i, size);
                    return 1;
                }
            }
            const std::chrono::duration<double, std::micro> elapsed =
                std::chrono::steady_clock::now() - start;
            std::printf("%-12s %10d %12.1f %14.1f\n", c.name, size, elapsed.count() / postsPerCase,
                        static_cast<double>(bytesWritten) / postsPerCase);
        }
    }
    fs::remove_all(root);
    return 0;
}
