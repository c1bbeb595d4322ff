// A run into a base that commits in batches: the console shows exactly the lines of a run
// that commits every message, but "Message Saved", the export markers and the erase of a text
// come only after the batch's commit; a failed commit turns every message of the batch into a
// message not saved; large texts and the parts of a split text are not batched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/run_area.h"
#include "msgbase/area_id.h"
#include "tests/driver/in_process.h"
#include "tests/driver/recording_base.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Recording;
using testing::runInProcess;
using testing::TempDir;

// Each test writes texts under in/, posts them in process through the format registered as 'X',
// then compares the console lines and the logged base calls. Hooks and results set on recording
// after the constructor still reach the run, because the registered format works on this same
// object; a hook can therefore look at the disk at the moment of a commit. A new Fixture starts
// with an empty directory and call log.
struct Fixture {
    TempDir dir;
    Recording recording;
    FormatRegistry registry;
    Fixture() {
        recording.batches = true;
        testing::registerRecording(registry, 'X', recording);
    }
    // The calls that make or end batches and open or close the base, in order.
    std::vector<std::string> batchCalls() const {
        // writeMessage, openBase and closeBase are matched whole, while commitBatch and
        // setBatchedCommits are matched by their start because an argument follows, as in
        // commitBatch(3). Other logged calls are dropped, so the expected lists do not depend on
        // them.
        std::vector<std::string> calls;
        for (const std::string& call : recording.calls) {
            if (call == "writeMessage()" || call.starts_with("commitBatch") ||
                call == "openBase()" || call == "closeBase()" ||
                call.starts_with("setBatchedCommits")) {
                calls.push_back(call);
            }
        }
        return calls;
    }
    std::vector<std::string> texts(int count, const std::string& body = "text\r\n") {
        std::vector<std::string> names;
        // Numbers are not zero-filled, so by name t10 sorts before t2. The tests that compare
        // lines by position use at most three texts, where both orders agree.
        for (int n = 1; n <= count; ++n) {
            names.push_back(dir.writeFile("in/t" + std::to_string(n) + ".txt", body));
        }
        return names;
    }
};

std::vector<std::string> afterBanner(const std::vector<std::string>& lines) {
    // The min keeps the iterator within the vector when a run printed fewer than two lines; the
    // result is then empty and the caller's comparison fails in the ordinary way.
    return std::vector<std::string>(lines.begin() + std::min<std::size_t>(2, lines.size()),
                                    lines.end());
}

TEST(BatchedRunTest, OneCommitForTheRunAndTheLinesOfAnUnbatchedRun) {
    Fixture f;
    const std::vector<std::string> names = f.texts(3);
    const std::string toss = f.dir.file("echotoss.log");
    bool markersBeforeCommit = false;
    // Records whether the export marker file was already there when the commit came. The flag
    // would also stay false without a commit, so the commitBatch(3) expected below is needed to
    // give it meaning.
    f.recording.onCommit = [&] { markersBeforeCommit = std::filesystem::exists(toss); };
    const auto run = runInProcess(
        {"/AXbase", "/YE", "/NTAG", "/L" + toss, "/R" + f.dir.file("in/*.txt")}, f.registry);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(f.batchCalls(),
                ElementsAre("openBase()", "setBatchedCommits(1)", "writeMessage()",
                            "writeMessage()", "writeMessage()", "commitBatch(3)", "closeBase()"));
    // The lines stay grouped text by text, although no message's result is known until the one
    // commit after the third write.
    EXPECT_THAT(afterBanner(run.lines), ElementsAre("■ Posting: " + names[0], "■ Message Saved to ",
                                                    "■ Posting: " + names[1], "■ Message Saved to ",
                                                    "■ Posting: " + names[2], "■ Message Saved to ",
                                                    "■ 3 of 3 messages saved"));
    EXPECT_FALSE(markersBeforeCommit);
    // Three messages to the same tag leave a single TAG line.
    EXPECT_EQ(f.dir.readFile("echotoss.log"), "TAG\n");
}

TEST(BatchedRunTest, TextsAreErasedOnlyAfterTheirBatchIsCommitted) {
    Fixture f;
    const std::vector<std::string> names = f.texts(2);
    // Starts at a value no count can give, so a commit hook that never ran fails the comparison
    // with 2.
    int textsAtCommit = -1;
    f.recording.onCommit = [&] {
        textsAtCommit =
            static_cast<int>(std::count_if(names.begin(), names.end(), [](const std::string& n) {
                return std::filesystem::exists(n);
            }));
    };
    const auto run = runInProcess({"/AXbase", "/E", "/R" + f.dir.file("in/*.txt")}, f.registry);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(textsAtCommit, 2);
    EXPECT_THAT(
        afterBanner(run.lines),
        ElementsAre("■ Posting: " + names[0], "■ Message Saved to ", "■ Erasing " + names[0],
                    "■ Posting: " + names[1], "■ Message Saved to ", "■ Erasing " + names[1],
                    "■ 2 of 2 messages saved"));
    for (const std::string& name : names) EXPECT_FALSE(std::filesystem::exists(name)) << name;
}

TEST(BatchedRunTest, AFailedCommitIsAFailureOfEveryMessageOfTheBatch) {
    Fixture f;
    const std::vector<std::string> names = f.texts(2);
    // The writes themselves succeed and only the commit reports the fault, so both messages fail
    // after they were written.
    f.recording.commitResult = ErrorCode::writeFault;
    const auto run = runInProcess({"/AXbase", "/E", "/R" + f.dir.file("in/*.txt")}, f.registry);
    EXPECT_EQ(run.exitCode, 5);
    const std::vector<std::string> lines = afterBanner(run.lines);
    // Two texts with three lines each, the tally and two "Not saved" lines make 9. It must be an
    // ASSERT, since the indexes below would run past the end of a shorter vector.
    ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(lines[3 * n], "■ Posting: " + names[n]);
        EXPECT_EQ(lines[3 * n + 1], "■ Error saving message");
        EXPECT_TRUE(lines[3 * n + 2].starts_with("■ Reason: ")) << lines[3 * n + 2];
    }
    // The commit fails after both posts were written: the tally counts neither.
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 6, lines.end()),
                ElementsAre("■ 0 of 2 messages saved", "■ Not saved: " + names[0],
                            "■ Not saved: " + names[1]));
    // Nothing was saved, so no text is erased.
    for (const std::string& name : names) EXPECT_TRUE(std::filesystem::exists(name)) << name;
}

TEST(BatchedRunTest, AMessageThatFailsCommitsTheOnesBeforeItAndTheRunGoesOn) {
    Fixture f;
    const std::vector<std::string> names = f.texts(3);
    int writes = 0;
    // The hook sets the result of the very write that called it: write 2 fails, and write 3 gets
    // none again. The counter lives outside the base, so it goes on counting after the base is
    // reopened.
    f.recording.onWrite = [&] {
        f.recording.writeResult = ++writes == 2 ? ErrorCode::writeFault : ErrorCode::none;
    };
    const auto run = runInProcess({"/AXbase", "/R" + f.dir.file("in/*.txt")}, f.registry);
    EXPECT_EQ(run.exitCode, 5);
    // The failing second write leaves one message pending, which is committed alone before the
    // base is closed. The third text then gets a newly opened base, where batching has to be
    // switched on again.
    EXPECT_THAT(f.batchCalls(), ElementsAre("openBase()", "setBatchedCommits(1)", "writeMessage()",
                                            "writeMessage()", "commitBatch(1)", "closeBase()",
                                            "openBase()", "setBatchedCommits(1)", "writeMessage()",
                                            "commitBatch(1)", "closeBase()"));
    const std::vector<std::string> lines = afterBanner(run.lines);
    ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 4),
                ElementsAre("■ Posting: " + names[0], "■ Message Saved to ",
                            "■ Posting: " + names[1], "■ Error saving message"));
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 5, lines.end()),
                ElementsAre("■ Posting: " + names[2], "■ Message Saved to ",
                            "■ 2 of 3 messages saved", "■ Not saved: " + names[1]));
}

TEST(BatchedRunTest, LargeTextsAndSplitPartsAreCommittedOnTheirOwn) {
    Fixture f;
    f.dir.writeFile("in/a.txt", "small\r\n");
    f.dir.writeFile("in/b.txt", std::string(70 * 1024, 'x') + "\r\n");  // above 64 KiB
    f.dir.writeFile("in/c.txt", "small\r\n");
    // The three texts give two commits: a.txt alone, then the write of b.txt together with that of
    // c.txt, hence commitBatch(2) at the end.
    const auto large = runInProcess({"/AXbase", "/R" + f.dir.file("in/*.txt")}, f.registry);
    EXPECT_EQ(large.exitCode, 0);
    // The pending batch is committed before the large text is read.
    EXPECT_THAT(f.batchCalls(), ElementsAre("openBase()", "setBatchedCommits(1)", "writeMessage()",
                                            "commitBatch(1)", "writeMessage()", "writeMessage()",
                                            "commitBatch(2)", "closeBase()"));

    // A second fixture keeps the calls of the first run out of this log.
    Fixture split;
    split.dir.writeFile("in/a.txt", "small\r\n");
    std::string parts;
    // Three lines of 900 letters, of a, b and c in turn, make 2706 bytes with their line ends. Of
    // the four writes expected below, the first is a.txt and the other three are the parts of this
    // text.
    for (int n = 0; n < 3; ++n) parts += std::string(900, 'a' + n) + "\r\n";
    split.dir.writeFile("in/b.txt", parts);
    const auto run =
        runInProcess({"/AXbase", "/W1", "/R" + split.dir.file("in/*.txt")}, split.registry);
    EXPECT_EQ(run.exitCode, 0);
    // Every write is followed by its own commitBatch(1), so no part waits in a batch for the next
    // one.
    EXPECT_THAT(
        split.batchCalls(),
        ElementsAreArray({"openBase()", "setBatchedCommits(1)", "writeMessage()", "commitBatch(1)",
                          "writeMessage()", "commitBatch(1)", "writeMessage()", "commitBatch(1)",
                          "writeMessage()", "commitBatch(1)", "closeBase()"}));
}

TEST(BatchedRunTest, ABatchHoldsAtMostTheMostMessages) {
    Fixture f;
    // More than the 256 a batch may hold, so at least two commits are needed.
    const int count = 300;
    (void)f.texts(count);
    const auto run = runInProcess({"/AXbase", "/R" + f.dir.file("in/*.txt")}, f.registry);
    EXPECT_EQ(run.exitCode, 0);
    std::size_t committed = 0;
    for (const std::string& call : f.recording.calls) {
        if (!call.starts_with("commitBatch(")) continue;
        // "commitBatch(" is 12 characters long, so the number starts at index 12, and stoul stops
        // at the closing bracket.
        const std::size_t n = std::stoul(call.substr(12));
        EXPECT_LE(n, 256u);
        committed += n;
    }
    // The sum shows that no message was left uncommitted or counted twice. How the 300 are divided
    // is left open, as long as no batch passes 256.
    EXPECT_EQ(committed, std::size_t(count));
}

// The process's soft descriptor limit for the life of the object, put back after.
class SoftDescriptorLimit final {
  public:
    explicit SoftDescriptorLimit(rlim_t soft) {
        ok = ::getrlimit(RLIMIT_NOFILE, &saved) == 0;
        rlimit lowered = saved;
        // The system refuses a soft limit above the hard one, so the request is cut to it. The
        // value may also be higher than the present soft limit, in which case the object raises
        // it.
        lowered.rlim_cur = std::min(soft, saved.rlim_max);
        // After a failed getrlimit nothing is changed, because the && skips the call. Callers
        // learn of either failure from set().
        ok = ok && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~SoftDescriptorLimit() { (void)::setrlimit(RLIMIT_NOFILE, &saved); }
    bool set() const { return ok; }

  private:
    rlimit saved{};
    bool ok = false;
};

// A format whose batch locks nothing (*.MSG, packets) batches as many messages as the
// descriptors allow, each pending message keeping its file open, between the lock-holding
// formats' 256 and 1 024; the other formats stay at 256 whatever the limit.
TEST(BatchedRunTest, ABatchThatLocksNothingHoldsAsManyMessagesAsTheDescriptorsAllow) {
    struct Case {
        char letter;
        rlim_t softLimit;
        std::size_t limit;
    };
    // Under 4096 descriptors F and P reach the ceiling of 1024, while X stays at 256. Under 700, F
    // gets 636, which is 64 below the limit; under 200 such a margin would leave 136, so the floor
    // of 256 applies.
    for (const Case c : {Case{'X', 4096, 256}, Case{'F', 4096, 1024}, Case{'P', 4096, 1024},
                         Case{'F', 700, 636}, Case{'F', 200, 256}}) {
        SCOPED_TRACE(std::string(1, c.letter) + " under " + std::to_string(c.softLimit));
        rlimit hard{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &hard), 0);
        // With a lower hard limit SoftDescriptorLimit would quietly cut the request and the
        // expected batch size would not fit. GTEST_SKIP returns from the whole test, not just from
        // this case.
        if (hard.rlim_max < c.softLimit) GTEST_SKIP() << "the hard limit is lower";
        Fixture f;
        // The fixture's own registry knows only 'X', so each case registers the same recording
        // under its letter in a fresh registry.
        FormatRegistry registry;
        testing::registerRecording(registry, c.letter, f.recording);
        // Above the largest limit of 1024, so every case has enough texts to fill a batch and some
        // left over.
        const int count = 1100;
        (void)f.texts(count);
        // Must be in force before batchLimit() is asked and stay so through the run. It ends with
        // the loop pass, so the next case reads the original limits.
        const SoftDescriptorLimit lowered(c.softLimit);
        ASSERT_TRUE(lowered.set());
        RunState state;
        state.area = AreaId::parse(registry, std::string(1, c.letter) + "base");
        ASSERT_TRUE(state.area);
        EXPECT_EQ(RunArea(state).batchLimit(), c.limit);

        const auto start = std::chrono::steady_clock::now();
        const auto run = runInProcess(
            {"/A" + std::string(1, c.letter) + f.dir.file("base"), "/R" + f.dir.file("in/*.txt")},
            registry);
        // The time is taken over the whole run: if all of it fits in the window, no batch can have
        // been committed early because of its age.
        const bool withinWindow =
            std::chrono::steady_clock::now() - start < RunArea::lockFreeBatchWindow;
        EXPECT_EQ(run.exitCode, 0);
        std::size_t committed = 0;
        std::size_t largest = 0;
        for (const std::string& call : f.recording.calls) {
            if (!call.starts_with("commitBatch(")) continue;
            const std::size_t n = std::stoul(call.substr(12));
            EXPECT_LE(n, c.limit);
            committed += n;
            largest = std::max(largest, n);
        }
        EXPECT_EQ(committed, std::size_t(count));
        // The texts are read ahead as far as the limit too. (A machine slow enough to take
        // longer than the window over the whole run commits earlier, rightly.)
        if (c.limit > RunArea::maxBatchMessages && withinWindow) {
            // Staying below the limit is not enough here: one batch must have been filled exactly,
            // for example 636 messages for F under 700 descriptors.
            EXPECT_EQ(largest, c.limit);
        }
    }
}

}  // namespace
}  // namespace quillon
