// A whole wildcard run, its base kept open from the first message to the last, killed at
// every change it makes to a file: before and after each creating open, write (the
// console's excepted; pwrite and pwritev alike), truncate, sync, rename, link (linkat too),
// unlink and mkdir. After each kill the base opens and holds only whole messages of the run,
// each once, among them every message the run reported saved; the next run posts into it and
// its invariants hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/syscalls.h"
#include "tests/fault/fault_base.h"
#include "tests/stress/area_checks.h"
#include "tests/stress/posting.h"
#include "tests/util/temp_dir.h"

namespace quillon::crash {
namespace {

namespace fs = std::filesystem;
using stress::FormatCase;
using testing::TempDir;

constexpr int textsPerRun = 3;
constexpr int killedStatus = 86;
const std::string runWriter = "run";

// The child's calls that change a file, counted from 1; at the one numbered target the
// child ends, before the call or just after it. Syncs are counted but not made: a killed
// process loses nothing a sync would keep.
struct Killer {
    int target = 0;  // 0: never (the counting run)
    bool after = false;
    int calls = 0;
};
Killer killer;

void changingCall(bool before) {
    if (before) ++killer.calls;
    if (killer.target != 0 && killer.calls == killer.target && killer.after != before) {
        ::_exit(killedStatus);
    }
}

// A new entry of the table changes its size and stops the build here until the killer knows
// whether it changes files.
static_assert(sizeof(platform::Syscalls) == 26 * sizeof(std::function<void()>),
              "a new system-call entry: wrap it here when it changes a file");

void installKiller() {
    platform::Syscalls& table = platform::syscalls();
    const platform::Syscalls real = table;
    table.open = [real](const char* path, int flags, mode_t mode) {
        const bool changes = (flags & (O_CREAT | O_TRUNC)) != 0;
        if (changes) changingCall(true);
        const int r = real.open(path, flags, mode);
        if (changes) changingCall(false);
        return r;
    };
    table.write = [real](int fd, const void* bytes, size_t n) {
        const bool changes = fd != STDOUT_FILENO && fd != STDERR_FILENO;
        if (changes) changingCall(true);
        const ssize_t r = real.write(fd, bytes, n);
        if (changes) changingCall(false);
        return r;
    };
    // The positioned writes change files as write does (they never go to the console).
    table.pwrite = [real](int fd, const void* bytes, size_t n, off_t at) {
        changingCall(true);
        const ssize_t r = real.pwrite(fd, bytes, n, at);
        changingCall(false);
        return r;
    };
    table.pwritev = [real](int fd, const struct iovec* pieces, int count, off_t at) {
        changingCall(true);
        const ssize_t r = real.pwritev(fd, pieces, count, at);
        changingCall(false);
        return r;
    };
    const auto wrap2 = [](auto call) {
        return [call](auto a, auto b) {
            changingCall(true);
            const auto r = call(a, b);
            changingCall(false);
            return r;
        };
    };
    table.ftruncate = wrap2(real.ftruncate);
    table.renameNoReplace = wrap2(real.renameNoReplace);
    table.rename = wrap2(real.rename);
    table.link = wrap2(real.link);
    table.mkdir = wrap2(real.mkdir);
    table.linkat = [real](int fromDir, const char* from, int toDir, const char* to, int flags) {
        changingCall(true);
        const int r = real.linkat(fromDir, from, toDir, to, flags);
        changingCall(false);
        return r;
    };
    table.unlink = [real](const char* path) {
        changingCall(true);
        const int r = real.unlink(path);
        changingCall(false);
        return r;
    };
    table.fsync = [](int) {
        changingCall(true);
        changingCall(false);
        return 0;
    };
    table.sleep = [real](long milliseconds) { real.sleep(std::min(milliseconds, 2L)); };
}

struct ChildRun {
    int status = -1;     // exit code, or killedStatus
    int calls = 0;       // of the counting run
    std::string output;  // the console lines it wrote before it ended
};

// Runs quillon in a forked child against the run's area, killed as the killer says.
ChildRun runChild(const std::vector<std::string>& args, const std::string& scratch, Killer kill) {
    const std::string outputFile = scratch + "/console";
    const std::string callsFile = scratch + "/calls";
    // Each run starts without a serial file, so that every run makes the same calls.
    fs::remove(scratch + "/serial");
    fs::remove(callsFile);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(99);
        ::setenv("QUILLON_SERIAL_FILE", (scratch + "/serial").c_str(), 1);
        killer = kill;
        installKiller();
        const int code = runQuillon(args, stress::allFormats());
        platform::restoreSyscalls();
        const std::string count = std::to_string(killer.calls);
        const int callsOut = ::open(callsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (callsOut < 0 || ::write(callsOut, count.data(), count.size()) < 0) ::_exit(98);
        ::_exit(code);
    }
    ChildRun run;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return run;
    run.status = WEXITSTATUS(status);
    run.output = testing::readWholeFile(outputFile);
    if (fs::exists(callsFile)) run.calls = std::stoi(testing::readWholeFile(callsFile));
    return run;
}

std::vector<std::string> runArgs(const std::string& areaId, const std::string& pattern) {
    return {"/A" + areaId, "/FStress_Writer", "/TAll",       "/SStress", "/O2:280/1",
            "/YE",         "/NSTRESS.TEST",   "/R" + pattern};
}

// The serial lines of the messages the console reported saved.
std::set<std::string> reportedSaved(const std::string& output) {
    std::set<std::string> saved;
    std::string posting;
    for (const std::string& line : testing::splitLines(output)) {
        if (line.starts_with("■ Posting: "))
            posting = line.substr(std::string("■ Posting: ").size());
        if (line.starts_with("■ Message Saved") && !posting.empty()) {
            const std::string name = fs::path(posting).stem().string();  // pNNN
            saved.insert(stress::serialLine(runWriter, std::stoi(name.substr(1))));
        }
    }
    return saved;
}

// The reserved bytes 24-1023 of the JAM base header, which belong to other programs (a
// tosser's high-water mark at 24-27): planted before the run, kept by it and the next one.
std::string jamReserved(const std::string& baseDir) {
    return testing::readWholeFile(baseDir + "/news.jhr").substr(24, 1000);
}
std::string plantedJamReserved() {
    std::string bytes(1000, '\0');
    bytes[0] = 7;
    for (std::size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<char>(1 + (i * 37) % 255);
    return bytes;
}

// What one kill point left, judged; every fault is a failure of the test with its point.
int judge(const FormatCase& c, const std::string& baseDir, const std::string& nextText,
          const ChildRun& killed, const std::string& point) {
    SCOPED_TRACE(point);
    const std::string id = stress::areaIn(c, baseDir);
    const stress::ReadBack back = stress::readArea(id);
    EXPECT_TRUE(back.opened);
    if (!back.opened) return 0;
    std::set<std::string> found;
    for (const stress::ReadMessage& m : back.messages) {
        int which = -1;
        for (int n = 0; n < textsPerRun; ++n) {
            for (const std::string& line : m.lines) {
                if (line == stress::serialLine(runWriter, n)) which = n;
            }
        }
        EXPECT_GE(which, 0) << "a message that no text of the run holds";
        if (which < 0) continue;
        EXPECT_TRUE(found.insert(stress::serialLine(runWriter, which)).second)
            << "a message stored twice";
        // Whole: every line of its text, in order, one after the other.
        const std::vector<std::string> textLines =
            testing::splitLines(stress::postText(runWriter, which));
        std::vector<std::string> kept;
        for (const std::string& line : m.lines) {
            if (!line.empty() && line.front() != '\x01') kept.push_back(line);
        }
        const auto at = std::search(kept.begin(), kept.end(), textLines.begin(), textLines.end());
        EXPECT_NE(at, kept.end()) << "a message cut short: " << which;
    }
    const std::set<std::string> saved = reportedSaved(killed.output);
    for (const std::string& serial : saved) {
        EXPECT_EQ(found.count(serial), 1u) << "reported saved, then lost: " << serial;
    }
    // The next run posts into what the kill left, and the base holds together.
    const testing::ProgramRun after = stress::postFiles(id, nextText);
    EXPECT_EQ(after.exitCode, 0) << after.output;
    EXPECT_EQ(stress::readArea(id).messages.size(), back.messages.size() + 1);
    EXPECT_EQ(stress::checkFormat(c.format, baseDir), stress::Problems{});
    if (c.format == 'J') {
        EXPECT_EQ(jamReserved(baseDir), plantedJamReserved());
    }
    return static_cast<int>(saved.size());
}

class RunKillTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RunKillTest, KilledRunLeavesWholeMessagesOnly) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const std::string pattern = stress::writePostFiles(dir, runWriter, textsPerRun);
    const std::string nextText = dir.writeFile("next/n.txt", "Serial next 0\r\n");
    const auto freshBase = [&](const std::string& name) {
        const std::string baseDir = dir.makeDir(name);
        if (c.format == 'E') fs::create_directories(baseDir + "/AREA1");
        if (c.format != 'F') {
            EXPECT_EQ(stress::createArea(stress::areaIn(c, baseDir)), ErrorCode::none);
        }
        if (c.format == 'J') {
            std::string jhr = testing::readWholeFile(baseDir + "/news.jhr");
            jhr.replace(24, 1000, plantedJamReserved());
            dir.writeFile(name + "/news.jhr", jhr);
        }
        return baseDir;
    };

    const std::string countDir = freshBase("count");
    const ChildRun counted =
        runChild(runArgs(stress::areaIn(c, countDir), pattern), dir.path(), Killer{});
    ASSERT_EQ(counted.status, 0) << counted.output;
    ASSERT_GT(counted.calls, textsPerRun);
    int points = 0;
    int reported = 0;  // messages reported saved before the kills, summed
    for (int target = 1; target <= counted.calls; ++target) {
        for (const bool after : {false, true}) {
            const std::string name = "k" + std::to_string(target) + (after ? "a" : "b");
            const std::string baseDir = freshBase(name);
            const ChildRun killed = runChild(runArgs(stress::areaIn(c, baseDir), pattern),
                                             dir.path(), Killer{.target = target, .after = after});
            ASSERT_EQ(killed.status, killedStatus) << name << "\n" << killed.output;
            reported += judge(c, baseDir, nextText, killed, name);
            ++points;
            fs::remove_all(baseDir);
            if (HasFatalFailure()) return;
        }
    }
    std::printf(
        "[crash figures] %s whole run of %d texts (%d changing calls): %d points, %d messages "
        "reported saved before a kill, all found\n",
        c.name, textsPerRun, counted.calls, points, reported);
    // The kills fall between the messages too, not only before the first was saved.
    EXPECT_GT(reported, textsPerRun);
}

const std::vector<FormatCase> runCases() {
    std::vector<FormatCase> cases;
    for (const FormatCase& c : stress::allFormatCases()) {
        if (c.format != 'P') cases.push_back(c);  // a packet per message: nothing stays open
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, RunKillTest, ::testing::ValuesIn(runCases()), stress::caseName);

}  // namespace
}  // namespace quillon::crash
