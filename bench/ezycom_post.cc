// bench_ezycom_post: the cost of one post into an Ezycom board (the driver's full open,
// write, close cycle) in bases that already hold 10, 10 000 and 100 000 messages. The cost
// must not grow with the base: a post appends to the board's files and the fast index, and
// updates one count.
//
// Cases (one output line each: name, base size, µs per post, bytes written per post):
//   post   base of 10 messages
//   post   base of 10 000 messages
//   post   base of 100 000 messages
// The messages of a base are split between board 1 (AREA1) and board 101 (AREA2); the
// posts go to board 1.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/ezycom/ezycom_msg_base.h"
#include "formats/ezycom/ezycom_records.h"
#include "platform/syscalls.h"
#include "support/byte_order.h"
#include "support/crc32.h"

namespace {

using namespace quillon;
namespace fs = std::filesystem;

struct Case {
    const char* name;
    std::uint32_t baseSize;
};
constexpr Case cases[] = {{"post", 10}, {"post", 10000}, {"post", 100000}};
constexpr int postsPerCase = 500;
constexpr int textLines = 20;

const std::string sampleLine(60, 'x');

void writeBoard(const fs::path& area, std::uint16_t board, std::uint32_t messages,
                std::ofstream& fast) {
    const std::string number =
        (board < 100 ? (board < 10 ? "00" : "0") : "") + std::to_string(board);
    std::ofstream headers(area / ("msgh" + number + ".bbs"), std::ios::binary);
    std::ofstream texts(area / ("msgt" + number + ".bbs"), std::ios::binary);
    std::string text;
    for (int i = 0; i < textLines; ++i) text += sampleLine + "\r";
    text.push_back('\0');
    for (std::uint32_t n = 1; n <= messages; ++n) {
        EzycomMsgHeader h;
        h.textStart = static_cast<std::int32_t>((n - 1) * text.size());
        h.textLength = static_cast<std::int32_t>(text.size());
        h.whoTo = "All";
        h.whoFrom = "Bench";
        h.subject = "Message " + std::to_string(n);
        h.msgAttr = ezycomMsgAttr::local;
        const EzycomHeaderBytes bytes = encodeEzycomHeader(h);
        headers.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        texts.write(text.data(), static_cast<std::streamsize>(text.size()));
        const EzycomFastIndexBytes entry = encodeEzycomFastIndex(
            {.toCrc = crc32Of("ALL"), .board = board, .msgNum = static_cast<std::uint16_t>(n)});
        fast.write(reinterpret_cast<const char*>(entry.data()), entry.size());
    }
}

// A base of the given size, written directly (not through the class, which is measured).
void makeBase(const fs::path& root, std::uint32_t size) {
    fs::create_directories(root / "AREA1");
    fs::create_directories(root / "AREA2");
    std::ofstream fast(root / "msgfast.bbs", std::ios::binary);
    const std::uint32_t first = size / 2;
    writeBoard(root / "AREA1", 1, first, fast);
    writeBoard(root / "AREA2", 101, size - first, fast);
    std::string counts(ezycomCountFileBytes, '\0');
    std::span<std::uint8_t> c(reinterpret_cast<std::uint8_t*>(counts.data()), counts.size());
    putLe16(c, 0, static_cast<std::uint16_t>(first));
    putLe16(c, 200, static_cast<std::uint16_t>(size - first));
    std::ofstream(root / "msgcount.bbs", std::ios::binary) << counts;
    std::ofstream(root / "msgexprt.bbs", std::ios::binary) << std::string(1024, '\0');
}

ErrorCode postOne(const std::string& areaId, int n) {
    EzycomMsgBase base;
    base.setBasePath(areaId);
    if (const ErrorCode e = base.openBase(); e != ErrorCode::none) return e;
    base.beginNewMessage();
    base.setToName("All");
    base.setFromName("Bench");
    base.setSubject("Post " + std::to_string(n));
    base.setOrigAddress({2, 280, 1, 0});
    base.appendKludge("\x01MSGID: 2:280/1 12345678");
    base.appendKludge("\x01PID: Quillon v1.11");
    for (int i = 0; i < textLines; ++i) base.appendLine(sampleLine);
    base.setDate("03-14-24");
    base.setTime("15:09:26");
    base.setLocal(true);
    base.setEchoPending(true);
    base.setMailType(MailType::echo);
    const ErrorCode e = base.writeMessage();
    (void)base.closeBase();
    return e;
}

}  // namespace

int main() {
    const fs::path scratch =
        fs::temp_directory_path() / ("bench-ezycom-" + std::to_string(::getpid()));
    std::uint64_t bytesWritten = 0;
    const auto realWrite = platform::syscalls().write;
    platform::syscalls().write = [&](int fd, const void* bytes, size_t count) {
        const ssize_t done = realWrite(fd, bytes, count);
        if (done > 0) bytesWritten += static_cast<std::uint64_t>(done);
        return done;
    };

    std::printf("%-8s %10s %12s %16s\n", "case", "base size", "µs/post", "bytes/post");
    int status = 0;
    for (const Case& c : cases) {
        const fs::path root = scratch / std::to_string(c.baseSize);
        makeBase(root, c.baseSize);
        const std::string areaId = "0001" + root.string();
        bytesWritten = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < postsPerCase; ++n) {
            if (postOne(areaId, n) != ErrorCode::none) status = 1;
        }
        const std::chrono::duration<double, std::micro> elapsed =
            std::chrono::steady_clock::now() - start;
        std::printf("%-8s %10u %12.1f %16.1f\n", c.name, c.baseSize, elapsed.count() / postsPerCase,
                    static_cast<double>(bytesWritten) / postsPerCase);
        fs::remove_all(root);
    }
    fs::remove_all(scratch);
    if (status != 0) std::printf("some posts failed\n");
    return status;
}
