// quillon::FidoAddress: the zone:net/node.point address of a FidoNet system, its text form,
// and the parser that fills missing parts from defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

struct FidoAddress {
    std::uint16_t zone = 0;
    std::uint16_t net = 0;
    std::uint16_t node = 0;
    std::uint16_t point = 0;

    // All four words 0: "no address".
    bool isEmpty() const { return zone == 0 && net == 0 && node == 0 && point == 0; }
    friend bool operator==(const FidoAddress&, const FidoAddress&) = default;
};

// zone:net/node, and .point only when point is not 0.
std::string formatAddress(const FidoAddress& address);

// Fills result from text; missing zone, net and node come from defaults, a missing point is
// 0. True when every zone, net and node part that the text gives is a valid number. The
// fields are written in any case.
bool parseAddress(std::string_view text, const FidoAddress& defaults, FidoAddress& result);

}  // namespace quillon
