// JAM: the export state shown is the one the stored attributes give, the TZUTC control line is
// stored as its own subfield (2004), and createBase makes the base's missing directory.
#include <gtest/gtest.h>

#include <string>

#include "formats/jam/jam_msg_base.h"
#include "tests/formats/jam/jam_fixture.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {
namespace {

TEST(JamFlagsTest, EchoPendingOnlyForUnsentLocalEchoAndNetmail) {
    struct Case {
        MailType type;
        bool sent;
        bool pending;
    };
    // Unsent echo and net mail count as pending; local mail does not, whether sent or not.
    const Case cases[] = {
        {MailType::echo, false, true},   {MailType::net, false, true},
        {MailType::net, true, false},    {MailType::local, true, false},
        {MailType::local, false, false},
    };
    for (const Case& c : cases) {
        // The last digit of the trace number is the sent flag, the digits before it the mail type.
        SCOPED_TRACE(static_cast<int>(c.type) * 10 + c.sent);
        TempDir dir;
        auto base = openJam(dir.file("b"), true);
        TestMessage m;
        m.type = c.type;
        // The calls are spelled out because post() derives sent from the type, so it could never
        // store unsent netmail.
        base->beginNewMessage();
        base->setToName(m.to);
        base->setFromName(m.from);
        base->setSubject(m.subject);
        base->appendLine("body");
        base->setLocal(true);
        base->setSent(c.sent);
        base->setMailType(c.type);
        ASSERT_EQ(base->writeMessage(), ErrorCode::none);
        // Seeking and reading the header again makes the check use the stored attributes, not the
        // values just set.
        base->seekFirst(1);
        ASSERT_TRUE(base->seekFound());
        base->readHeader();
        EXPECT_EQ(base->isEchoPending(), c.pending);
    }
}

TEST(JamFlagsTest, TzutcIsStoredAsSubfield2004) {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    TestMessage m;
    m.controlLines = {"\x01TZUTC: -0330"};
    ASSERT_EQ(post(*base, m), ErrorCode::none);
    (void)base->closeBase();
    const std::string header = dir.readFile("b.jhr");
    // Subfield: id 2004 (0x07D4) little-endian, 2 reserved bytes, a 32-bit length of 5.
    const std::string subfield = std::string("\xD4\x07\x00\x00\x05\x00\x00\x00", 8) + "-0330";
    // The length 5 directly before "-0330" shows that only the value is stored, without the
    // "TZUTC: " prefix.
    EXPECT_NE(header.find(subfield), std::string::npos);
}

TEST(JamCreateTest, CreateBaseMakesTheMissingDirectory) {
    TempDir dir;
    JamMsgBase base;
    // The last path part, "news", is the stem of the four file names; only "newdir" is a
    // directory.
    base.setBasePath(dir.file("newdir/news"));
    ASSERT_EQ(base.createBase(0, 0), ErrorCode::none);
    // The whole listing is compared, so an extra file fails the test as a missing one does.
    EXPECT_EQ(dir.list("newdir"),
              (std::vector<std::string>{"news.jdt", "news.jdx", "news.jhr", "news.jlr"}));
    EXPECT_EQ(base.openBase(), ErrorCode::none);
}

}  // namespace
}  // namespace quillon::testing
