// bench_pkt_post: the cost of writing one packet (the driver's full open, write, close
// cycle) into a packet directory that already holds 0 and 1 000 other files.
//
// Cases (one output line each: name, files already there, µs per post, bytes written per
// post, write calls per post):
//   post   empty directory
//   post   directory of 1 000 files
//
// A packet needs no directory search: it gets a unique temporary name and is renamed to
// DDHHMMhh.PKT, so the cost does not grow with the directory. Posts within one hundredth
// of a second take the next hundredths values; 90 posts per case stay below the 100 names
// a minute offers.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "formats/pkt/pkt_msg_base.h"
#include "platform/syscalls.h"

namespace {

using namespace quillon;
namespace fs = std::filesystem;

struct Case {
    const char* name;
    int existingFiles;
};
constexpr Case cases[] = {{"post", 0}, {"post", 1000}};
constexpr int postsPerCase = 90;
constexpr int textLines = 20;

const std::string sampleLine(60, 'x');

ErrorCode postOne(const std::string& dir, int n) {
    PktMsgBase base;
    base.setBasePath(dir);
    if (const ErrorCode e = base.openBase(); e != ErrorCode::none) return e;
    base.beginNewMessage();
    base.setToName("All");
    base.setFromName("Bench");
    base.setSubject("Post " + std::to_string(n));
    base.setPacketRevision(1, 11);
    base.setPacketCapability(1);
    base.setPacketProductCode(0x00FE);
    base.appendKludge(
        "\x01"
        "AREA:BENCH");
    base.setOrigAddress({2, 280, 1, 0});
    base.setDestAddress({2, 280, 2, 0});
    base.appendKludge("\x01MSGID: 2:280/1 12345678");
    base.appendKludge("\x01PID: Quillon v1.11");
    for (int i = 0; i < textLines; ++i) base.appendLine(sampleLine);
    base.setDate("03-14-24");
    base.setTime("15:09:26");
    base.setLocal(true);
    base.setMailType(MailType::echo);
    base.appendLine("---");
    base.appendLine(" * Origin: Bench (2:280/1)");
    const ErrorCode e = base.writeMessage();
    (void)base.closeBase();
    base.destroy();
    return e;
}

}  // namespace

int main() {
    const fs::path scratch =
        fs::temp_directory_path() / ("bench-pkt-" + std::to_string(::getpid()));
    std::uint64_t bytesWritten = 0;
    std::uint64_t writeCalls = 0;
    const auto realWrite = platform::syscalls().write;
    platform::syscalls().write = [&](int fd, const void* bytes, size_t count) {
        const ssize_t done = realWrite(fd, bytes, count);
        if (done > 0) bytesWritten += static_cast<std::uint64_t>(done);
        ++writeCalls;
        return done;
    };

    std::printf("%-8s %10s %12s %12s %12s\n", "case", "files", "µs/post", "bytes/post",
                "writes/post");
    int status = 0;
    for (const Case& c : cases) {
        const fs::path root = scratch / std::to_string(c.existingFiles);
        fs::create_directories(root);
        for (int i = 0; i < c.existingFiles; ++i) {
            std::ofstream(root / (std::to_string(i) + ".out")) << "x";
        }
        bytesWritten = writeCalls = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < postsPerCase; ++n) {
            if (postOne(root.string(), n) != ErrorCode::none) status = 1;
        }
        const std::chrono::duration<double, std::micro> elapsed =
            std::chrono::steady_clock::now() - start;
        std::printf("%-8s %10d %12.1f %12.1f %12.1f\n", c.name, c.existingFiles,
                    elapsed.count() / postsPerCase,
                    static_cast<double>(bytesWritten) / postsPerCase,
                    static_cast<double>(writeCalls) / postsPerCase);
        fs::remove_all(root);
    }
    fs::remove_all(scratch);
    if (status != 0) std::printf("some posts failed\n");
    return status;
}
