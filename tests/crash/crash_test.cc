// Every format killed at every system call of one post, two writers with one killed, and a
// power cut at every moment of a post: after each, the base holds the old messages or the
// old ones and the new one whole, and the next post succeeds. One table of sweeps, run for
// every format; a line per case prints the figures (points tried and their outcomes). A case
// whose format does not keep that promise yet is listed in setAside with the fault the
// harness found: its name then begins with DISABLED_, and --gtest_also_run_disabled_tests
// runs it (QUILLON_CRASH_FULL=1 tries every point in any build).
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <tuple>

#include "tests/crash/crash_harness.h"

namespace quillon::crash {
namespace {

enum class Sweep { kill, twoWriters, powerLoss };

struct SweepCase {
    const char* name;
    Sweep sweep;
    Scenario scenario;  // two writers always start from a base of three messages
};

const SweepCase sweeps[] = {
    {"KillIntoEmptyBase", Sweep::kill, Scenario::emptyBase},
    {"KillIntoFewMessages", Sweep::kill, Scenario::fewMessages},
    {"KillDuringCreation", Sweep::kill, Scenario::creation},
    {"TwoWritersOneKilled", Sweep::twoWriters, Scenario::fewMessages},
    {"PowerLossIntoEmptyBase", Sweep::powerLoss, Scenario::emptyBase},
    {"PowerLossIntoFewMessages", Sweep::powerLoss, Scenario::fewMessages},
    {"PowerLossDuringCreation", Sweep::powerLoss, Scenario::creation},
};

void PrintTo(const SweepCase& s, std::ostream* os) { *os << s.name; }

// Cases whose format does not keep the promise yet: "<format>_<sweep>" -> the fault found.
const std::map<std::string, std::string> setAside = {};

using CrashCase = std::tuple<FormatCase, SweepCase>;

class CrashTest : public ::testing::TestWithParam<CrashCase> {};

Figures runSweep(const FormatCase& format, const SweepCase& s) {
    switch (s.sweep) {
        case Sweep::kill:
            return runKillSweep(format, s.scenario);
        case Sweep::twoWriters:
            return runTwoWriterSweep(format);
        case Sweep::powerLoss:
            return runPowerLossSweep(format, s.scenario);
    }
    return {};
}

TEST_P(CrashTest, KeepsTheBaseWhole) {
    const auto& [format, sweep] = GetParam();
    reportFigures(format.name, runSweep(format, sweep));
}

std::string caseName(const ::testing::TestParamInfo<CrashCase>& info) {
    const auto& [format, sweep] = info.param;
    const std::string name = std::string(format.name) + "_" + sweep.name;
    return setAside.contains(name) ? "DISABLED_" + name : name;
}

INSTANTIATE_TEST_SUITE_P(Sweeps, CrashTest,
                         ::testing::Combine(::testing::ValuesIn(stress::allFormatCases()),
                                            ::testing::ValuesIn(sweeps)),
                         caseName);

}  // namespace
}  // namespace quillon::crash
