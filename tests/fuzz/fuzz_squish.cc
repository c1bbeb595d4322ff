// Fuzz target of the Squish reading side: the input is a container of the .sqd, .sqi and .sql files
// of the base "base"; the base is walked with every reading operation and written into once.
#include <cstdint>

#include "tests/fuzz/format_target.h"

namespace quillon::fuzz {

TargetSeeds targetSeeds() { return formatSeeds('S'); }

}  // namespace quillon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quillon::fuzz::runFormatInput('S', data, size);
    return 0;
}
