// Fuzz target of parseAddress: the first 8 bytes are the defaults (zone, net, node, point,
// little-endian), the rest is the text. Whatever the text, the result's text form must
// parse back to the same address.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "msgbase/fido_address.h"
#include "support/byte_order.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/util/le_bytes.h"

namespace quillon::fuzz {

namespace {

constexpr std::size_t defaultsBytes = 8;

// Builds the layout that LLVMFuzzerTestOneInput takes apart: four 16-bit words in the order zone,
// net, node, point, then the text.
std::string withDefaults(const FidoAddress& d, std::string_view text) {
    std::string input;
    for (std::uint16_t w : {d.zone, d.net, d.node, d.point})
        testing::putLe16(input, input.size(), w);
    return input + std::string(text);
}

}  // namespace

TargetSeeds targetSeeds() {
    TargetSeeds seeds;
    seeds.mutationsPerSeed = 20000;
    const FidoAddress ours{2, 250, 10, 0};
    // The texts mix full and partial addresses with the edges of 16 bits (65535 and 65536), a
    // number beyond 64 bits, a sign, blanks, bare separators and the empty text.
    for (std::string_view text :
         {"2:250/10", "2:250/10.3", "1:100/200.65535", "250/20", "20", ".5", "3:", "/7",
          "65535:65535/65535.65535", "65536:1/1", "2:250/10@fidonet", " 2:250/10 ", "-1:2/3",
          "2::/.", "", "0:0/0.0", "99999999999999999999:1/2", "2:250/10.3.4"}) {
        seeds.inputs.push_back(withDefaults(ours, text));
    }
    seeds.inputs.push_back(withDefaults({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "1.2"));
    return seeds;
}

}  // namespace quillon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillon;
    FidoAddress defaults;
    // An input shorter than eight bytes keeps the default-constructed address and is used as text
    // in full.
    if (size >= fuzz::defaultsBytes) {
        const std::span<const std::uint8_t> bytes(data, size);
        // The bytes 02 00 FA 00 0A 00 00 00 give zone 2, net 250, node 10 and point 0.
        defaults = {getLe16(bytes, 0), getLe16(bytes, 2), getLe16(bytes, 4), getLe16(bytes, 6)};
        data += fuzz::defaultsBytes;
        size -= fuzz::defaultsBytes;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The parser's verdict is ignored, so result is formatted even after a refusal. Its start
    // value is a complete address, which must survive the round trip if the parser leaves it
    // alone.
    FidoAddress result{1, 2, 3, 4};
    (void)parseAddress(text, defaults, result);

    const std::string formatted = formatAddress(result);
    FidoAddress back{9, 9, 9, 9};
    // The defaults differ from the start values of back and result. A field that the formatted
    // text left to the defaults would come back as 7 and fail the comparison, unless it was 7
    // already.
    if (!parseAddress(formatted, FidoAddress{7, 7, 7, 7}, back) || !(back == result)) {
        fuzz::failInput("formatAddress does not parse back to the same address: " + formatted);
    }
    return 0;
}
