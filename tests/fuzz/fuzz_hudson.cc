// Fuzz target of the Hudson reading side: the input is a container of the MSG*.BBS files,
// LastRead.Bbs and the export lists, one board opened ("!board"); the base is walked with every
// reading operation and written into once.
#include <cstdint>

#include "tests/fuzz/format_target.h"

namespace quillon::fuzz {

TargetSeeds targetSeeds() { return formatSeeds('H'); }

}  // namespace quillon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quillon::fuzz::runFormatInput('H', data, size);
    return 0;
}
