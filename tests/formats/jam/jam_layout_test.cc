// The JAM format pinned with numbers from the format's own definition, not from the code
// under test: the name CRC of known strings, the fields of a posted message at their
// documented byte offsets, and the base header's reserved bytes left as another program wrote
// them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "formats/jam/jam_crc.h"
#include "tests/formats/jam/jam_fixture.h"

namespace quillon {
namespace {

using testing::le32;
using testing::openJam;
using testing::post;
using testing::putLe32;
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

// Bytes 24-1023 of the base header are reserved: the husky tossers keep the number of the last
// message their scan exported at 24-27 (a high-water mark). Every way this class writes the
// base header keeps all of them as found: a post, a batch, a delete, a header rewrite, a post
// refused under the lock, and a post that recounts after a stopped write.
TEST(JamLayoutTest, EveryWriteOfTheBaseHeaderKeepsTheReservedBytes) {
    TempDir dir;
    { auto created = openJam(dir.file("b"), true); }
    std::string jhr = dir.readFile("b.jhr");
    ASSERT_EQ(jhr.substr(24), std::string(1000, '\0'));
    putLe32(jhr, 24, 7);
    for (std::size_t at = 28; at < 1024; ++at) jhr[at] = static_cast<char>(1 + at % 251);
    const std::string reserved = jhr.substr(24, 1000);
    dir.writeFile("b.jhr", jhr);
    const auto kept = [&](const char* after) {
        EXPECT_EQ(dir.readFile("b.jhr").substr(24, 1000), reserved) << "after " << after;
    };

    auto base = openJam(dir.file("b"));
    ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
    kept("a post");
    ASSERT_TRUE(base->setBatchedCommits(true));
    for (int i = 0; i < 2; ++i) ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
    ASSERT_EQ(base->commitBatch(), ErrorCode::none);
    ASSERT_TRUE(base->setBatchedCommits(false));
    kept("a batch");
    base->setPosition(1);
    base->readHeader();
    base->deleteMessage();
    ASSERT_EQ(base->getLastError(), ErrorCode::none);
    kept("a delete");
    base->setPosition(2);
    base->readHeader();
    base->setReceived(true);
    base->rewriteHeader();
    kept("a header rewrite");
    ASSERT_EQ(base->closeBase(), ErrorCode::none);

    // A write stopped before its index entry: its header after the last indexed one, the count
    // raised. A post refused under the lock (the text file past the 4 GiB of its offsets)
    // writes back only the count it corrected; the next post recounts.
    const std::string jdx = dir.readFile("b.jdx");
    dir.writeFile("b.jdx", jdx.substr(0, jdx.size() - 8));
    jhr = dir.readFile("b.jhr");
    putLe32(jhr, 12, le32(jhr, 12) + 5);
    dir.writeFile("b.jhr", jhr);
    const std::uintmax_t textSize = std::filesystem::file_size(dir.file("b.jdt"));
    std::filesystem::resize_file(dir.file("b.jdt"), std::uint64_t{1} << 32);  // sparse
    base = openJam(dir.file("b"));
    EXPECT_EQ(post(*base, TestMessage{}), jamBaseFull);
    ASSERT_EQ(base->closeBase(), ErrorCode::none);
    kept("a post refused under the lock");
    std::filesystem::resize_file(dir.file("b.jdt"), textSize);
    base = openJam(dir.file("b"));
    ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
    kept("a post that recounts");
    EXPECT_EQ(le32(dir.readFile("b.jhr"), 12), 2u);  // 1 deleted, 2 listed, and the new one
}

}  // namespace
}  // namespace quillon
