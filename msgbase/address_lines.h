// The control lines that carry what a message header without zone and point fields cannot
// hold: INTL with zone:net/node of both ends, FMPT and TOPT with the points. Fido *.MSG
// files, packets and Hudson bases write them the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/fido_address.h"

namespace quillon {

// ^A"INTL <dest zone:net/node> <orig zone:net/node>": points travel in FMPT and TOPT.
std::string intlLine(const FidoAddress& dest, const FidoAddress& orig);
std::string fmptLine(std::uint16_t origPoint);  // ^A"FMPT <point>"
std::string toptLine(std::uint16_t destPoint);  // ^A"TOPT <point>"

enum class AddressEnd : std::uint8_t { orig, dest };

// The lines the setter of one end's address adds, in order: that end's point line when it
// is a point, then INTL when both ends have a zone now. INTL is thus written once, by
// whichever of the two setters runs second.
std::vector<std::string> addressLines(AddressEnd end, const FidoAddress& orig,
                                      const FidoAddress& dest);

}  // namespace quillon
