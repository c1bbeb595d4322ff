// db_bench: the cost of posting into and reading every message-base format as the base
// grows, in one program.
//
// Cases (one output line each: case, format, base size, µs per post, bytes written per post,
// system calls per post and how they were counted):
//   start      a bare process start (/bin/true): the baseline of the whole-process cases
//   post       one post in-process through the registry and MessageBase, opened, written
//              and closed as the driver does it (openArea, writeMessage, closeArea)
//   kept       the same posts into a base opened once and kept open across them
//   batch      the kept-open posts under group commit (setBatchedCommits), committed every
//              batchMessages messages and at the end, as a run commits them; only for the
//              formats whose class has it
//   process    one post as a whole process: the quillon program with one text file,
//              averaged over several runs (compare with start)
//   wildcard   one quillon process posting 1 000 text files (/R<dir>/*.txt), per post
//   read       reading the whole base back through the reading side (headers and every
//              line of text), per message
//
// Base sizes: 10, 1 000, 10 000 and 100 000 messages; Hudson to 60 000 (16-bit block
// numbers), Ezycom to 65 000 (16-bit message numbers per board), Fido *.MSG to
// 10 000; a packet directory holds 0, 1 000 and 10 000 other files. Bases are grown
// through the library's own writing side (Fido: copies of a message it wrote), so they are
// what Quillon writes. The bench deletes the packets it publishes, so their directory keeps
// its size.
//
// System calls: "table" counts the calls through platform::syscalls() (open, read, write,
// lseek, fstat, fcntl locks, rename, unlink, ...; not the stat/lstat of names and the
// directory reads, which bypass the table); "strace" is the total of `strace -f -c` for the
// whole process, start-up included (start shows that part alone).
//
// QUILLON_UNSAFE_NO_SYNC=1 skips the sync barriers in the in-process cases too.
// Usage: bench_db_bench [--quillon=PATH] [--dir=DIR] [--formats=JSHEFP] [--quick]
//   --quillon  the program for the whole-process cases (default: ../quillon next to this one)
//   --dir      scratch directory (default: the system's temporary directory)
//   --quick    small sizes and few repetitions, to see that every case runs
// bench_db_bench --write-packet=FILE --texts=DIR writes one type 2+ packet holding a message
// for every DIR/*.txt (in name order), each built by the packet class exactly as the driver
// builds it, for bench/compare_peer.sh.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "msgbase/format_registry.h"
#include "msgbase/message_base.h"
#include "support/sync_policy.h"

namespace {

using namespace quillon;
using namespace quillon::bench;
namespace fs = std::filesystem;

struct Format {
    char letter;
    const char* name;
    std::vector<int> sizes;
    int postsPerCase;
    int processRuns;
};

const std::vector<Format> allFormats = {
    {'J', "JAM", {10, 1000, 10000, 100000}, 300, 20},
    {'S', "Squish", {10, 1000, 10000, 100000}, 300, 20},
    {'H', "Hudson", {10, 1000, 10000, 60000}, 300, 20},
    {'E', "Ezycom", {10, 1000, 10000, 65000}, 300, 20},
    {'F', "Fido", {10, 1000, 10000}, 300, 10},
    {'P', "Packet", {0, 1000, 10000}, 300, 20},
};
constexpr int wildcardFiles = 1000;
// The largest batch a run commits at once.
constexpr int batchMessages = 256;
constexpr int textLines = 3;

struct Options {
    std::string quillon;
    std::string writePacket;
    std::string texts;
    fs::path scratch;
    std::string formats = "JSHEFP";
    bool quick = false;
};

// Where one format's base lives, as an area identifier and as the files to clear.
struct Area {
    fs::path dir;
    std::string id;
};

Area areaFor(char letter, const fs::path& dir) {
    switch (letter) {
        case 'J':
            return {dir, "J" + (dir / "bench").string()};
        case 'S':
            return {dir, "S" + (dir / "bench").string()};
        case 'H':
            return {dir, "H001" + dir.string()};
        case 'E':
            return {dir, "E0001" + dir.string()};
        case 'F':
            return {dir, "F" + dir.string()};
        default:
            return {dir, "P" + dir.string()};
    }
}

void printHeader() {
    std::printf("%-9s %-7s %9s %12s %12s %10s %s\n", "case", "format", "base", "us/post",
                "bytes/post", "calls/post", "counted");
}

void printLine(const char* name, const char* format, int size, double micros,
               std::optional<double> bytes, std::optional<double> calls, const char* counted) {
    char bytesText[32] = "-";
    char callsText[32] = "-";
    if (bytes) std::snprintf(bytesText, sizeof bytesText, "%.0f", *bytes);
    if (calls) std::snprintf(callsText, sizeof callsText, "%.1f", *calls);
    std::printf("%-9s %-7s %9d %12.1f %12s %10s %s\n", name, format, size, micros, bytesText,
                callsText, counted);
    std::fflush(stdout);
}

// The message every case posts: what the driver writes for a three-line text file.
void fillMessage(MessageBase& base, char letter, int serial) {
    base.beginNewMessage();
    base.setToName("All");
    base.setFromName("Quillon Bench");
    base.setSubject("Benchmark message " + std::to_string(serial));
    if (letter == 'P') {
        base.setPacketRevision(1, 11);
        base.setPacketCapability(1);
        base.setPacketProductCode(0x00FE);
        base.appendKludge(
            "\x01"
            "AREA:BENCH");
    }
    base.setOrigAddress({2, 250, 10, 0});
    base.setDestAddress({2, 250, 20, 0});
    char msgId[64];
    std::snprintf(msgId, sizeof msgId, "\x01MSGID: 2:250/10 %08x", serial);
    base.appendKludge(msgId);
    base.appendKludge("\x01PID: Quillon v1.11");
    for (int i = 0; i < textLines; ++i) {
        base.appendLine("A short automatic message.");
    }
    base.setDate("03-14-24");
    base.setTime("15:09:26");
    base.setLocal(true);
    base.setEchoPending(true);
    base.setMailType(MailType::echo);
    base.appendLine("---");
    base.appendLine(" * Origin: Quillon Bench (2:250/10)");
}

bool postOne(const FormatRegistry& registry, const std::string& areaId, char letter, int serial) {
    AreaHandle area;
    if (!openArea(area, registry, areaId)) return false;
    fillMessage(area.get(), letter, serial);
    const bool written = area.get().writeMessage() == ErrorCode::none;
    return closeArea(area) && written;
}

std::vector<fs::path> packetsIn(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".PKT") found.push_back(entry.path());
    }
    return found;
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One packet of many messages: each text file is posted through the packet class into its
// own packet (header, message, two zero bytes); the messages are then put behind the first
// header. A packet header is 58 bytes.
int writeCombinedPacket(const Options& options, const FormatRegistry& registry) {
    constexpr std::size_t packetHeaderBytes = 58;
    std::vector<fs::path> texts;
    for (const auto& entry : fs::directory_iterator(options.texts)) {
        if (entry.path().extension() == ".txt") texts.push_back(entry.path());
    }
    std::sort(texts.begin(), texts.end());
    const fs::path work = options.scratch / "packet";
    fs::create_directories(work);
    std::string combined;
    std::uint32_t serial = 0x10000000;
    for (const fs::path& text : texts) {
        AreaHandle area;
        if (!openArea(area, registry, "P" + work.string())) return 1;
        MessageBase& base = area.get();
        base.beginNewMessage();
        base.setToName("All");
        base.setFromName("Quillon Bench");
        base.setSubject("Benchmark");
        base.setPacketRevision(1, 11);
        base.setPacketCapability(1);
        base.setPacketProductCode(0x00FE);
        base.appendKludge(
            "\x01"
            "AREA:BENCH");
        base.setOrigAddress({2, 250, 10, 0});
        base.setDestAddress({2, 250, 20, 0});
        char msgId[64];
        std::snprintf(msgId, sizeof msgId, "\x01MSGID: 2:250/10 %08x", ++serial);
        base.appendKludge(msgId);
        base.appendKludge("\x01PID: Quillon v1.11");
        std::ifstream in(text, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            base.appendLine(line);
        }
        base.setDate("03-14-24");
        base.setTime("15:09:26");
        base.setLocal(true);
        base.setMailType(MailType::echo);
        if (base.writeMessage() != ErrorCode::none || !closeArea(area)) return 1;
        const std::vector<fs::path> made = packetsIn(work);
        if (made.size() != 1) return 1;
        const std::string bytes = readWhole(made.front());
        fs::remove(made.front());
        if (bytes.size() < packetHeaderBytes + 2) return 1;
        if (combined.empty()) combined = bytes.substr(0, packetHeaderBytes);
        combined += bytes.substr(packetHeaderBytes, bytes.size() - packetHeaderBytes - 2);
    }
    combined.append(2, '\0');
    std::ofstream(options.writePacket, std::ios::binary) << combined;
    std::printf("%zu messages, %zu bytes: %s\n", texts.size(), combined.size(),
                options.writePacket.c_str());
    return 0;
}

// An empty base of the format, as a sysop's set-up leaves it.
bool prepareArea(const FormatRegistry& registry, char letter, const Area& area) {
    fs::remove_all(area.dir);
    fs::create_directories(area.dir);
    if (letter == 'E') fs::create_directories(area.dir / "AREA1");
    if (letter != 'J' && letter != 'S') return true;
    AreaHandle handle;
    if (!createArea(handle, registry, area.id)) return false;
    const ErrorCode created = handle.get().createBase(0, 0);
    destroyArea(handle);
    return created == ErrorCode::none;
}

// Grows the base to n messages (a packet directory to n other files).
bool growArea(const FormatRegistry& registry, char letter, const Area& area, int& current, int n) {
    if (letter == 'P') {
        for (; current < n; ++current) {
            std::ofstream(area.dir / ("f" + std::to_string(current) + ".out")) << "x";
        }
        return true;
    }
    if (letter == 'F' && current >= 10) {
        // Copies of the message Quillon wrote last: a *.MSG file stands alone.
        int highest = 0;
        int count = 0;
        for (const auto& entry : fs::directory_iterator(area.dir)) {
            if (entry.path().extension() != ".msg") continue;
            highest = std::max(highest, std::stoi(entry.path().stem().string()));
            ++count;
        }
        const fs::path model = area.dir / (std::to_string(highest) + ".msg");
        if (count == 0) return false;
        for (; count < n; ++count) {
            fs::copy_file(model, area.dir / (std::to_string(++highest) + ".msg"));
        }
        current = count;
        return true;
    }
    // One open for the whole run of messages where the class allows it, as a batch would.
    AreaHandle handle;
    if (!openArea(handle, registry, area.id)) return false;
    for (; current < n; ++current) {
        fillMessage(handle.get(), letter, current);
        if (const ErrorCode e = handle.get().writeMessage(); e != ErrorCode::none) {
            std::fprintf(stderr, "message %d not written: error %d\n", current + 1,
                         static_cast<int>(e));
            return false;
        }
    }
    return closeArea(handle);
}

// The whole base through the reading side; returns the messages read.
int readArea(const FormatRegistry& registry, const std::string& areaId) {
    AreaHandle area;
    if (!openArea(area, registry, areaId)) return -1;
    MessageBase& base = area.get();
    int messages = 0;
    for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
        base.readHeader();
        (void)base.getFromName();
        (void)base.getSubject();
        while (!base.atTextEnd()) {
            const std::string line = base.readLine(79);
            if (line.empty() && base.atTextEnd()) break;
        }
        ++messages;
    }
    (void)closeArea(area);
    return messages;
}

bool haveStrace() { return runQuiet({"strace", "-V"}) == 0; }

// The total of strace -f -c over one run of the program, or nullopt.
std::optional<double> straceCalls(const std::vector<std::string>& argv, const fs::path& scratch) {
    const fs::path report = scratch / "strace.txt";
    std::vector<std::string> traced = {"strace", "-f", "-c", "-o", report.string()};
    traced.insert(traced.end(), argv.begin(), argv.end());
    if (runQuiet(traced) < 0) return std::nullopt;
    std::ifstream in(report);
    std::string line;
    std::optional<double> total;
    while (std::getline(in, line)) {
        // "100.00    0.001234           3       412        12 total"
        if (line.find(" total") == std::string::npos) continue;
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;) words.push_back(w);
        if (words.size() >= 4) total = std::stod(words[3]);
    }
    return total;
}

void writeTextFile(const fs::path& path, int serial) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < textLines; ++i) {
        out << "Line " << i << " of automatic message " << serial << ", as a sysop posts it.\r\n";
    }
}

std::vector<std::string> quillonArgs(const Options& options, const std::string& areaId,
                                     const std::string& text) {
    return {options.quillon, "/A" + areaId, "/R" + text,  "/TAll", "/FQuillon_Bench",
            "/SBenchmark",   "/O2:250/10",  "/D2:250/20", "/YE",   "/NBENCH"};
}

void removePackets(char letter, const Area& area) {
    if (letter != 'P') return;
    for (const fs::path& p : packetsIn(area.dir)) fs::remove(p);
}

int runFormat(const Options& options, const FormatRegistry& registry, const Format& format,
              bool strace, CallCounter& counter) {
    const Area area = areaFor(format.letter, options.scratch / format.name);
    if (!prepareArea(registry, format.letter, area)) {
        std::fprintf(stderr, "%s: cannot create the base\n", format.name);
        return 1;
    }
    std::vector<int> sizes = format.sizes;
    int posts = format.postsPerCase;
    int runs = format.processRuns;
    if (options.quick) {
        sizes.resize(2);
        sizes[1] = 200;
        posts = 20;
        runs = 3;
    }
    const fs::path texts = options.scratch / "texts";
    fs::create_directories(texts);
    const fs::path oneText = texts / "one.txt";
    writeTextFile(oneText, 0);

    int current = 0;
    int serial = 1 << 20;
    for (const int size : sizes) {
        if (!growArea(registry, format.letter, area, current, size)) {
            std::fprintf(stderr, "%s: growing the base to %d failed\n", format.name, size);
            return 1;
        }
        // In-process posts; the posts themselves make the base grow a little, which is
        // what a real base does.
        double micros = 0;
        counter.reset();
        for (int i = 0; i < posts; ++i) {
            const Stopwatch watch;
            if (!postOne(registry, area.id, format.letter, ++serial)) {
                std::fprintf(stderr, "%s: post %d into a base of %d failed\n", format.name, i,
                             size);
                return 1;
            }
            micros += watch.micros();
            removePackets(format.letter, area);
        }
        printLine("post", format.name, size, micros / posts,
                  static_cast<double>(counter.bytesWritten) / posts,
                  static_cast<double>(counter.calls) / posts, "table");
        if (format.letter != 'P') current += posts;

        // The same posts into a base kept open (as a run that keeps its bases open does).
        {
            AreaHandle kept;
            if (!openArea(kept, registry, area.id)) return 1;
            double keptMicros = 0;
            counter.reset();
            for (int i = 0; i < posts; ++i) {
                const Stopwatch watch;
                fillMessage(kept.get(), format.letter, ++serial);
                if (kept.get().writeMessage() != ErrorCode::none) {
                    std::fprintf(stderr, "%s: kept-open post %d failed\n", format.name, i);
                    return 1;
                }
                keptMicros += watch.micros();
                removePackets(format.letter, area);
            }
            if (!closeArea(kept)) return 1;
            printLine("kept", format.name, size, keptMicros / posts,
                      static_cast<double>(counter.bytesWritten) / posts,
                      static_cast<double>(counter.calls) / posts, "table");
            if (format.letter != 'P') current += posts;
        }

        // The same under group commit, where the class has it.
        {
            AreaHandle batched;
            if (!openArea(batched, registry, area.id)) return 1;
            if (batched.get().setBatchedCommits(true)) {
                double batchMicros = 0;
                counter.reset();
                for (int i = 0; i < posts; ++i) {
                    const Stopwatch watch;
                    fillMessage(batched.get(), format.letter, ++serial);
                    ErrorCode e = batched.get().writeMessage();
                    if (e == ErrorCode::none &&
                        (batched.get().batchedMessages() >= batchMessages || i + 1 == posts)) {
                        e = batched.get().commitBatch();
                    }
                    if (e != ErrorCode::none) {
                        std::fprintf(stderr, "%s: batched post %d failed\n", format.name, i);
                        return 1;
                    }
                    batchMicros += watch.micros();
                }
                printLine("batch", format.name, size, batchMicros / posts,
                          static_cast<double>(counter.bytesWritten) / posts,
                          static_cast<double>(counter.calls) / posts, "table");
                removePackets(format.letter, area);
                if (format.letter != 'P') current += posts;
            }
            if (!closeArea(batched)) return 1;
        }

        // Whole process.
        if (!options.quillon.empty()) {
            const std::vector<std::string> args = quillonArgs(options, area.id, oneText.string());
            double total = 0;
            for (int i = 0; i < runs; ++i) {
                const Stopwatch watch;
                if (runQuiet(args) != 0) {
                    std::fprintf(stderr, "%s: quillon failed\n", format.name);
                    return 1;
                }
                total += watch.micros();
                removePackets(format.letter, area);
            }
            std::optional<double> calls =
                strace ? straceCalls(args, options.scratch) : std::nullopt;
            removePackets(format.letter, area);
            printLine("process", format.name, size, total / runs, std::nullopt, calls,
                      calls ? "strace" : "-");
            if (format.letter != 'P') current += runs + (calls ? 1 : 0);
        }

        if (format.letter != 'P') {
            const Stopwatch watch;
            const int messages = readArea(registry, area.id);
            const double micros = watch.micros();
            if (messages <= 0) {
                std::fprintf(stderr, "%s: reading the base failed\n", format.name);
                return 1;
            }
            printLine("read", format.name, messages, micros / messages, std::nullopt, std::nullopt,
                      "-");
        }
    }

    // The wildcard run goes into a fresh base: one process, 1 000 text files.
    if (!options.quillon.empty()) {
        const int files = options.quick ? 50 : wildcardFiles;
        const fs::path wild = options.scratch / "wild";
        fs::remove_all(wild);
        fs::create_directories(wild);
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "t%04d.txt", i);
            writeTextFile(wild / name, i);
        }
        const Area fresh =
            areaFor(format.letter, options.scratch / (std::string(format.name) + "-wild"));
        if (!prepareArea(registry, format.letter, fresh)) return 1;
        const std::vector<std::string> args =
            quillonArgs(options, fresh.id, (wild / "*.txt").string());
        const Stopwatch watch;
        const int status = runQuiet(args);
        const double micros = watch.micros();
        std::optional<double> calls;
        if (strace) {
            if (!prepareArea(registry, format.letter, fresh)) return 1;
            calls = straceCalls(args, options.scratch);
            if (calls) *calls /= files;
        }
        printLine("wildcard", format.name, 0, micros / files, std::nullopt, calls,
                  calls ? "strace" : "-");
        if (status != 0) {
            std::printf("  (exit status %d: %zu of %d messages stored)\n", status,
                        format.letter == 'P' ? packetsIn(fresh.dir).size() : 0, files);
        }
        fs::remove_all(fresh.dir);
    }
    fs::remove_all(area.dir);
    return 0;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    options.scratch = fs::temp_directory_path();
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path sibling = self.parent_path().parent_path() / "quillon";
    if (fs::exists(sibling)) options.quillon = sibling.string();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](std::string_view key) -> std::optional<std::string> {
            if (arg.rfind(key, 0) == 0) return arg.substr(key.size());
            return std::nullopt;
        };
        if (auto v = value("--quillon=")) {
            options.quillon = *v;
        } else if (auto v = value("--dir=")) {
            options.scratch = *v;
        } else if (auto v = value("--formats=")) {
            options.formats = *v;
        } else if (auto v = value("--write-packet=")) {
            options.writePacket = *v;
        } else if (auto v = value("--texts=")) {
            options.texts = *v;
        } else if (arg == "--quick") {
            options.quick = true;
        } else {
            std::fprintf(stderr, "ignored: %s\n", arg.c_str());
        }
    }
    options.scratch /= "quillon-db-bench-" + std::to_string(::getpid());
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    // The in-process cases honour the setting the program has for it, so that the cost of
    // the syncs can be told from the rest.
    if (const char* unsafe = std::getenv("QUILLON_UNSAFE_NO_SYNC"); unsafe && *unsafe == '1') {
        setSyncPolicy(SyncPolicy::unsafeNoSync);
    }
    fs::create_directories(options.scratch);
    FormatRegistry registry;
    if (registerAllFormats(registry) != ErrorCode::none) return 1;
    if (!options.writePacket.empty()) {
        const int status = writeCombinedPacket(options, registry);
        fs::remove_all(options.scratch);
        return status;
    }
    CallCounter counter;
    countSyscalls(counter);
    const bool strace = haveStrace();

    std::printf("quillon: %s\n", options.quillon.empty()
                                     ? "(not found: whole-process cases skipped)"
                                     : options.quillon.c_str());
    if (!strace) std::printf("strace not found: whole-process calls not counted\n");
    printHeader();
    {
        const int runs = options.quick ? 5 : 50;
        double total = 0;
        for (int i = 0; i < runs; ++i) {
            const Stopwatch watch;
            (void)runQuiet({"/bin/true"});
            total += watch.micros();
        }
        const std::optional<double> calls =
            strace ? straceCalls({"/bin/true"}, options.scratch) : std::nullopt;
        printLine("start", "-", 0, total / runs, std::nullopt, calls, calls ? "strace" : "-");
    }
    int status = 0;
    for (const Format& format : allFormats) {
        if (options.formats.find(format.letter) == std::string::npos) continue;
        if (runFormat(options, registry, format, strace, counter) != 0) status = 1;
    }
    fs::remove_all(options.scratch);
    return status;
}
