// Fuzz target of the Ezycom reading side: the input is a container of the AREAn directories with
// MsgH/MsgT files and the base's own files, one board opened ("!board"); the base is walked with
// every reading operation and written into once.
#include <cstdint>

#include "tests/fuzz/format_target.h"

namespace quillon::fuzz {

TargetSeeds targetSeeds() { return formatSeeds('E'); }

}  // namespace quillon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quillon::fuzz::runFormatInput('E', data, size);
    return 0;
}
