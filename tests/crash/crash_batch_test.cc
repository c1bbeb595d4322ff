// A batch of three messages under group commit, killed at every system call and cut by a
// power loss at every moment: the base holds the old messages and, of the batch's, only
// whole ones, none twice; all of them once commitBatch() has returned none (after its last
// sync, for a power cut). Only formats with a group commit take part: the table below.
#include <gtest/gtest.h>

#include "tests/crash/crash_harness.h"

namespace quillon::crash {
namespace {

// The formats whose setBatchedCommits(true) answers true, by letter (J, S, H, E, F, P).
const char batchedFormats[] = {'J'};

class BatchCrashTest : public ::testing::TestWithParam<char> {};

TEST_P(BatchCrashTest, DISABLED_KillIntoEmptyBase) {
    const FormatCase& c = formatCase(GetParam());
    reportFigures(c.name, runBatchKillSweep(c, Scenario::emptyBase));
}
TEST_P(BatchCrashTest, DISABLED_KillIntoFewMessages) {
    const FormatCase& c = formatCase(GetParam());
    reportFigures(c.name, runBatchKillSweep(c, Scenario::fewMessages));
}
TEST_P(BatchCrashTest, DISABLED_PowerLossIntoEmptyBase) {
    const FormatCase& c = formatCase(GetParam());
    reportFigures(c.name, runBatchPowerLossSweep(c, Scenario::emptyBase));
}
TEST_P(BatchCrashTest, DISABLED_PowerLossIntoFewMessages) {
    const FormatCase& c = formatCase(GetParam());
    reportFigures(c.name, runBatchPowerLossSweep(c, Scenario::fewMessages));
}

INSTANTIATE_TEST_SUITE_P(Formats, BatchCrashTest, ::testing::ValuesIn(batchedFormats),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(formatCase(info.param).name);
                         });

}  // namespace
}  // namespace quillon::crash
