// A batch of three messages under group commit, killed at every system call and cut by a
// power loss at every moment, into a base that exists or one being created: the base holds
// the old messages and, of the batch's, only whole ones, none twice; all of them once
// commitBatch() has returned none (after its last sync, for a power cut). Only formats with a
// group commit take part: the table below.
#include <gtest/gtest.h>

#include "tests/crash/crash_harness.h"

namespace quillon::crash {
namespace {

// The formats whose setBatchedCommits(true) answers true, by letter (J, S, H, E, F, P).
const char batchedFormats[] = {'J', 'S', 'H', 'F', 'P', 'E'};

class BatchCrashTest : public ::testing::TestWithParam<char> {};

TEST_P(BatchCrashTest, KillIntoEmptyBase) {
    const FormatCase& c = formatCase(GetParam());
    reportFigures(c.name, runBatchKillSweep(c, Scenario::emptyBase));
}
TEST_P(BatchCrashTest, KillIntoFewMessages) {
    const FormatCase& c = formatCase(GetParam());
    reportFigures(c.name, runBatchKillSweep(c, Scenario::fewMessages));
}
TEST_P(BatchCrashTest, KillDuringCreation) {
    const FormatCase& c = formatCase(GetParam());
    reportFigures(c.name, runBatchKillSweep(c, Scenario::creation));
}
TEST_P(BatchCrashTest, PowerLossIntoEmptyBase) {
    const FormatCase& c = formatCase(GetParam());
    reportFigures(c.name, runBatchPowerLossSweep(c, Scenario::emptyBase));
}
TEST_P(BatchCrashTest, PowerLossIntoFewMessages) {
    const FormatCase& c = formatCase(GetParam());
    reportFigures(c.name, runBatchPowerLossSweep(c, Scenario::fewMessages));
}
TEST_P(BatchCrashTest, PowerLossDuringCreation) {
    const FormatCase& c = formatCase(GetParam());
    reportFigures(c.name, runBatchPowerLossSweep(c, Scenario::creation));
}

std::string formatName(const ::testing::TestParamInfo<char>& info) {
    return formatCase(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Formats, BatchCrashTest, ::testing::ValuesIn(batchedFormats), formatName);

}  // namespace
}  // namespace quillon::crash
