// The INTL, FMPT and TOPT lines the address setters of Fido, packets and Hudson add.
#include "msgbase/address_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillon {
namespace {

std::string control(std::string_view text) { return '\x01' + std::string(text); }

TEST(AddressLinesTest, PointLineFirstThenIntlOnceBothEndsHaveAZone) {
    struct Case {
        AddressEnd end;
        FidoAddress orig;
        FidoAddress dest;
        std::vector<std::string> lines;
    };
    const FidoAddress point{2, 250, 10, 7};
    const FidoAddress node{1, 100, 5, 0};
    const FidoAddress zoneless{0, 100, 5, 3};
    const Case cases[] = {
        // The first setter: the other end is still empty, so no INTL yet.
        {AddressEnd::orig, point, {}, {control("FMPT 7")}},
        {AddressEnd::dest, {}, node, {}},
        // The second: INTL with zone:net/node of both ends, the destination first.
        {AddressEnd::dest, point, node, {control("INTL 1:100/5 2:250/10")}},
        {AddressEnd::orig, point, node, {control("FMPT 7"), control("INTL 1:100/5 2:250/10")}},
        {AddressEnd::dest, node, point, {control("TOPT 7"), control("INTL 2:250/10 1:100/5")}},
        // Without a zone at one end there is no INTL, but the point still travels.
        {AddressEnd::dest, node, zoneless, {control("TOPT 3")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(formatAddress(c.orig) + " -> " + formatAddress(c.dest));
        EXPECT_EQ(addressLines(c.end, c.orig, c.dest), c.lines);
    }
    EXPECT_EQ(fmptLine(65535), control("FMPT 65535"));
    EXPECT_EQ(toptLine(1), control("TOPT 1"));
}

}  // namespace
}  // namespace quillon
