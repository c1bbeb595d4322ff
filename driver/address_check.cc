// Address checks behind the refusal of a post; the parser itself (msgbase/fido_address) stays
// as lenient as the library's callers expect.
#include "driver/address_check.h"

#include <cstdint>

#include "support/trim_pad.h"

namespace quillon {

namespace {

// Tested after every digit, so value is at most 65535 before the next one and 65535 * 10 + 9 still
// fits 32 bits, however long the input.
constexpr std::uint32_t maxAddressPart = 65535;

// nullopt when the part is a number in range; otherwise what is wrong with it.
std::optional<std::string> partProblem(std::string_view part, std::string_view what) {
    // digits is a view into this copy, which must therefore outlive it.
    const std::string trimmed = trimChar(part, ' ');
    std::string_view digits = trimmed;
    // One leading sign is looked at: "+5" goes on as "5", a lone "+" ends up empty below, and
    // anything starting with "-" is refused at once.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        if (digits.front() == '-') return "the " + std::string(what) + " is negative";
        digits.remove_prefix(1);
    }
    if (digits.empty()) return "the " + std::string(what) + " is empty";
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return "the " + std::string(what) + " \"" + trimmed + "\" is not a number";
        }
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
        // For "70000" the value runs 7, 70, 700, 7000, 70000 and fails at the last digit.
        if (value > maxAddressPart) {
            return "part " + trimmed + " is above 65535";
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> addressProblem(std::string_view text) {
    // Owns the characters that s and node view; s then shrinks from the left as parts are checked.
    const std::string whole = trimChar(text, ' ');
    std::string_view s = whole;
    if (s.empty()) return "no address given";
    const std::size_t colon = s.find(':');
    const std::size_t slash = s.find('/');
    // The slash was looked for in the whole text, so "2:250" passes the zone check and is then
    // refused for having none.
    if (colon != std::string_view::npos) {
        if (auto p = partProblem(s.substr(0, colon), "zone")) return p;
        s.remove_prefix(colon + 1);
        if (slash == std::string_view::npos) {
            return "a zone without net/node (write zone:net/node)";
        }
    }
    // Searched again because cutting off the zone shifted the positions.
    if (const std::size_t netEnd = s.find('/'); netEnd != std::string_view::npos) {
        if (auto p = partProblem(s.substr(0, netEnd), "net")) return p;
        s.remove_prefix(netEnd + 1);
    }
    std::string_view node = s;
    // The point is checked before the node, so "x.y" reports the point; "10." fails with an empty
    // point.
    if (const std::size_t dot = s.find('.'); dot != std::string_view::npos) {
        if (auto p = partProblem(s.substr(dot + 1), "point")) return p;
        node = s.substr(0, dot);
    }
    // An empty node passes only when a dot follows it: ".5" is accepted, while "2:250/" is
    // reported as an empty node.
    if (!trimChar(node, ' ').empty() || s.find('.') == std::string_view::npos) {
        if (auto p = partProblem(node, "node")) return p;
    }
    return std::nullopt;
}

void noteAddress(std::optional<std::string>& fault, std::string_view source,
                 std::string_view value) {
    fault.reset();
    if (const std::optional<std::string> problem = addressProblem(value)) {
        fault = std::string(source) + ": " + *problem;
    }
}

std::vector<std::string> addressFaults(const RunState& run) {
    std::vector<std::string> faults;
    const AddressFaults& f = run.addressFaults;
    // The order of this list is the order of the reported faults; settings without a fault add
    // nothing, so an empty result means that none was noted.
    for (const std::optional<std::string>* fault :
         {&f.origin, &f.destination, &f.packetFrom, &f.packetTo}) {
        if (*fault) faults.push_back(**fault);
    }
    return faults;
}

}  // namespace quillon
