// Runs the driver in this process against a test's own registry and a fixed clock, with
// its console lines captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/post_clock.h"
#include "driver/run.h"
#include "msgbase/format_registry.h"
#include "tests/util/run_program.h"

namespace quillon::testing {

// Packed 1994-09-10 13:26:00 and a tick count whose OR with it is 0x1D2F6B61.
constexpr std::uint32_t fixedPacked = 0x1D2A6B40;
constexpr std::uint32_t fixedTicks = 0x000F0021;

inline PostClock fixedClock() {
    // No serial file: every serial comes from the fixed clock.
    return {.nowPacked = [] { return fixedPacked; },
            .tickCount = [] { return fixedTicks; },
            .storedSerial = nullptr,
            .utcOffsetMinutes = [] { return 60; },
            .randomBits = nullptr};
}

struct InProcessRun {
    int exitCode = -1;
    std::vector<std::string> lines;
};

inline InProcessRun runInProcess(const std::vector<std::string>& args,
                                 const FormatRegistry& registry) {
    ::testing::internal::CaptureStdout();
    const int exitCode = runQuillon(args, registry, fixedClock());
    return {exitCode, splitLines(::testing::internal::GetCapturedStdout())};
}

}  // namespace quillon::testing
