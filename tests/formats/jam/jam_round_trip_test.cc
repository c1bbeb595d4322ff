// A JAM base written through the MessageBase contract and read back through its reading
// side: base header, message layout, control lines, text, scans, rewrite, delete, last-read.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/jam/jam_crc.h"
#include "formats/jam/jam_records.h"
#include "platform/syscalls.h"
#include "tests/formats/jam/jam_fixture.h"

namespace quillon {
namespace {

using testing::le32;
using testing::openJam;
using testing::post;
using testing::putLe16;
using testing::putLe32;
using testing::readLines;
using testing::TempDir;
using testing::TestMessage;

TEST(JamMsgBaseTest, CreateBaseMakesAnEmptyBaseInLowerCase) {
    TempDir dir;
    auto base = openJam(dir.file("news"), true);
    EXPECT_EQ(dir.list(),
              (std::vector<std::string>{"news.jdt", "news.jdx", "news.jhr", "news.jlr"}));
    const std::string header = dir.readFile("news.jhr");
    ASSERT_EQ(header.size(), 1024u);
    EXPECT_EQ(header.substr(0, 4), std::string("JAM\0", 4));
    EXPECT_NE(le32(header, 4), 0u);         // creation time
    EXPECT_EQ(le32(header, 8), 0u);         // modification counter
    EXPECT_EQ(le32(header, 12), 0u);        // active messages
    EXPECT_EQ(le32(header, 16), jamNoCrc);  // password
    EXPECT_EQ(le32(header, 20), 1u);        // base message number
    // Reserved: zeros, and never written after (other programs keep their data there).
    EXPECT_EQ(header.substr(24), std::string(1000, '\0'));
    EXPECT_EQ(base->getHighMsgNum(), 0);
    EXPECT_EQ(base->getActiveCount(), 0);
    EXPECT_TRUE(base->baseExists());
}

TEST(JamMsgBaseTest, NewFilesFollowAnUpperCaseBaseAndAnyCaseIsFound) {
    TempDir dir;
    {
        auto base = openJam(dir.file("news"), true);
        ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
    }
    // The upper-case files of another program; a fresh .JLR follows their case.
    for (const char* name : {"news.jhr", "news.jdt", "news.jdx"}) {
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::rename(dir.file(name).c_str(), dir.file(upper).c_str());
    }
    std::remove(dir.file("news.jlr").c_str());
    auto base = openJam(dir.file("news"));
    EXPECT_EQ(post(*base, TestMessage{}), ErrorCode::none);
    EXPECT_EQ(base->getHighMsgNum(), 2);
    ASSERT_EQ(base->closeBase(), ErrorCode::none);
    // createBase never overwrites a base: whatever the case of its header file, it is left
    // as it is.
    const auto before = testing::snapshot(dir);
    EXPECT_EQ(base->createBase(0, 0), ErrorCode::fileExists);
    EXPECT_EQ(base->lastFailure().code, ErrorCode::fileExists);
    EXPECT_EQ(testing::snapshot(dir), before);
    // A create cut short left the other files empty and upper case: the new ones follow their
    // case, the base name as typed.
    TempDir other;
    other.writeFile("NEWS.JDT", "");
    other.writeFile("NEWS.JDX", "");
    JamMsgBase made;
    made.setBasePath(other.file("news"));
    EXPECT_EQ(made.createBase(0, 0), ErrorCode::none);
    EXPECT_EQ(other.list(),
              (std::vector<std::string>{"NEWS.JDT", "NEWS.JDX", "news.JHR", "news.JLR"}));
}

TEST(JamMsgBaseTest, OpenBaseReportsMissingAndShortFiles) {
    TempDir dir;
    { auto made = openJam(dir.file("b"), true); }
    std::remove(dir.file("b.jdx").c_str());
    JamMsgBase base;
    base.setBasePath(dir.file("b"));
    EXPECT_EQ(base.openBase(), ErrorCode::fileNotFound);
    dir.writeFile("b.jdx", "");
    dir.writeFile("b.jhr", std::string(1000, '\0'));
    EXPECT_EQ(base.openBase(), ErrorCode::shortRead);
    dir.writeFile("b.jhr", std::string(1024, 'x'));
    EXPECT_EQ(base.openBase(), jamDamagedBase);
}

TEST(JamMsgBaseTest, PostedMessageHasTheStoredLayout) {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    TestMessage m;
    m.dest = {2, 280, 2, 5};
    m.type = MailType::net;
    m.privateMsg = true;
    ASSERT_EQ(post(*base, m), ErrorCode::none);
    base->beginNewMessage();
    base->appendText("abc");  // ends inside a line: CR LF is added
    ASSERT_EQ(base->writeMessage(), ErrorCode::none);
    ASSERT_EQ(base->closeBase(), ErrorCode::none);

    const std::string jhr = dir.readFile("b.jhr");
    const std::string jdx = dir.readFile("b.jdx");
    const std::string jdt = dir.readFile("b.jdt");
    EXPECT_EQ(le32(jhr, 8), 2u);   // modification counter
    EXPECT_EQ(le32(jhr, 12), 2u);  // active
    EXPECT_EQ(jdt, "First line\r\rSecond line\rabc\r\n");
    ASSERT_EQ(jdx.size(), 16u);
    EXPECT_EQ(le32(jdx, 0), 0xc4e78e22u);  // the CRC of "all": names are folded to lower case
    EXPECT_EQ(le32(jdx, 4), 1024u);
    EXPECT_EQ(le32(jdx, 8), jamNoCrc);  // no recipient

    const std::string h = jhr.substr(1024);
    EXPECT_EQ(h.substr(0, 4), std::string("JAM\0", 4));
    EXPECT_EQ(le32(h, 4) & 0xFFFF, 1u);   // revision
    EXPECT_EQ(le32(h, 16), 0x22d995c0u);  // MSGID CRC of "2:280/1 12345678"
    EXPECT_EQ(le32(h, 20), jamNoCrc);     // REPLY CRC
    EXPECT_EQ(le32(h, 48), 1u);           // message number
    EXPECT_EQ(le32(h, 52), 0x02000000u | 0x10 | 0x04 | 0x01);
    EXPECT_EQ(le32(h, 60), 0u);   // text offset
    EXPECT_EQ(le32(h, 64), 24u);  // text length
    EXPECT_EQ(le32(h, 68), jamNoCrc);
    // Subfields in order: control lines, recipient, sender, subject, destination, origin.
    std::string expected;
    const auto add = [&](std::uint16_t id, std::string data) {
        std::string record(8, '\0');
        putLe16(record, 0, id);
        putLe32(record, 4, static_cast<std::uint32_t>(data.size()));
        expected += record + data;
    };
    add(4, "2:280/1 12345678");
    add(7, "Test 1");
    add(3, "All");
    add(2, "Sysop");
    add(6, "Hello");
    add(1, "2:280/2.5");
    add(0, "2:280/1");
    EXPECT_EQ(le32(h, 8), expected.size());
    EXPECT_EQ(h.substr(76, expected.size()), expected);
    // The second message follows directly, its text after the first's.
    const std::string h2 = h.substr(76 + expected.size());
    EXPECT_EQ(le32(jdx, 12), 1024u + 76 + expected.size());
    EXPECT_EQ(le32(h2, 48), 2u);
    EXPECT_EQ(le32(h2, 60), 24u);
    EXPECT_EQ(le32(h2, 64), 5u);
}

TEST(JamMsgBaseTest, MessageReadsBackWithControlLinesFirst) {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    TestMessage m;
    m.dest = {2, 280, 2, 5};
    m.lines = {"Text", "\x01SEEN-BY: 280/1", "more text", "---", " * Origin: Test (2:280/1)"};
    ASSERT_EQ(post(*base, m), ErrorCode::none);

    base->seekFirst(1);
    ASSERT_TRUE(base->seekFound());
    base->readHeader();
    EXPECT_EQ(base->getLastError(), ErrorCode::none);
    EXPECT_EQ(base->getMsgNum(), 1);
    EXPECT_EQ(base->getFromName(), "Sysop");
    EXPECT_EQ(base->getToName(), "All");
    EXPECT_EQ(base->getSubject(), "Hello");
    EXPECT_EQ(base->getDate(), "03-15-24");
    EXPECT_EQ(base->getTime(), "13:45");
    FidoAddress orig, dest;
    base->getOrigAddress(orig);
    base->getDestAddress(dest);
    EXPECT_EQ(orig, (FidoAddress{2, 280, 1, 0}));
    EXPECT_EQ(dest, (FidoAddress{2, 280, 2, 5}));
    EXPECT_TRUE(base->isLocal());
    EXPECT_FALSE(base->isSent());
    EXPECT_FALSE(base->isPrivate());
    EXPECT_TRUE(base->isEchoPending());
    EXPECT_EQ(readLines(*base),
              (std::vector<std::string>{"\x01MSGID: 2:280/1 12345678", "\x01PID: Test 1",
                                        "\x01SEEN-BY: 280/1", "Text", "more text", "---",
                                        " * Origin: Test (2:280/1)"}));
    // Positions move back and forth over control lines and text alike.
    base->rewindText();
    const std::int32_t start = base->getTextPos();
    EXPECT_LT(start, 0);
    EXPECT_EQ(base->readChar(), '\x01');
    base->setTextPos(start);
    EXPECT_EQ(base->readLine(255), "\x01MSGID: 2:280/1 12345678");
}

TEST(JamMsgBaseTest, ControlLinesBecomeSubfieldsAndComeBack) {
    struct Case {
        std::string written;
        std::vector<std::string> read;  // the control lines readLine returns
    };
    const Case cases[] = {
        {"\x01MSGID: 2:280/1 12345678", {"\x01MSGID: 2:280/1 12345678"}},
        {"MSGID: 2:280/1 12345678", {"\x01MSGID: 2:280/1 12345678"}},  // no 0x01
        {"\x01REPLY: 2:280/1 abc", {"\x01REPLY: 2:280/1 abc"}},
        {"\x01REPLY:2:280/1 abc", {"\x01REPLY: 2:280/1 abc"}},  // the zone survives
        {"\x01PATH: 280/1 2", {"\x01PATH: 280/1 2"}},
        {"\x01SEEN-BY: 280/1", {"\x01SEEN-BY: 280/1"}},  // kept whole as an FTS kludge
        {"\x01INTL 2:280/1 2:280/2", {}},
        {"\x01TOPT 2", {}},
        {"\x01"
         "FLAGS DIR  ",
         {"\x01"
          "FLAGS DIR"}},
        {"\x01PIDX: 1", {"\x01PID: X: 1"}},  // only the first three letters count
        {"\x01TZUTC: -0500", {"\x01TZUTC: -0500"}},
        {"\x01"
         "CHRS: IBMPC 2",
         {"\x01"
          "CHRS: IBMPC 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.written));
        TempDir dir;
        auto base = openJam(dir.file("b"), true);
        TestMessage m;
        m.controlLines = {c.written};
        m.lines = {"body"};
        ASSERT_EQ(post(*base, m), ErrorCode::none);
        base->seekFirst(1);
        base->readHeader();
        std::vector<std::string> expected = c.read;
        expected.push_back("body");
        EXPECT_EQ(readLines(*base), expected);
    }
}

TEST(JamMsgBaseTest, TextIsKeptWholeBeyondMemoryAndSpillLeavesNothingBehind) {
    TempDir dir;
    TempDir spillDir;
    ::setenv("TMPDIR", spillDir.path().c_str(), 1);
    auto base = openJam(dir.file("b"), true);
    TestMessage m;
    m.lines.clear();
    std::string expected;
    for (int i = 0; i < 12000; ++i) {  // about 1 MiB, several spill blocks
        std::string line = "line " + std::to_string(i) + std::string(80, 'x');
        m.lines.push_back(line);
        expected += line + "\r";
    }
    ASSERT_EQ(post(*base, m), ErrorCode::none);
    ::unsetenv("TMPDIR");
    EXPECT_EQ(dir.readFile("b.jdt"), expected);
    EXPECT_TRUE(spillDir.list().empty());
    base->seekFirst(1);
    base->readHeader();
    const std::vector<std::string> lines = readLines(*base);
    ASSERT_EQ(lines.size(), m.lines.size() + 2);
    EXPECT_EQ(lines.back(), m.lines.back());
}

TEST(JamMsgBaseTest, ManyControlLinesKeepTheNamesAndTooManyAreRefused) {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    TestMessage m;
    m.lines = {"body"};
    for (int i = 0; i < 100; ++i) {  // about 20 KB of subfields
        m.controlLines.push_back("\x01SEEN-BY: " + std::to_string(i) + std::string(190, '1'));
    }
    ASSERT_EQ(post(*base, m), ErrorCode::none);
    base->seekFirst(1);
    base->readHeader();
    EXPECT_EQ(base->getToName(), "All");
    EXPECT_EQ(base->getSubject(), "Hello");
    EXPECT_EQ(readLines(*base).size(), 103u);

    const auto before = testing::snapshot(dir);
    for (int i = 0; i < 300; ++i) m.controlLines.push_back("\x01X " + std::string(240, 'y'));
    EXPECT_EQ(post(*base, m), jamSubfieldsTooLarge);
    EXPECT_EQ(testing::snapshot(dir), before);
}

TEST(JamMsgBaseTest, SeeksSkipDeletedSlotsButNotMessagesWithoutRecipient) {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    for (const char* to : {"Joe", "", "Ann", "Joe", "Bob"}) {
        TestMessage m;
        m.to = to;
        ASSERT_EQ(post(*base, m), ErrorCode::none);
    }
    EXPECT_EQ(testing::visit(*base), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));

    base->setPosition(3);
    base->readHeader();
    base->deleteMessage();
    EXPECT_EQ(base->getLastError(), ErrorCode::none);
    base->setPosition(1);
    base->readHeader();
    base->deleteMessage();
    EXPECT_EQ(base->getActiveCount(), 3);
    EXPECT_EQ(testing::visit(*base), (std::vector<std::int32_t>{2, 4, 5}));

    // Backwards from the end, and from past the end.
    base->seekFirst(6);
    EXPECT_FALSE(base->seekFound());
    base->seekPrior();
    base->readHeader();
    EXPECT_EQ(base->getMsgNum(), 5);
    base->seekPrior();
    base->seekPrior();
    base->readHeader();
    EXPECT_EQ(base->getMsgNum(), 2);
    base->seekPrior();
    EXPECT_FALSE(base->seekFound());

    // Reopened: the deleted bit is in the header and the counters on disk.
    ASSERT_EQ(base->closeBase(), ErrorCode::none);
    base = openJam(dir.file("b"));
    EXPECT_EQ(base->getActiveCount(), 3);
    base->setPosition(3);
    base->readHeader();
    EXPECT_TRUE(base->isDeleted());
    EXPECT_EQ(le32(dir.readFile("b.jhr"), 8), 7u);  // 5 written + 2 deleted
}

TEST(JamMsgBaseTest, RecipientScanMatchesNamesAndSkipsReceived) {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    for (const char* to : {"Joe Smith", "Ann", "JOE SMITH", "joe smith", "Bob"}) {
        TestMessage m;
        m.to = to;
        ASSERT_EQ(post(*base, m), ErrorCode::none);
    }
    // Message 3 has been received: rewriteHeader stores the bit.
    base->setPosition(3);
    base->readHeader();
    base->setReceived(true);
    base->rewriteHeader();
    EXPECT_EQ(base->getLastError(), ErrorCode::none);

    std::vector<std::int32_t> found;
    base->seekFirstTo("joe SMITH", "bob");
    for (int guard = 0; guard < 10 && base->seekToFound(); ++guard) {
        base->readHeader();
        found.push_back(base->getMsgNum());
        base->seekNextTo();
    }
    EXPECT_EQ(found, (std::vector<std::int32_t>{1, 4, 5}));
}

TEST(JamMsgBaseTest, RewriteHeaderStoresAttributesAndNeedsALoadedMessage) {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    ASSERT_EQ(post(*base, TestMessage{}), ErrorCode::none);
    base->rewriteHeader();  // nothing loaded since the write
    EXPECT_EQ(base->getLastError(), ErrorCode::invalidFunction);

    base->seekFirst(1);
    base->readHeader();
    base->setSent(true);
    base->setReplyTo(7);
    base->rewriteHeader();
    EXPECT_EQ(base->getLastError(), ErrorCode::none);
    ASSERT_EQ(base->closeBase(), ErrorCode::none);

    base = openJam(dir.file("b"));
    base->seekFirst(1);
    base->readHeader();
    EXPECT_TRUE(base->isSent());
    EXPECT_EQ(base->getReplyTo(), 7);
    EXPECT_EQ(base->getSubject(), "Hello");  // subfields untouched
}

TEST(JamMsgBaseTest, LastReadRecordsAreFoundByKey) {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    EXPECT_EQ(base->getLastRead(7), 0);
    base->setLastRead(7, 42);
    base->setLastRead(9, 3);
    base->setLastRead(7, 43);  // in place
    EXPECT_EQ(base->getLastRead(7), 43);
    EXPECT_EQ(base->getLastRead(9), 3);
    const std::string jlr = dir.readFile("b.jlr");
    ASSERT_EQ(jlr.size(), 32u);
    EXPECT_EQ(le32(jlr, 0), 7u);
    EXPECT_EQ(le32(jlr, 4), 7u);
    EXPECT_EQ(le32(jlr, 8), 43u);
    EXPECT_EQ(le32(jlr, 12), 43u);

    std::remove(dir.file("b.jlr").c_str());
    base->setLastRead(7, 1);  // a missing file is not created
    EXPECT_EQ(base->getLastError(), ErrorCode::fileNotFound);
    EXPECT_EQ(base->getLastRead(7), 0);
    EXPECT_EQ(dir.list().size(), 3u);
}

TEST(JamMsgBaseTest, LineReaderWrapsAtBlanks) {
    TempDir dir;
    auto base = openJam(dir.file("b"), true);
    TestMessage m;
    m.controlLines.clear();
    m.lines = {"hello wonderful world"};
    ASSERT_EQ(post(*base, m), ErrorCode::none);
    base->seekFirst(1);
    base->readHeader();
    EXPECT_EQ(readLines(*base, 10), (std::vector<std::string>{"hello ", "wonderful ", "world"}));

    base->beginNewMessage();
    base->appendText("abc");
    base->appendChar('\n');  // an LF alone does not end the line: CR LF follows
    ASSERT_EQ(base->writeMessage(), ErrorCode::none);
    base->seekFirst(2);
    base->readHeader();
    base->rewindText();
    std::string chars;
    while (!base->atTextEnd()) chars.push_back(base->readChar());
    EXPECT_EQ(chars, std::string("abc\n\r\n\0", 7));
}

TEST(JamMsgBaseTest, LockNestsAndABaseLockedElsewhereRefusesTheWrite) {
    TempDir dir;
    auto holder = openJam(dir.file("b"), true);
    auto writer = openJam(dir.file("b"));
    EXPECT_FALSE(holder->unlockBase());
    ASSERT_TRUE(holder->lockBase());
    ASSERT_TRUE(holder->lockBase());
    EXPECT_TRUE(holder->unlockBase());

    // Still held: the other object (another open file description) waits its retries,
    // here without the pauses, and gives up without writing.
    long slept = 0;
    platform::syscalls().sleep = [&](long ms) { slept += ms; };
    const auto before = testing::snapshot(dir);
    EXPECT_EQ(post(*writer, TestMessage{}), ErrorCode::accessDenied);
    EXPECT_EQ(testing::snapshot(dir), before);
    EXPECT_GT(slept, 0);
    // The console keeps its "access denied"; the cause stays known: the lock, on P.JHR.
    EXPECT_EQ(writer->lastFailure().code, ErrorCode::lockViolation);
    EXPECT_EQ(writer->lastFailure().file, dir.file("b.jhr"));

    EXPECT_TRUE(holder->unlockBase());
    EXPECT_EQ(post(*writer, TestMessage{}), ErrorCode::none);
    platform::restoreSyscalls();
    // The holder sees the other's message after its next lock re-reads the base header.
    ASSERT_TRUE(holder->lockBase());
    EXPECT_EQ(holder->getActiveCount(), 1);
    EXPECT_TRUE(holder->unlockBase());
}

}  // namespace
}  // namespace quillon
