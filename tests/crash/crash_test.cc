// Every format killed at every system call of one post, two writers with one killed, and a
// power cut at every moment of a post: after each, the base holds the old messages or the
// old ones and the new one whole, and the next post succeeds. A line per test prints the
// figures (points tried and their outcomes). A test whose format does not keep that promise
// yet is registered DISABLED_ with the fault the harness found; run it with
// --gtest_also_run_disabled_tests (QUILLON_CRASH_FULL=1 tries every point in any build).
#include <gtest/gtest.h>

#include "tests/crash/crash_harness.h"

namespace quillon::crash {
namespace {

void kill(char format, Scenario scenario, const char* what) {
    reportFigures(what, runKillSweep(formatCase(format), scenario));
}
void twoWriters(char format, const char* what) {
    reportFigures(what, runTwoWriterSweep(formatCase(format)));
}
void powerLoss(char format, Scenario scenario, const char* what) {
    reportFigures(what, runPowerLossSweep(formatCase(format), scenario));
}

TEST(JamCrashTest, KillIntoEmptyBase) { kill('J', Scenario::emptyBase, "Jam"); }
TEST(JamCrashTest, KillIntoFewMessages) { kill('J', Scenario::fewMessages, "Jam"); }
TEST(JamCrashTest, KillDuringCreation) { kill('J', Scenario::creation, "Jam"); }
TEST(JamCrashTest, TwoWritersOneKilled) { twoWriters('J', "Jam"); }
TEST(JamCrashTest, PowerLossIntoEmptyBase) { powerLoss('J', Scenario::emptyBase, "Jam"); }
TEST(JamCrashTest, PowerLossIntoFewMessages) { powerLoss('J', Scenario::fewMessages, "Jam"); }
TEST(JamCrashTest, PowerLossDuringCreation) { powerLoss('J', Scenario::creation, "Jam"); }

TEST(SquishCrashTest, KillIntoEmptyBase) { kill('S', Scenario::emptyBase, "Squish"); }
TEST(SquishCrashTest, KillIntoFewMessages) { kill('S', Scenario::fewMessages, "Squish"); }
TEST(SquishCrashTest, KillDuringCreation) { kill('S', Scenario::creation, "Squish"); }
TEST(SquishCrashTest, TwoWritersOneKilled) { twoWriters('S', "Squish"); }
TEST(SquishCrashTest, PowerLossIntoEmptyBase) { powerLoss('S', Scenario::emptyBase, "Squish"); }
TEST(SquishCrashTest, PowerLossIntoFewMessages) { powerLoss('S', Scenario::fewMessages, "Squish"); }
TEST(SquishCrashTest, PowerLossDuringCreation) { powerLoss('S', Scenario::creation, "Squish"); }

TEST(HudsonCrashTest, KillIntoEmptyBase) { kill('H', Scenario::emptyBase, "Hudson"); }
TEST(HudsonCrashTest, KillIntoFewMessages) { kill('H', Scenario::fewMessages, "Hudson"); }
TEST(HudsonCrashTest, KillDuringCreation) { kill('H', Scenario::creation, "Hudson"); }
TEST(HudsonCrashTest, TwoWritersOneKilled) { twoWriters('H', "Hudson"); }
TEST(HudsonCrashTest, PowerLossIntoEmptyBase) { powerLoss('H', Scenario::emptyBase, "Hudson"); }
TEST(HudsonCrashTest, PowerLossIntoFewMessages) { powerLoss('H', Scenario::fewMessages, "Hudson"); }
TEST(HudsonCrashTest, PowerLossDuringCreation) { powerLoss('H', Scenario::creation, "Hudson"); }

TEST(EzycomCrashTest, KillIntoEmptyBase) { kill('E', Scenario::emptyBase, "Ezycom"); }
TEST(EzycomCrashTest, KillIntoFewMessages) { kill('E', Scenario::fewMessages, "Ezycom"); }
TEST(EzycomCrashTest, KillDuringCreation) { kill('E', Scenario::creation, "Ezycom"); }
TEST(EzycomCrashTest, TwoWritersOneKilled) { twoWriters('E', "Ezycom"); }
TEST(EzycomCrashTest, PowerLossIntoEmptyBase) { powerLoss('E', Scenario::emptyBase, "Ezycom"); }
TEST(EzycomCrashTest, PowerLossIntoFewMessages) { powerLoss('E', Scenario::fewMessages, "Ezycom"); }
TEST(EzycomCrashTest, PowerLossDuringCreation) { powerLoss('E', Scenario::creation, "Ezycom"); }

TEST(FidoCrashTest, KillIntoEmptyBase) { kill('F', Scenario::emptyBase, "Fido"); }
TEST(FidoCrashTest, KillIntoFewMessages) { kill('F', Scenario::fewMessages, "Fido"); }
TEST(FidoCrashTest, KillDuringCreation) { kill('F', Scenario::creation, "Fido"); }
TEST(FidoCrashTest, TwoWritersOneKilled) { twoWriters('F', "Fido"); }
TEST(FidoCrashTest, PowerLossIntoEmptyBase) { powerLoss('F', Scenario::emptyBase, "Fido"); }
TEST(FidoCrashTest, PowerLossIntoFewMessages) { powerLoss('F', Scenario::fewMessages, "Fido"); }
TEST(FidoCrashTest, PowerLossDuringCreation) { powerLoss('F', Scenario::creation, "Fido"); }

TEST(PacketCrashTest, KillIntoEmptyBase) { kill('P', Scenario::emptyBase, "Packets"); }
TEST(PacketCrashTest, KillIntoFewMessages) { kill('P', Scenario::fewMessages, "Packets"); }
TEST(PacketCrashTest, KillDuringCreation) { kill('P', Scenario::creation, "Packets"); }
TEST(PacketCrashTest, TwoWritersOneKilled) { twoWriters('P', "Packets"); }
TEST(PacketCrashTest, PowerLossIntoEmptyBase) { powerLoss('P', Scenario::emptyBase, "Packets"); }
TEST(PacketCrashTest, PowerLossIntoFewMessages) {
    powerLoss('P', Scenario::fewMessages, "Packets");
}
TEST(PacketCrashTest, PowerLossDuringCreation) { powerLoss('P', Scenario::creation, "Packets"); }

}  // namespace
}  // namespace quillon::crash
