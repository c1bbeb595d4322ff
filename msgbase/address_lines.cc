// The INTL, FMPT and TOPT lines, as every format that needs them writes them.
#include "msgbase/address_lines.h"

#include "support/control_codes.h"

namespace quillon {

// Builds the control lines that carry zones and points, each starting with controlA and without a
// line end. addressLines chooses among the three builders from the end just set and the two
// addresses it is given.
std::string intlLine(const FidoAddress& dest, const FidoAddress& orig) {
    std::string line(1, controlA);
    line += "INTL ";
    // Point 0 makes formatAddress omit the point suffix.
    line += formatAddress({dest.zone, dest.net, dest.node, 0});
    line += ' ';
    line += formatAddress({orig.zone, orig.net, orig.node, 0});
    return line;
}

std::string fmptLine(std::uint16_t origPoint) {
    return std::string(1, controlA) + "FMPT " + std::to_string(origPoint);
}

std::string toptLine(std::uint16_t destPoint) {
    return std::string(1, controlA) + "TOPT " + std::to_string(destPoint);
}

std::vector<std::string> addressLines(AddressEnd end, const FidoAddress& orig,
                                      const FidoAddress& dest) {
    std::vector<std::string> lines;
    const FidoAddress& set = end == AddressEnd::orig ? orig : dest;
    if (set.point != 0)
        lines.push_back(end == AddressEnd::orig ? fmptLine(set.point) : toptLine(set.point));
    // With orig 2:5020/1.7 and dest zone still 0, the orig call yields only FMPT 7.
    if (orig.zone != 0 && dest.zone != 0) lines.push_back(intlLine(dest, orig));
    return lines;
}

}  // namespace quillon
