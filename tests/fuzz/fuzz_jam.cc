// Fuzz target of the JAM reading side: the input is a container of the .jhr, .jdt, .jdx and .jlr
// files of the base "base"; the base is walked with every reading operation and written into once.
#include <cstdint>

#include "tests/fuzz/format_target.h"
#include "tests/fuzz/peer_seeds.h"

namespace quillon::fuzz {

TargetSeeds targetSeeds() {
    TargetSeeds seeds = formatSeeds('J');
    for (std::string& peer : crashmailSeeds('J')) seeds.inputs.push_back(std::move(peer));
    return seeds;
}

}  // namespace quillon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quillon::fuzz::runFormatInput('J', data, size);
    return 0;
}
