// Another process holding a format's base lock: a post waits while the lock is held and
// succeeds once it is released; a lock held through all the retries (about 15 s, or the
// LOCK_WAIT seconds) ends with "Error saving message", exit code 5, the base unchanged to the
// byte and the text file kept. After a second of waiting the post says what it waits for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "formats/hudson/hudson_records.h"
#include "formats/jam/jam_records.h"
#include "formats/squish/squish_records.h"
#include "tests/stress/area_checks.h"
#include "tests/stress/posting.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::stress {
namespace {

using testing::TempDir;

struct LockCase {
    const char* name;
    std::string areaId;    // "@" stands for the base directory
    std::string lockFile;  // relative to the base directory
    std::uint32_t offset;
    std::uint32_t length;
    // A file that may grow past its end while the post waits: the board's own text file,
    // written under the board's lock by a batch that takes this lock only at its commit.
    std::string growsWhileWaiting = {};
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

const LockCase lockCases[] = {
    {"Jam", "J@/news", "news.jhr", 0, 1},     // byte 0 of the header file
    {"Squish", "S@/area", "area.sqd", 0, 1},  // byte 0 of the data file
    {"Hudson", "H001@", "msginfo.bbs", hudsonLockOffset, hudsonLockLength},
    // The board's text file is locked from byte 0 to byte 2^31 - 1 by every writer of the
    // board: another program holding either end keeps quillon out.
    {"Ezycom", "E0001@", "AREA1/msgt001.bbs", 0, 1},
    {"EzycomTextLastByte", "E0001@", "AREA1/msgt001.bbs", 0x7FFFFFFF, 1},
    // Writers of all boards append to the fast index under its byte 2^31 - 1, and update a
    // board's count under its two bytes (board 1: offset 0).
    {"EzycomFastIndex", "E0001@", "msgfast.bbs", 0x7FFFFFFF, 1, "AREA1/msgt001.bbs"},
    {"EzycomCount", "E0001@", "msgcount.bbs", 0, 2, "AREA1/msgt001.bbs"},
};

// The lock another program holds: an OFD write lock of its own open file description, which
// conflicts with quillon's lock although this test is the quillon process's parent.
class HeldLock final {
  public:
    HeldLock(const std::string& path, std::uint32_t offset, std::uint32_t length)
        : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd < 0) return;
        struct flock range = {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = offset;
        range.l_len = length;
        isHeld = ::fcntl(fd, F_OFD_SETLK, &range) == 0;
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { release(); }
    bool held() const { return isHeld; }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        isHeld = false;
    }

  private:
    int fd;
    bool isHeld = false;
};

std::string expand(std::string id, const std::string& baseDir) {
    id.replace(id.find('@'), 1, baseDir);
    return id;
}

// A base of the case's format holding three messages (serials "Serial before 0..2").
std::string prepareBase(const TempDir& dir, const LockCase& c) {
    const std::string baseDir = dir.makeDir("base");
    dir.makeDir("base/AREA1");
    const std::string id = expand(c.areaId, baseDir);
    if (c.areaId[0] == 'J' || c.areaId[0] == 'S') {
        EXPECT_EQ(createArea(id), ErrorCode::none);
    }
    const ProgramRun first = postFiles(id, writePostFiles(dir, "before", 3));
    EXPECT_EQ(first.exitCode, 0) << first.output;
    return id;
}

// Nothing may reach the base while another program holds its lock, but for bytes past the
// end of the case's growsWhileWaiting file, which no record names.
void expectUntouchedWhileWaiting(const LockCase& c,
                                 const std::map<std::string, std::string>& before,
                                 std::map<std::string, std::string> now) {
    if (!c.growsWhileWaiting.empty() && before.contains(c.growsWhileWaiting) &&
        now.contains(c.growsWhileWaiting)) {
        const std::string& was = before.at(c.growsWhileWaiting);
        std::string& grown = now[c.growsWhileWaiting];
        EXPECT_EQ(grown.substr(0, was.size()), was);
        grown.resize(std::min(grown.size(), was.size()));
    }
    EXPECT_EQ(now, before);
}

class HeldLockTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(HeldLockTest, PostWaitsForTheLockAndSucceedsAfterRelease) {
    const LockCase& c = GetParam();
    TempDir dir;
    const std::string id = prepareBase(dir, c);
    const std::string text = dir.writeFile("late.txt", serialLine("late", 0) + "\r\n");
    HeldLock lock(dir.file("base/" + c.lockFile), c.offset, c.length);
    ASSERT_TRUE(lock.held()) << c.lockFile;
    const auto before = snapshotTree(dir.file("base"));

    ProgramRun run;
    std::thread poster([&] { run = postFiles(id, text, {"/E"}); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    expectUntouchedWhileWaiting(c, before, snapshotTree(dir.file("base")));
    lock.release();
    poster.join();

    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(countLines(run, "Message Saved to"), 1) << run.output;
    const ReadBack back = readArea(id);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(linesStartingWith(back, "Serial "),
              (std::multiset<std::string>{serialLine("before", 0), serialLine("before", 1),
                                          serialLine("before", 2), serialLine("late", 0)}));
}

TEST_P(HeldLockTest, LockHeldThroughTheRetriesLeavesBaseAndTextUntouched) {
    const LockCase& c = GetParam();
    TempDir dir;
    const std::string id = prepareBase(dir, c);
    const std::string text = dir.writeFile("late.txt", serialLine("late", 0) + "\r\n");
    HeldLock lock(dir.file("base/" + c.lockFile), c.offset, c.length);
    ASSERT_TRUE(lock.held()) << c.lockFile;
    const auto before = snapshotTree(dir.file("base"));

    const ProgramRun run = postFiles(id, text, {"/E"});
    lock.release();

    EXPECT_EQ(run.exitCode, 5) << run.output;
    EXPECT_EQ(countLines(run, "\xE2\x96\xA0 Error saving message"), 1) << run.output;
    EXPECT_EQ(countLines(run, "Message Saved to"), 0) << run.output;
    EXPECT_EQ(snapshotTree(dir.file("base")), before);
    EXPECT_EQ(testing::readWholeFile(text), serialLine("late", 0) + "\r\n");
    EXPECT_EQ(readArea(id).messages.size(), 3u);
}

// The line of a post that has waited a second for the lock of file.
std::string waitingLine(const std::string& file) {
    return "\xE2\x96\xA0 Waiting for " + file + ": locked by another program";
}

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

TEST_P(HeldLockTest, LockWaitKeywordEndsTheWaitAfterItsSeconds) {
    const LockCase& c = GetParam();
    TempDir dir;
    const std::string id = prepareBase(dir, c);
    const std::string text = dir.writeFile("late.txt", serialLine("late", 0) + "\r\n");
    const std::string config = dir.writeFile("wait.cfg", "LOCK_WAIT 2\r\n");
    HeldLock lock(dir.file("base/" + c.lockFile), c.offset, c.length);
    ASSERT_TRUE(lock.held()) << c.lockFile;
    const auto before = snapshotTree(dir.file("base"));

    const auto start = Clock::now();
    const ProgramRun run = postFiles(id, text, {"/E", "/C" + config});
    const auto took = Clock::now() - start;
    lock.release();

    EXPECT_EQ(run.exitCode, 5) << run.output;
    EXPECT_EQ(countLines(run, waitingLine(dir.file("base/" + c.lockFile))), 1) << run.output;
    EXPECT_EQ(countLines(run, "\xE2\x96\xA0 Error saving message"), 1) << run.output;
    EXPECT_EQ(countLines(run, "Message Saved to"), 0) << run.output;
    // The two seconds are pauses of at least their length; the upper bound only has to stay
    // clear of the 15 s the post would wait without the keyword, however busy the machine.
    EXPECT_GE(took, seconds(2));
    EXPECT_LT(took, seconds(12));
    EXPECT_EQ(snapshotTree(dir.file("base")), before);
    EXPECT_EQ(testing::readWholeFile(text), serialLine("late", 0) + "\r\n");
}

TEST_P(HeldLockTest, WaitingLineComesWhileTheLockIsHeldAndThePostGoesOnAfterRelease) {
    const LockCase& c = GetParam();
    TempDir dir;
    const std::string id = prepareBase(dir, c);
    const std::string text = dir.writeFile("late.txt", serialLine("late", 0) + "\r\n");
    const std::string waiting = waitingLine(dir.file("base/" + c.lockFile));
    HeldLock lock(dir.file("base/" + c.lockFile), c.offset, c.length);
    ASSERT_TRUE(lock.held()) << c.lockFile;
    const auto before = snapshotTree(dir.file("base"));

    // The lock is given back only once the post has said that it waits (no sleep decides).
    const auto start = Clock::now();
    testing::StartedProgram post(testing::quillonBinary(), postArgs(id, text, {"/E"}));
    ASSERT_TRUE(post.waitForOutput(waiting, seconds(10))) << post.output();
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, seconds(1));
    expectUntouchedWhileWaiting(c, before, snapshotTree(dir.file("base")));
    lock.release();
    const ProgramRun run = post.finish();

    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(countLines(run, waiting), 1) << run.output;
    EXPECT_EQ(countLines(run, "Message Saved to"), 1) << run.output;
    EXPECT_LT(run.output.find(waiting), run.output.find("Message Saved to"));
    EXPECT_EQ(readArea(id).messages.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Formats, HeldLockTest, ::testing::ValuesIn(lockCases),
                         [](const ::testing::TestParamInfo<LockCase>& info) {
                             return std::string(info.param.name);
                         });

// Where the wait comes from: QUILLON_LOCK_WAIT alone, the LOCK_WAIT keyword over it, and 0
// for a single attempt. A quiet run shows the waiting line on standard error, as it shows
// its warnings, and the log file has it.
TEST(LockWaitSourceTest, KeywordOverridesTheEnvironmentAndQuietRunsWaitOnStandardError) {
    const LockCase& c = lockCases[0];  // JAM
    TempDir dir;
    const std::string id = prepareBase(dir, c);
    const std::string text = dir.writeFile("late.txt", serialLine("late", 0) + "\r\n");
    const std::string waiting = waitingLine(dir.file("base/" + c.lockFile));
    HeldLock lock(dir.file("base/" + c.lockFile), c.offset, c.length);
    ASSERT_TRUE(lock.held());

    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::string config;  // empty: no configuration file
        int waitingLines;
        seconds atLeast;
    };
    const Case cases[] = {
        {"environment alone", {{"QUILLON_LOCK_WAIT", "2"}}, "", 1, seconds(2)},
        {"keyword over environment",
         {{"QUILLON_LOCK_WAIT", "60"}},
         "LOCK_WAIT 2\r\n",
         1,
         seconds(2)},
        {"a single attempt", {}, "LOCK_WAIT 0\r\n", 0, seconds(0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> extra;
        if (!k.config.empty()) extra.push_back("/C" + dir.writeFile("wait.cfg", k.config));
        const auto start = Clock::now();
        const ProgramRun run = postFiles(id, text, extra, 120, k.env);
        const auto took = Clock::now() - start;
        EXPECT_EQ(run.exitCode, 5) << run.output;
        EXPECT_EQ(countLines(run, waiting), k.waitingLines) << run.output;
        EXPECT_GE(took, k.atLeast);
        EXPECT_LT(took, seconds(12));  // far from the 15 s default and the 60 s of the variable
    }

    // Standard error goes to a file of its own: the quiet run's standard output stays empty.
    // The log has the line too.
    const ProgramRun quiet = testing::runProgram(
        "/bin/sh",
        {"-c", "\"$0\" \"$@\" 2>" + dir.file("quiet.err"), testing::quillonBinary(), "/A" + id,
         "/R" + text, "/Q", "/K" + dir.file("quiet.log")},
        "", {{"QUILLON_LOCK_WAIT", "2"}});
    EXPECT_EQ(quiet.exitCode, 5);
    EXPECT_EQ(quiet.output, "");
    const std::vector<std::string> errors = testing::splitLines(dir.readFile("quiet.err"));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), waiting);
    const std::string logged = dir.readFile("quiet.log");
    EXPECT_NE(logged.find("] Waiting for " + dir.file("base/" + c.lockFile) +
                          ": locked by another program\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(readArea(id).messages.size(), 3u);
}

}  // namespace
}  // namespace quillon::stress
