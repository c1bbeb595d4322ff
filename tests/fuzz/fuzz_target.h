// The interface between a fuzz target and the two engines that run it: the bounded
// mutation driver of this directory (mutation_driver.cc) and libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One input; returns 0. A broken contract aborts (see failInput), a hang trips the engine's
// per-input time limit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace quillon::fuzz {

struct TargetSeeds {
    // Whether the inputs are file containers (fuzz_files.h): the mutation driver then damages
    // one file of the container at a time and keeps the container's framing intact.
    bool takesFiles = false;
    std::vector<std::string> inputs;
    // Random mutations of each seed after its cuts; cheap targets take more.
    int mutationsPerSeed = 400;
};

// The seed corpus, built at run time through the library's writing side (and, where they
// are installed, by peer programs). Defined once by each target.
TargetSeeds targetSeeds();

}  // namespace quillon::fuzz
