// Cost of one post into a JAM base as the base grows, db_bench style.
//
// Cases, each run on bases already holding 10, 10 000 and 100 000 messages:
//   open-close   openBase + closeBase only: the fixed cost every post pays
//   post         one echo message of three lines with MSGID and PID, opened and closed
//                like the driver does (lock, append text, header and index, base header)
//   post-open    the same message into a base kept open (writeMessage alone), durable: three
//                syncs a message
//   post-open-nosync  the same under SyncPolicy::unsafeNoSync, to show what the syncs cost
//   post-spill   a 400 KiB text, which goes through the spill file
//
// One line per case: name, base size, microseconds per post, bytes written per post, system
// calls per post (through the platform's table).
// Usage: bench_jam_post [directory]   (default: the system's temporary directory)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/jam/jam_crc.h"
#include "formats/jam/jam_msg_base.h"
#include "formats/jam/jam_records.h"
#include "platform/syscalls.h"
#include "support/byte_order.h"
#include "support/sync_policy.h"

namespace {

using namespace quillon;
namespace fs = std::filesystem;

constexpr int postsPerCase = 500;
// Each spill post carries 7 000 lines of 55 characters, 385 000 before line ends, so 20 posts
// already write several megabytes.
constexpr int spillPostsPerCase = 20;
// Sizes at the first post; 500 posts take the smallest base from 10 to 510 messages.
constexpr int baseSizes[] = {10, 10000, 100000};

// Appends the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void putLe32To(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Appends an eight-byte head and then the data without a terminator: the id in two bytes, two zero
// bytes, and the data length in four. "All" therefore takes 11 bytes.
void addSubfield(std::string& out, JamSubfieldId id, const std::string& data) {
    out.push_back(static_cast<char>(static_cast<std::uint16_t>(id)));
    out.push_back(static_cast<char>(static_cast<std::uint16_t>(id) >> 8));
    out.append(2, '\0');
    putLe32To(out, static_cast<std::uint32_t>(data.size()));
    out += data;
}

// Writes a base of n messages directly, the way a full base looks on disk.
void buildBase(const fs::path& dir, int n) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Room for the base header is reserved up front, so that jhr.size() in the loop is already the
    // true file offset of each message header.
    std::string jhr(JamBaseHeaderLayout::sizeBytes, '\0');
    std::string jdx, jdt;
    const std::string body = "A message already in the base.\r";
    for (int i = 0; i < n; ++i) {
        std::string subfields;
        addSubfield(subfields, JamSubfieldId::msgId, "2:250/10 " + std::to_string(i));
        addSubfield(subfields, JamSubfieldId::receiverName, "All");
        addSubfield(subfields, JamSubfieldId::senderName, "Sysop");
        addSubfield(subfields, JamSubfieldId::subject, "Filler");
        std::vector<std::uint8_t> h(JamMsgHeaderLayout::sizeBytes, 0);
        std::copy(jamSignature.begin(), jamSignature.end(), h.begin());
        putLe16(h, JamMsgHeaderLayout::revision, jamHeaderRevision);
        // Counts the heads of the subfields as well as their data. For the first message that is
        // 18 + 11 + 13 + 14 = 56 bytes, the distance from the end of its fixed header to the next
        // header.
        putLe32(h, JamMsgHeaderLayout::subfieldLength,
                static_cast<std::uint32_t>(subfields.size()));
        putLe32(h, JamMsgHeaderLayout::msgIdCrc, jamNoCrc);
        putLe32(h, JamMsgHeaderLayout::replyCrc, jamNoCrc);
        putLe32(h, JamMsgHeaderLayout::msgNum, static_cast<std::uint32_t>(i + 1));
        putLe32(h, JamMsgHeaderLayout::attributes, JamAttr::local | JamAttr::typeEcho);
        // Read before the body is appended, so it is where this text begins. Each body has 31
        // bytes, which puts the third message's text at offset 62.
        putLe32(h, JamMsgHeaderLayout::textOffset, static_cast<std::uint32_t>(jdt.size()));
        putLe32(h, JamMsgHeaderLayout::textLength, static_cast<std::uint32_t>(body.size()));
        putLe32(h, JamMsgHeaderLayout::passwordCrc, jamNoCrc);
        // An index record is the CRC of the recipient's name followed by the header's offset,
        // eight bytes in all. It must be built before the header is appended to jhr, or the offset
        // would point past it.
        putLe32To(jdx, jamCrc("All"));
        putLe32To(jdx, static_cast<std::uint32_t>(jhr.size()));
        jhr.append(h.begin(), h.end());
        jhr += subfields;
        jdt += body;
    }
    std::copy(jamSignature.begin(), jamSignature.end(), jhr.begin());
    std::string counters;
    // These four values go in as one run of 16 bytes starting at modCounter, so their order must
    // match the layout of the base header.
    putLe32To(counters, static_cast<std::uint32_t>(n));  // modification counter
    putLe32To(counters, static_cast<std::uint32_t>(n));  // active
    putLe32To(counters, jamNoCrc);
    putLe32To(counters, 1);  // base message number
    // Replaces exactly as many bytes as it inserts. A different length would shift every message
    // header and make the offsets in jdx wrong.
    jhr.replace(JamBaseHeaderLayout::modCounter, counters.size(), counters);
    // The temporary stream is closed at the end of the statement, so each file is complete before
    // the next is written.
    const auto put = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary).write(bytes.data(), bytes.size());
    };
    put("bench.jhr", jhr);
    put("bench.jdx", jdx);
    put("bench.jdt", jdt);
    put("bench.jlr", "");
}

// Expects an open base and leaves it open, which lets the same message go into a kept base or into
// one opened for a single post. The text gets textLines lines plus the two closing ones.
bool writeOne(MessageBase& base, std::size_t textLines) {
    base.beginNewMessage();
    base.setToName("All");
    base.setFromName("Quillon");
    base.setSubject("Benchmark");
    base.setOrigAddress({2, 250, 10, 0});
    // The hex escape ends at the M because that is no hex digit. A kludge name starting with A to
    // F would need the literal split after \x01.
    base.appendKludge("\x01MSGID: 2:250/10 12345678");
    base.appendKludge("\x01PID: Quillon v1.11");
    for (std::size_t i = 0; i < textLines; ++i) {
        base.appendLine("A short automatic message, as a sysop's event posts it.");
    }
    base.appendLine("---");
    base.appendLine(" * Origin: Bench (2:250/10)");
    base.setLocal(true);
    base.setMailType(MailType::echo);
    return base.writeMessage() == ErrorCode::none;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root =
        (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "quillon-bench-jam";
    std::uint64_t bytesWritten = 0;
    std::uint64_t callCount = 0;
    platform::Syscalls& calls = platform::syscalls();
    // A copy of the whole table, taken before any entry is replaced. The wrappers call through it;
    // going through calls, which is a reference to the live table, they would call themselves.
    const platform::Syscalls real = calls;
    calls.write = [&](int fd, const void* bytes, size_t count) {
        // Counted before the call, so failed and repeated attempts show in calls/post too. Only
        // the entries replaced here are counted.
        ++callCount;
        const ssize_t put = real.write(fd, bytes, count);
        if (put > 0) bytesWritten += static_cast<std::uint64_t>(put);
        return put;
    };
    calls.read = [&](int fd, void* bytes, size_t count) {
        ++callCount;
        return real.read(fd, bytes, count);
    };
    calls.pwrite = [&](int fd, const void* bytes, size_t count, off_t at) {
        ++callCount;
        const ssize_t put = real.pwrite(fd, bytes, count, at);
        if (put > 0) bytesWritten += static_cast<std::uint64_t>(put);
        return put;
    };
    calls.pwritev = [&](int fd, const struct iovec* pieces, int n, off_t at) {
        // A gathered write is one call however many pieces it carries.
        ++callCount;
        const ssize_t put = real.pwritev(fd, pieces, n, at);
        if (put > 0) bytesWritten += static_cast<std::uint64_t>(put);
        return put;
    };
    calls.pread = [&](int fd, void* bytes, size_t count, off_t at) {
        ++callCount;
        return real.pread(fd, bytes, count, at);
    };
    calls.lseek = [&](int fd, off_t offset, int whence) {
        ++callCount;
        return real.lseek(fd, offset, whence);
    };
    calls.fstat = [&](int fd, struct stat* info) {
        ++callCount;
        return real.fstat(fd, info);
    };
    calls.fsync = [&](int fd) {
        ++callCount;
        return real.fsync(fd);
    };
    calls.fcntlLock = [&](int fd, int command, struct flock* range) {
        ++callCount;
        return real.fcntlLock(fd, command, range);
    };
    calls.ftruncate = [&](int fd, off_t size) {
        ++callCount;
        return real.ftruncate(fd, size);
    };
    calls.open = [&](const char* name, int flags, mode_t mode) {
        ++callCount;
        return real.open(name, flags, mode);
    };
    calls.close = [&](int fd) {
        ++callCount;
        return real.close(fd);
    };

    // The first two modes open a new object for every post; the last two write into one that stays
    // open.
    enum class Mode { openClose, post, postOpen, postOpenNoSync };
    struct Case {
        const char* name;
        Mode mode;
        std::size_t textLines;
        int posts;
    };
    // The open-close row writes nothing, so its line count is unused. The spill row is an ordinary
    // post that differs only in text length and number of posts.
    const Case cases[] = {{"open-close", Mode::openClose, 1, postsPerCase},
                          {"post", Mode::post, 1, postsPerCase},
                          {"post-open", Mode::postOpen, 1, postsPerCase},
                          {"post-open-nosync", Mode::postOpenNoSync, 1, postsPerCase},
                          {"post-spill", Mode::post, 7000, spillPostsPerCase}};
    std::printf("%-16s %10s %12s %14s %11s\n", "case", "base size", "us/post", "bytes/post",
                "calls/post");
    for (const Case& c : cases) {
        for (int size : baseSizes) {
            buildBase(root, size);
            const std::string basePath = (root / "bench").string();
            JamMsgBase kept;
            kept.setBasePath(basePath);
            const bool keptOpen = c.mode == Mode::postOpen || c.mode == Mode::postOpenNoSync;
            // Opened before the counters are cleared and the clock starts, and closed after the
            // row is printed, so neither cost enters the figures.
            if (keptOpen && kept.openBase() != ErrorCode::none) return 1;
            // Set on every pass, since the policy is not tied to a base object: without the reset,
            // post-spill would inherit unsafeNoSync from the case before it.
            setSyncPolicy(c.mode == Mode::postOpenNoSync ? SyncPolicy::unsafeNoSync
                                                         : SyncPolicy::durable);
            bytesWritten = 0;
            callCount = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < c.posts; ++i) {
                bool ok = true;
                if (keptOpen) {
                    ok = writeOne(kept, c.textLines);
                } else {
                    JamMsgBase base;
                    base.setBasePath(basePath);
                    // The chain stops at the first failure. In open-close mode the middle term is
                    // true without calling writeOne, leaving just the open and the close.
                    ok = base.openBase() == ErrorCode::none &&
                         (c.mode == Mode::openClose || writeOne(base, c.textLines)) &&
                         base.closeBase() == ErrorCode::none;
                }
                if (!ok) {
                    std::fprintf(stderr, "%s: post %d into a base of %d failed\n", c.name, i, size);
                    return 1;
                }
            }
            const std::chrono::duration<double, std::micro> elapsed =
                std::chrono::steady_clock::now() - start;
            // Averages divide by the row's own post count, 20 for post-spill and 500 for the
            // others.
            std::printf("%-16s %10d %12.1f %14.1f %11.1f\n", c.name, size,
                        elapsed.count() / c.posts, static_cast<double>(bytesWritten) / c.posts,
                        static_cast<double>(callCount) / c.posts);
            (void)kept.closeBase();
        }
    }
    fs::remove_all(root);
    return 0;
}
