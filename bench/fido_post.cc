// bench_fido_post: the cost of one post into a Fido *.MSG area (the driver's full open,
// write, close cycle) that already holds 10, 1 000 and 10 000 messages, and of reading a
// whole area back.
//
// Cases (one output line each: name, base size, µs per post or per message read, bytes
// written per post, write calls per post):
//   post   area of 10 messages
//   post   area of 1 000 messages
//   post   area of 10 000 messages
//   read   area of 10 000 messages (seek, readHeader and every line, per message)
//
// A post costs one directory search: the format has no index, the next number is the
// highest file name plus one, and only a search at the moment of writing sees what other
// writers published. That search (and the sort of its names) grows with the area; the rest
// of a post (work file, one write of header and text, rename) does not. Reading lists the
// directory once, so n messages cost one search plus n opens.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "formats/fido/fido_msg_base.h"
#include "platform/syscalls.h"

namespace {

using namespace quillon;
namespace fs = std::filesystem;

struct Case {
    const char* name;
    int baseSize;
};
constexpr Case cases[] = {{"post", 10}, {"post", 1000}, {"post", 10000}, {"read", 10000}};
constexpr int postsPerCase = 200;
constexpr int textLines = 20;

const std::string sampleLine(60, 'x');

// An area of the given size, written directly (not through the class, which is measured).
void makeArea(const fs::path& dir, int size) {
    fs::create_directories(dir);
    std::string message(190, '\0');
    message.replace(0, 5, "Bench");
    message.replace(36, 3, "All");
    message.replace(144, 19, "14 Mar 24  15:09:26");
    for (int i = 0; i < textLines; ++i) message += sampleLine + "\r";
    for (int n = 1; n <= size; ++n) {
        std::ofstream(dir / (std::to_string(n) + ".msg"), std::ios::binary) << message;
    }
}

ErrorCode postOne(const std::string& dir, int n) {
    FidoMsgBase base;
    base.setBasePath(dir);
    if (const ErrorCode e = base.openBase(); e != ErrorCode::none) return e;
    base.beginNewMessage();
    base.setToName("All");
    base.setFromName("Bench");
    base.setSubject("Post " + std::to_string(n));
    base.setOrigAddress({2, 280, 1, 0});
    base.setDestAddress({2, 280, 2, 0});
    base.appendKludge("\x01MSGID: 2:280/1 12345678");
    base.appendKludge("\x01PID: Quillon v1.11");
    for (int i = 0; i < textLines; ++i) base.appendLine(sampleLine);
    base.setDate("03-14-24");
    base.setTime("15:09:26");
    base.setLocal(true);
    base.setSent(true);
    base.setMailType(MailType::net);
    const ErrorCode e = base.writeMessage();
    (void)base.closeBase();
    base.destroy();
    return e;
}

int readAll(const std::string& dir) {
    FidoMsgBase base;
    base.setBasePath(dir);
    int messages = 0;
    for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
        base.readHeader();
        while (!base.atTextEnd()) (void)base.readLine(80);
        ++messages;
    }
    return messages;
}

}  // namespace

int main() {
    const fs::path scratch =
        fs::temp_directory_path() / ("bench-fido-" + std::to_string(::getpid()));
    std::uint64_t bytesWritten = 0;
    std::uint64_t writeCalls = 0;
    const auto realWrite = platform::syscalls().write;
    platform::syscalls().write = [&](int fd, const void* bytes, size_t count) {
        const ssize_t done = realWrite(fd, bytes, count);
        if (done > 0) bytesWritten += static_cast<std::uint64_t>(done);
        ++writeCalls;
        return done;
    };

    std::printf("%-8s %10s %12s %12s %12s\n", "case", "base size", "µs/op", "bytes/post",
                "writes/post");
    int status = 0;
    for (const Case& c : cases) {
        const fs::path root = scratch / std::to_string(c.baseSize);
        makeArea(root, c.baseSize);
        const std::string dir = root.string();
        bytesWritten = writeCalls = 0;
        int ops = postsPerCase;
        const auto start = std::chrono::steady_clock::now();
        if (std::string(c.name) == "read") {
            ops = readAll(dir);
            if (ops != c.baseSize) status = 1;
        } else {
            for (int n = 0; n < postsPerCase; ++n) {
                if (postOne(dir, n) != ErrorCode::none) status = 1;
            }
        }
        const std::chrono::duration<double, std::micro> elapsed =
            std::chrono::steady_clock::now() - start;
        std::printf("%-8s %10d %12.1f %12.1f %12.1f\n", c.name, c.baseSize, elapsed.count() / ops,
                    static_cast<double>(bytesWritten) / postsPerCase,
                    static_cast<double>(writeCalls) / postsPerCase);
        fs::remove_all(root);
    }
    fs::remove_all(scratch);
    if (status != 0) std::printf("some operations failed\n");
    return status;
}
