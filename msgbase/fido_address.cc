// The text form of a FidoNet address and the parser that fills missing parts from defaults.
#include "msgbase/fido_address.h"

#include <optional>

#include "support/letter_case.h"
#include "support/trim_pad.h"

namespace quillon {

namespace {

// A signed decimal integer over the whole part, blanks around it removed; nullopt for an
// empty part or any other character. Out-of-range values keep their low 16 bits.
std::optional<std::uint16_t> parseNumber(std::string_view text) {
    const std::string part = trimChar(text, ' ');
    std::string_view digits = part;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::uint16_t value = 0;  // arithmetic modulo 2^16 keeps exactly the low 16 bits
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(c - '0'));
    }
    return negative ? static_cast<std::uint16_t>(0u - value) : value;
}

// Stores a zone, net or node part; an invalid one is 0 and marks the parse failed.
void takePart(std::string_view text, std::uint16_t& field, bool& error) {
    const std::optional<std::uint16_t> number = parseNumber(text);
    field = number.value_or(0);
    if (!number) error = true;
}

}  // namespace

std::string formatAddress(const FidoAddress& address) {
    std::string text = std::to_string(address.zone) + ":" + std::to_string(address.net) + "/" +
                       std::to_string(address.node);
    if (address.point != 0) text += "." + std::to_string(address.point);
    return text;
}

bool parseAddress(std::string_view text, const FidoAddress& defaults, FidoAddress& result) {
    const std::string upper = trimChar(upperStr(text), ' ');
    std::string_view s = upper;
    bool error = false;

    // The separators are searched in this order, each in what the previous step left, so the
    // point comes from behind the first "." after the net.
    if (const std::size_t colon = s.find(':'); colon != std::string_view::npos) {
        takePart(s.substr(0, colon), result.zone, error);
        s.remove_prefix(colon + 1);
    } else {
        result.zone = defaults.zone;
    }
    if (const std::size_t slash = s.find('/'); slash != std::string_view::npos) {
        takePart(s.substr(0, slash), result.net, error);
        s.remove_prefix(slash + 1);
    } else {
        result.net = defaults.net;
    }
    if (const std::size_t dot = s.find('.'); dot != std::string_view::npos) {
        // An unreadable point is simply no point; it does not make the address invalid.
        result.point = parseNumber(s.substr(dot + 1)).value_or(0);
        s = s.substr(0, dot);
    } else {
        result.point = 0;
    }
    if (!trimChar(s, ' ').empty()) {
        takePart(s, result.node, error);
    } else {
        result.node = defaults.node;
    }
    return !error;
}

}  // namespace quillon
