// Fuzz target of the Fido *.MSG reading side: the input is a container of the numbered *.MSG files
// and the LastRead file of the directory; the base is walked with every reading operation and
// written into once.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/format_target.h"
#include "tests/fuzz/peer_seeds.h"

namespace quillon::fuzz {

namespace {

// The seed with the three messages, plus files whose names a number scan must survive:
// zero, leading zeros, numbers beyond 16 and 32 bits, a case twin, a directory named like a
// message, and near-misses of the pattern.
std::string oddNamesSeed(const std::string& seed) {
    std::vector<FuzzFile> files =
        decodeFiles(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
    if (files.empty()) return seed;
    const std::string message = files.front().bytes;
    for (const char* name :
         {"0.msg", "00009.msg", "65536.msg", "4294967297.msg", "2147483647.msg", "2147483648.msg",
          "2.MSG", "-3.msg", "12.msgx", "abc.msg", "7.msg/inside", ".msg"}) {
        files.push_back({name, message});
    }
    return encodeFiles(files);
}

}  // namespace

TargetSeeds targetSeeds() {
    TargetSeeds seeds = formatSeeds('F');
    if (seeds.inputs.size() > 1) seeds.inputs.push_back(oddNamesSeed(seeds.inputs[1]));
    for (std::string& peer : crashmailSeeds('F')) seeds.inputs.push_back(std::move(peer));
    return seeds;
}

}  // namespace quillon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quillon::fuzz::runFormatInput('F', data, size);
    return 0;
}
