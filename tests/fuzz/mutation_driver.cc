// The bounded random-mutation driver: the main of every fuzz target in the plain and the
// sanitizer build. It builds the target's seed corpus, runs each seed, the seed cut at many
// lengths and a fixed number of random mutations of it, and fails on a crash, a sanitizer
// report, a broken contract (abort) or an input that runs longer than perInputLimit.
//
//   fuzz_<target> [--seconds N] [--mutations N]   the bounded run (CTest)
//   fuzz_<target> --write-seeds DIR               the seed corpus as files (for libFuzzer)
//   fuzz_<target> FILE...                         replays inputs, e.g. a saved failure
//
// The mutations depend only on the seed and the step, never on the clock, so a run is
// repeatable; the time budget only decides how far down the fixed schedule a run gets.
// Seeds take turns, so a budget that runs out leaves every seed with its share.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

// Present when a sanitizer runtime is linked in; it then reports crashes itself and calls
// the callback before the process dies.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

// UBSan in g++ builds has its own runtime, which knows nothing of the death callback above:
// it is told to abort, so that the SIGABRT handler saves the input, and to show the stack.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:abort_on_error=1"; }

namespace quillon::fuzz {

namespace {

constexpr unsigned perInputLimitSeconds = 5;
constexpr double defaultBudgetSeconds = 15;
// Cuts at every length up to this one, then at evenly spaced lengths.
constexpr std::size_t everyLengthUpTo = 48;
constexpr std::size_t spacedCuts = 40;

// What the failure handlers write out; set before each input runs.
std::string currentInput;
char currentLabel[256] = "";
char failureFile[512] = "fuzz-failure.bin";

void writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeText(const char* text) { writeAll(2, text, std::strlen(text)); }

// Async-signal-safe: runs inside signal handlers and the sanitizer's death callback.
void saveCurrentInput() {
    const int fd = ::open(failureFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        writeAll(fd, currentInput.data(), currentInput.size());
        ::close(fd);
    }
    writeText("fuzz: failing input: ");
    writeText(currentLabel);
    writeText("\nfuzz: saved as ");
    writeText(failureFile);
    writeText(" (replay: give that file as the argument)\n");
}

void onFatalSignal(int signal) {
    saveCurrentInput();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void onAlarm(int) {
    writeText("fuzz: an input ran longer than the per-input limit (a hang)\n");
    saveCurrentInput();
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

void installHandlers() {
    std::signal(SIGALRM, onAlarm);
    std::signal(SIGABRT, onFatalSignal);
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(saveCurrentInput);
    } else {
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(s, onFatalSignal);
    }
}

void runInput(const std::string& input, const std::string& label) {
    currentInput = input;
    std::snprintf(currentLabel, sizeof currentLabel, "%s", label.c_str());
    ::alarm(perInputLimitSeconds);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(currentInput.data()),
                           currentInput.size());
    ::alarm(0);
}

// splitmix64: small, fast and the same everywhere.
class Random final {
  public:
    explicit Random(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

  private:
    std::uint64_t state;
};

constexpr std::uint32_t interestingValues[] = {0,          1,          0x7F,      0x80,   0xFF,
                                               0x100,      0x7FFF,     0x8000,    0xFFFF, 0x10000,
                                               0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

// One random change of the bytes.
void mutateOnce(std::string& s, Random& random) {
    const std::size_t size = s.size();
    switch (random.below(8)) {
        case 0:  // bit flip
            if (size > 0) s[random.below(size)] ^= static_cast<char>(1u << random.below(8));
            break;
        case 1:  // byte set
            if (size > 0) s[random.below(size)] = static_cast<char>(random.next());
            break;
        case 2: {  // an interesting value, 1, 2 or 4 bytes little-endian, often aligned
            const std::uint32_t value =
                interestingValues[random.below(std::size(interestingValues))];
            const std::size_t width = std::size_t{1} << random.below(3);
            if (size < width) break;
            std::size_t at = random.below(size - width + 1);
            if (random.below(2) == 0) at -= at % width;
            for (std::size_t i = 0; i < width; ++i) s[at + i] = static_cast<char>(value >> (8 * i));
            break;
        }
        case 3: {  // insert a run of random bytes or of one repeated byte
            const std::size_t length = 1 + random.below(32);
            std::string run(length, static_cast<char>(random.next()));
            if (random.below(2) == 0) {
                for (char& c : run) c = static_cast<char>(random.next());
            }
            s.insert(random.below(size + 1), run);
            break;
        }
        case 4: {  // remove a run
            if (size == 0) break;
            const std::size_t at = random.below(size);
            s.erase(at, 1 + random.below(std::min<std::size_t>(32, size - at)));
            break;
        }
        case 5:  // truncate
            s.resize(random.below(size + 1));
            break;
        case 6: {  // copy a piece over another place (a record over its neighbour)
            if (size < 2) break;
            const std::size_t length = 1 + random.below(std::min<std::size_t>(256, size - 1));
            const std::size_t from = random.below(size - length + 1);
            const std::size_t to = random.below(size - length + 1);
            std::memmove(s.data() + to, s.data() + from, length);
            break;
        }
        default:  // grow by zeros or 0xFF bytes
            s.append(1 + random.below(256), random.below(2) == 0 ? '\0' : '\xFF');
            break;
    }
}

std::vector<std::size_t> cutLengths(std::size_t size) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n < size && n <= everyLengthUpTo; ++n) lengths.push_back(n);
    if (size > everyLengthUpTo) {
        for (std::size_t k = 1; k <= spacedCuts; ++k) {
            lengths.push_back(everyLengthUpTo + (size - everyLengthUpTo) * k / (spacedCuts + 1));
        }
        lengths.push_back(size - 1);
    }
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
}

// The fixed schedule of one seed: the seed itself, its cuts, then random mutations.
class SeedSchedule final {
  public:
    SeedSchedule(std::string seed, bool takesFiles, std::size_t index, int mutations)
        : seed(std::move(seed)), takesFiles(takesFiles), index(index), mutations(mutations) {
        if (takesFiles) {
            files = decodeFiles(reinterpret_cast<const std::uint8_t*>(this->seed.data()),
                                this->seed.size());
            for (std::size_t f = 0; f < files.size(); ++f) {
                for (std::size_t n : cutLengths(files[f].bytes.size())) cuts.push_back({f, n});
            }
        } else {
            for (std::size_t n : cutLengths(this->seed.size())) cuts.push_back({0, n});
        }
    }

    std::size_t length() const { return 1 + cuts.size() + static_cast<std::size_t>(mutations); }

    // Input number step of the schedule and a label that says how it was made.
    std::string input(std::size_t step, std::string& label) const {
        label = "seed " + std::to_string(index);
        if (step == 0) return seed;
        if (step <= cuts.size()) {
            const Cut& cut = cuts[step - 1];
            if (!takesFiles) {
                label += ", cut at " + std::to_string(cut.length);
                return seed.substr(0, cut.length);
            }
            std::vector<FuzzFile> damaged = files;
            damaged[cut.file].bytes.resize(cut.length);
            label += ", " + damaged[cut.file].name + " cut at " + std::to_string(cut.length);
            return encodeFiles(damaged);
        }
        const std::size_t m = step - 1 - cuts.size();
        label += ", mutation " + std::to_string(m);
        Random random(0x51ED0000ull * (index + 1) + m);
        const std::size_t rounds = 1 + random.below(4);
        if (!takesFiles) {
            std::string s = seed;
            for (std::size_t r = 0; r < rounds; ++r) mutateOnce(s, random);
            return s;
        }
        std::vector<FuzzFile> damaged = files;
        for (std::size_t r = 0; r < rounds && !damaged.empty(); ++r) {
            const std::size_t f = random.below(damaged.size());
            if (random.below(24) == 0) {
                damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(f));  // a file missing
            } else {
                mutateOnce(damaged[f].bytes, random);
            }
        }
        return encodeFiles(damaged);
    }

  private:
    struct Cut {
        std::size_t file;
        std::size_t length;
    };
    std::string seed;
    bool takesFiles;
    std::size_t index;
    int mutations;
    std::vector<FuzzFile> files;
    std::vector<Cut> cuts;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Console lines of the code under test would drown the report: standard output goes to
// /dev/null, the driver reports on standard error.
void silenceStandardOutput() {
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        ::dup2(devNull, 1);
        ::close(devNull);
    }
}

int run(int argc, char** argv) {
    const std::string target = std::filesystem::path(argv[0]).filename().string();
    std::snprintf(failureFile, sizeof failureFile, "%s-failure.bin", target.c_str());
    double budgetSeconds = defaultBudgetSeconds;
    if (const char* s = std::getenv("QUILLON_FUZZ_SECONDS")) budgetSeconds = std::atof(s);
    int mutations = -1;  // the target's own number
    std::string seedDir;
    std::vector<std::string> replay;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            budgetSeconds = std::atof(argv[++i]);
        } else if (arg == "--mutations" && i + 1 < argc) {
            mutations = std::atoi(argv[++i]);
        } else if (arg == "--write-seeds" && i + 1 < argc) {
            seedDir = argv[++i];
        } else {
            replay.push_back(arg);
        }
    }
    installHandlers();
    silenceStandardOutput();

    if (!replay.empty()) {
        for (const std::string& path : replay) runInput(readFile(path), path);
        std::cerr << target << ": " << replay.size() << " input(s) replayed without a failure\n";
        return 0;
    }

    const auto start = std::chrono::steady_clock::now();
    const TargetSeeds seeds = targetSeeds();
    if (seeds.inputs.empty()) {
        std::cerr << target << ": no seeds\n";
        return 1;
    }
    if (!seedDir.empty()) {
        std::filesystem::create_directories(seedDir);
        for (std::size_t i = 0; i < seeds.inputs.size(); ++i) {
            std::ofstream out(seedDir + "/seed-" + std::to_string(i), std::ios::binary);
            out << seeds.inputs[i];
        }
        std::cerr << target << ": " << seeds.inputs.size() << " seeds written to " << seedDir
                  << "\n";
        return 0;
    }

    std::vector<SeedSchedule> schedules;
    std::size_t planned = 0;
    for (std::size_t i = 0; i < seeds.inputs.size(); ++i) {
        schedules.emplace_back(seeds.inputs[i], seeds.takesFiles, i,
                               mutations >= 0 ? mutations : seeds.mutationsPerSeed);
        planned += schedules.back().length();
    }
    const auto seedsBuilt = std::chrono::steady_clock::now();
    const auto deadline = seedsBuilt + std::chrono::duration<double>(budgetSeconds);

    std::size_t done = 0;
    bool cutShort = false;
    double slowestSeconds = 0;
    std::string slowestLabel;
    for (std::size_t step = 0; done < planned && !cutShort; ++step) {
        for (const SeedSchedule& schedule : schedules) {
            if (step >= schedule.length()) continue;
            std::string label;
            const std::string input = schedule.input(step, label);
            const auto before = std::chrono::steady_clock::now();
            runInput(input, label);
            ++done;
            const auto after = std::chrono::steady_clock::now();
            if (const double took = std::chrono::duration<double>(after - before).count();
                took > slowestSeconds) {
                slowestSeconds = took;
                slowestLabel = label;
            }
            if (after > deadline) {
                cutShort = done < planned;
                break;
            }
        }
    }
    const auto end = std::chrono::steady_clock::now();
    const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::cerr << target << ": " << seeds.inputs.size() << " seeds (built in "
              << seconds(seedsBuilt - start) << " s), " << done << " of " << planned
              << " inputs in " << seconds(end - seedsBuilt) << " s"
              << (cutShort ? " (the time budget ended the schedule)" : "")
              << ", no crash, hang or sanitizer report; slowest input " << slowestSeconds << " s ("
              << slowestLabel << ")\n";
    for (const auto& [what, count] : outcomes()) std::cerr << "  " << what << ": " << count << "\n";
    return 0;
}

}  // namespace

}  // namespace quillon::fuzz

int main(int argc, char** argv) { return quillon::fuzz::run(argc, argv); }
