// Fuzz target of the Fido *.MSG reading side: the input is a container of the numbered *.MSG files
// and the LastRead file of the directory; the base is walked with every reading operation and
// written into once.
#include <cstdint>

#include "tests/fuzz/format_target.h"
#include "tests/fuzz/peer_seeds.h"

namespace quillon::fuzz {

TargetSeeds targetSeeds() {
    TargetSeeds seeds = formatSeeds('F');
    for (std::string& peer : crashmailSeeds('F')) seeds.inputs.push_back(std::move(peer));
    return seeds;
}

}  // namespace quillon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quillon::fuzz::runFormatInput('F', data, size);
    return 0;
}
