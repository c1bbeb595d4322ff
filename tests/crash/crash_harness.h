// The crash harness: one post of a format run in a child process whose system-call table
// ends the process at call N (before the call, after it, or halfway through a write), and a
// power-loss model that replays any subset of the operations not yet made durable by a sync.
// After each crash the base must hold the old messages, or the old ones and the new message
// whole; the next post must succeed under a new number and leave a base whose counts agree
// with its records and no work file behind. Each format's tests call the run functions below.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/fault/fault_base.h"

namespace quillon::crash {

using stress::FormatCase;

// Where a post starts from.
enum class Scenario {
    emptyBase,    // the base exists and holds no message
    fewMessages,  // the base holds three messages
    creation,     // no base files yet: the post (or createBase before it) makes them
};

// What one sweep found, to be printed and quoted in the reliability notes.
struct Figures {
    int points = 0;       // kill points or power-loss states examined
    int oldOutcome = 0;   // the base held exactly the old messages
    int newOutcome = 0;   // the old messages and the new one, whole
    int partOutcome = 0;  // of a batch: the old messages and some of the new ones, whole
    int failed = 0;       // anything else, or the next post failed, or a check failed
    std::string title;    // format, scenario and size of the sweep
    // Each kind of failure (its description with the numbers left out): how often it was
    // seen, and the first point where it was.
    std::map<std::string, std::pair<int, std::string>> faults;
};

// The format named by its letter (J, S, H, E, F, P).
const FormatCase& formatCase(char letter);

// Kills one post at every system call it makes and checks each outcome.
Figures runKillSweep(const FormatCase& format, Scenario scenario);

// Two writers at once, one of them (the victim) killed at each of its calls: every message
// the survivor reported saved must be there, and the outcome rules hold for the victim's.
Figures runTwoWriterSweep(const FormatCase& format);

// Records one post's writes, truncates, renames, links, unlinks and syncs, and checks the
// base of every state a power cut can leave at any moment of it (all subsets of the
// operations not yet synced, or a random sample of them with the seed printed).
Figures runPowerLossSweep(const FormatCase& format, Scenario scenario);

// A batch, as a run writes one: the base opened once, group commit on (setBatchedCommits),
// three messages written, commitBatch(), close. Killed at every call of it, the base must hold
// the old messages and, of the batch's, only whole ones and none twice; all three once the
// child saw commitBatch() return none. The next post must succeed as above. With
// Scenario::creation the batch's open (or createArea before it) makes the base, which may
// then still be missing after a crash.
Figures runBatchKillSweep(const FormatCase& format, Scenario scenario);

// The batch of runBatchKillSweep under the power-loss model: in every state the old messages
// and only whole ones of the batch, none twice; after its last sync all three.
Figures runBatchPowerLossSweep(const FormatCase& format, Scenario scenario);

// Prints the figures as one line and fails the test with each kind of fault found.
void reportFigures(const std::string& what, const Figures& figures);

}  // namespace quillon::crash
