// The JAM format pinned with numbers from the format's own definition, not from the code
// under test: the name CRC of known strings, and the fields of a posted message at their
// documented byte offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "formats/jam/jam_crc.h"
#include "tests/formats/jam/jam_fixture.h"

namespace quillon {
namespace {

using testing::le32;
using testing::openJam;
using testing::post;
using testing::TempDir;
using testing::TestMessage;

// The JAM CRC is CRC-32 (polynomial 0xEDB88320) from 0xFFFFFFFF without the final
// inversion, over the lower-cased text. Values worked out independently of this code.
TEST(JamCrcTest, KnownValuesAndCaseFolding) {
    struct Case {
        std::string text;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"all", 0xc4e78e22},
        {"All", 0xc4e78e22},  // folded to lower case, never to upper case
        {"ALL", 0xc4e78e22},
        {"", 0xffffffff},  // an empty name: also the mark of a deleted slot
        {"2:280/1 12345678", 0x22d995c0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(jamCrc(c.text), c.crc);
    }
}

// Offsets of the base header (0 signature, 8 modification counter, 12 active count, 20 base
// number), the index entry (0 recipient CRC, 4 header offset) and the message header (48
// number, 60 text offset, 64 text length, 16 MSGID CRC), as the format defines them.
TEST(JamLayoutTest, SecondMessageFieldsSitAtTheirDocumentedOffsets) {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    TestMessage m;
    ASSERT_EQ(post(*base, m), ErrorCode::none);
    m.to = "ALL";
    m.lines = {"xyz"};
    ASSERT_EQ(post(*base, m), ErrorCode::none);
    ASSERT_EQ(base->closeBase(), ErrorCode::none);

    const std::string jhr = dir.readFile("b.jhr");
    const std::string jdx = dir.readFile("b.jdx");
    ASSERT_EQ(jdx.size(), 16u);
    EXPECT_EQ(le32(jhr, 8), 2u);
    EXPECT_EQ(le32(jhr, 12), 2u);
    EXPECT_EQ(le32(jhr, 20), 1u);
    EXPECT_EQ(le32(jdx, 8), 0xc4e78e22u);
    const std::uint32_t second = le32(jdx, 12);
    ASSERT_GT(second, 1024u);
    ASSERT_LE(second + 76u, jhr.size());
    EXPECT_EQ(jhr.substr(second, 4), std::string("JAM\0", 4));
    EXPECT_EQ(le32(jhr, second + 48), 2u);
    EXPECT_EQ(le32(jhr, second + 60), 24u);  // after "First line\r\rSecond line\r"
    EXPECT_EQ(le32(jhr, second + 64), 4u);   // "xyz\r"
    EXPECT_EQ(le32(jhr, second + 16), 0x22d995c0u);
    EXPECT_EQ(dir.readFile("b.jdt").substr(24), "xyz\r");
}

}  // namespace
}  // namespace quillon
