// One post through the library (quillon::post on an Area opened for it) against the same post
// through the program's driver (runQuillon in this process, one text file a run): a
// three-line echomail message with MSGID, PID and origin into a JAM base, each post opening
// and closing the base, its serial from the same serial file.
//     bench_library_post [POSTS=500] [ROUNDS=5] [DIR]
// Prints, for the best round of each, microseconds and system calls per post, and the ratio,
// durable (the syncs, which take most of a post's time) and under SyncPolicy::unsafeNoSync
// (what the rest costs) (docs/library.md).
#include <quillon/quillon.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "driver/run.h"
#include "formats/register_all.h"
#include "platform/syscalls.h"
#include "support/sync_policy.h"

namespace {

namespace fs = std::filesystem;
using quillon::bench::CallCounter;
using quillon::bench::Stopwatch;

constexpr std::string_view text = "First line of the news.\rSecond line.\rThird line.\r";

struct Round {
    double micros = 0;
    std::uint64_t calls = 0;
};

Round driverRound(const std::string& areaId, const std::string& textFile, int posts,
                  CallCounter& counter) {
    quillon::FormatRegistry registry;
    (void)quillon::registerAllFormats(registry);
    const quillon::PostClock clock = quillon::PostClock::local();
    const std::vector<std::string> args = {"/A" + areaId, "/O2:250/10", "/YE", "/IMy_BBS",
                                           "/Q", "/R" + textFile};
    counter.reset();
    const Stopwatch watch;
    for (int i = 0; i < posts; ++i) {
        if (quillon::runQuillon(args, registry, clock) != 0) std::abort();
    }
    return {watch.micros() / posts, counter.calls / static_cast<std::uint64_t>(posts)};
}

Round libraryRound(const std::string& areaId, int posts, CallCounter& counter) {
    quillon::PostOptions options;
    options.orig = {2, 250, 10, 0};
    options.mailType = quillon::MailType::echo;
    options.echomail = true;
    options.originLine = "My BBS";
    counter.reset();
    const Stopwatch watch;
    for (int i = 0; i < posts; ++i) {
        auto area = quillon::Area::open(areaId, quillon::Area::readWrite);
        if (!area || !quillon::post(*area, options, text)) std::abort();
    }
    return {watch.micros() / posts, counter.calls / static_cast<std::uint64_t>(posts)};
}

}  // namespace

int main(int argc, char** argv) {
    const int posts = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const fs::path dir = fs::path(argc > 3 ? argv[3] : fs::temp_directory_path().string()) /
                         "quillon-bench-library-post";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string textFile = (dir / "news.txt").string();
    std::ofstream(textFile, std::ios::binary) << text;
    // Both take their serials from this file.
    setenv("QUILLON_SERIAL_FILE", (dir / "msgid.serial").c_str(), 1);
    const std::string programBase = "J" + (dir / "program").string();
    const std::string libraryBase = "J" + (dir / "library").string();
    for (const std::string& id : {programBase, libraryBase}) {
        if (!quillon::Area::open(id, quillon::Area::createIfMissing)) return 1;
    }

    CallCounter counter;
    quillon::bench::countSyscalls(counter);
    for (const bool durable : {true, false}) {
        quillon::setSyncPolicy(durable ? quillon::SyncPolicy::durable
                                       : quillon::SyncPolicy::unsafeNoSync);
        Round bestDriver{1e18, 0};
        Round bestLibrary{1e18, 0};
        for (int r = 0; r < rounds; ++r) {
            const Round d = driverRound(programBase, textFile, posts, counter);
            const Round l = libraryRound(libraryBase, posts, counter);
            if (d.micros < bestDriver.micros) bestDriver = d;
            if (l.micros < bestLibrary.micros) bestLibrary = l;
        }
        const char* mode = durable ? "durable" : "nosync ";
        std::printf("%s driver   %8.1f us/post  %4llu calls/post\n", mode, bestDriver.micros,
                    static_cast<unsigned long long>(bestDriver.calls));
        std::printf("%s library  %8.1f us/post  %4llu calls/post\n", mode, bestLibrary.micros,
                    static_cast<unsigned long long>(bestLibrary.calls));
        std::printf("%s library/driver %.2f\n", mode, bestLibrary.micros / bestDriver.micros);
    }
    quillon::platform::restoreSyscalls();
    fs::remove_all(dir);
    return 0;
}
