// The text form of FidoNet addresses and the parser with defaults.
#include "msgbase/fido_address.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon {
namespace {

TEST(FidoAddressTest, ParsesWithDefaults) {
    struct Case {
        std::string text;
        FidoAddress defaults;
        FidoAddress expected;
        bool valid;
    };
    const FidoAddress d{1, 100, 1, 5};
    const Case cases[] = {
        {"2:250/10.3", d, {2, 250, 10, 3}, true},
        {"2:250/10", d, {2, 250, 10, 0}, true},
        {"10", d, {1, 100, 10, 0}, true},  // the point never comes from the defaults
        {"250/10", d, {1, 250, 10, 0}, true},
        {".7", d, {1, 100, 1, 7}, true},
        {"", d, {1, 100, 1, 0}, true},
        {"   ", d, {1, 100, 1, 0}, true},
        {"1:x/5", d, {1, 0, 5, 0}, false},
        {"1:100/5.x", d, {1, 100, 5, 0}, true},  // a bad point is no error
        {"1 : 100 / 5", d, {1, 100, 5, 0}, true},
        {" 1:100/5.2 ", d, {1, 100, 5, 2}, true},
        {"+2:-1/65537", d, {2, 65535, 1, 0}, true},  // low 16 bits
        {"1:/5", d, {1, 0, 5, 0}, false},            // an empty given part is invalid
        {":100/5", d, {0, 100, 5, 0}, false},
        {"2:250/", d, {2, 250, 1, 0}, true},       // nothing after "/" takes the default node
        {"2:250/1.2.3", d, {2, 250, 1, 0}, true},  // point "2.3" is no number
        {"1:100/5a", d, {1, 100, 0, 0}, false},
        {"-", d, {1, 100, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FidoAddress result{9, 9, 9, 9};
        EXPECT_EQ(parseAddress(c.text, c.defaults, result), c.valid);
        EXPECT_EQ(formatAddress(result), formatAddress(c.expected));
        EXPECT_EQ(result, c.expected);
    }
}

TEST(FidoAddressTest, ParsesIntoItsOwnDefaults) {
    FidoAddress address{1, 100, 1, 4};
    EXPECT_TRUE(parseAddress("7", address, address));
    EXPECT_EQ(address, (FidoAddress{1, 100, 7, 0}));
}

TEST(FidoAddressTest, FormatsPointOnlyWhenNotZero) {
    EXPECT_EQ(formatAddress({2, 250, 10, 3}), "2:250/10.3");
    EXPECT_EQ(formatAddress({2, 250, 10, 0}), "2:250/10");
    EXPECT_EQ(formatAddress({}), "0:0/0");
    EXPECT_EQ(formatAddress({65535, 65535, 65535, 65535}), "65535:65535/65535.65535");
    EXPECT_TRUE(FidoAddress{}.isEmpty());
    EXPECT_FALSE((FidoAddress{0, 0, 0, 1}.isEmpty()));
}

}  // namespace
}  // namespace quillon
