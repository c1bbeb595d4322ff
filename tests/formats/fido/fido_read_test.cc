// FidoMsgBase, reading: round trips, header dates, zones and points, lines, seeks, recipient
// scans, delete, counts and LastRead, on *.MSG files in lower and upper case.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/fido/fido_msg_base.h"
#include "formats/fido/fido_records.h"
#include "tests/formats/fido/fido_fixture.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::buildMsgFile;
using testing::MessageFields;
using testing::MsgFileImage;
using testing::TempDir;

// Every line of the current message, as readLine gives them.
std::vector<std::string> readLines(MessageBase& base, std::uint16_t maxLength = 80) {
    std::vector<std::string> lines;
    // The bound keeps a reader that never reaches the end of the text from hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        std::string line = base.readLine(maxLength);
        // atTextEnd can already be true when the last line is returned, so the end counts only
        // together with an empty line. An empty line inside the text is kept.
        if (base.atTextEnd() && line.empty()) break;
        lines.push_back(std::move(line));
    }
    return lines;
}

// Opens message msgNum of the directory for reading.
struct Reader {
    explicit Reader(const TempDir& dir) { base.setBasePath(dir.path()); }
    // Returns a reference to the Reader's own base, so the Reader must outlive its use. The checks
    // are EXPECT because ASSERT needs a function that returns void.
    FidoMsgBase& open(std::int32_t msgNum) {
        base.seekFirst(msgNum);
        // seekFirst settles on the next higher number when msgNum is absent, so the number is
        // checked to be the one asked for.
        EXPECT_EQ(base.getMsgNum(), msgNum);
        base.readHeader();
        EXPECT_EQ(base.getErrorCode(), ErrorCode::none);
        return base;
    }
    FidoMsgBase base;
};

TEST(FidoMsgBaseTest, RoundTripThroughTheReadingSide) {
    TempDir dir;
    MessageFields fields;
    fields.to = "Joe User";
    fields.from = "Sysop";
    fields.subject = "Round trip";
    fields.orig = {2, 250, 10, 3};
    fields.dest = {1, 100, 20, 7};
    fields.kludges = {"\x01MSGID: 2:250/10.3 12345678", "\x01PID: Quillon v1.11"};
    fields.lines = {"First line", "", "Second line"};
    fields.isPrivate = true;
    {
        // The writer is gone before the reader starts, so all that is read below comes from the
        // file.
        FidoMsgBase writer;
        writer.setBasePath(dir.path());
        ASSERT_EQ(testing::postMessage(writer, fields), ErrorCode::none);
    }
    Reader reader(dir);
    FidoMsgBase& base = reader.open(2);
    EXPECT_EQ(base.getToName(), "Joe User");
    EXPECT_EQ(base.getFromName(), "Sysop");
    EXPECT_EQ(base.getSubject(), "Round trip");
    // The test sets no date or time; these are the values postMessage works with by default.
    EXPECT_EQ(base.getDate(), "07-04-94");
    EXPECT_EQ(base.getTime(), "09:05");
    FidoAddress orig, dest;
    // Zones and points lie in the control lines of the text, yet asking for them must not move the
    // reading position: readLines below still starts at the first line.
    base.getOrigAddress(orig);
    base.getDestAddress(dest);
    EXPECT_EQ(orig, (FidoAddress{2, 250, 10, 3}));
    EXPECT_EQ(dest, (FidoAddress{1, 100, 20, 7}));
    EXPECT_TRUE(base.isPrivate());
    EXPECT_TRUE(base.isLocal());
    EXPECT_TRUE(base.isSent());
    EXPECT_FALSE(base.isCrash());
    EXPECT_FALSE(base.isReceived());
    // Control lines for points and zones come first, then the kludges, then the body. INTL names
    // the destination before the origin. The FMPT literal is split because a hex escape takes in
    // every hex digit that follows, so F would become part of the character.
    EXPECT_EQ(readLines(base),
              (std::vector<std::string>{"\x01"
                                        "FMPT 3",
                                        "\x01TOPT 7", "\x01INTL 1:100/20 2:250/10",
                                        "\x01MSGID: 2:250/10.3 12345678", "\x01PID: Quillon v1.11",
                                        "First line", "", "Second line"}));
    base.rewindText();
    EXPECT_EQ(base.readLine(80),
              "\x01"
              "FMPT 3");
}

TEST(FidoMsgBaseTest, ReadsHeaderDatesInAllThreeLayouts) {
    struct Case {
        std::string field, date, time;
    };
    // Results are month-day-year, while the fields put the day first: 04-07-1994 is 4 July and
    // gives 07-04-94. An unknown month name costs only the month, which becomes 00; a field that
    // fits no layout gives the fixed pair 09-06-89 and 19:76.
    const Case cases[] = {
        {"04 Jul 94  09:05:30", "07-04-94", "09:05"},
        {"04 Jul 94 09:05:30", "07-04-94", "09:05"},   // one blank before the time
        {"Thu  4 Jul 94 09:05", "07-04-94", "09:05"},  // weekday, one-digit day
        {"04-07-1994 09:05", "07-04-94", "09:05"},
        {"04 Xyz 94  09:05:30", "00-04-94", "09:05"},  // unknown month name
        {"", "09-06-89", "19:76"},                     // unreadable
        {"1994/07/04", "09-06-89", "19:76"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.field));
        TempDir dir;
        MsgFileImage m;
        m.dateField = c.field;
        dir.writeFile("5.msg", buildMsgFile(m));
        Reader reader(dir);
        FidoMsgBase& base = reader.open(5);
        EXPECT_EQ(base.getDate(), c.date);
        EXPECT_EQ(base.getTime(), c.time);
    }
}

TEST(FidoMsgBaseTest, ZonesAndPointsComeFromControlLines) {
    struct Case {
        std::string text;
        FidoAddress orig, dest;
    };
    // In the first case INTL gives zone 1 to the destination and zone 4 to the origin, and its 2/3
    // and 5/6 are ignored. TOPT x is no number and leaves the point 0, while a lower-case intl
    // still counts. The text with a NUL needs its length of 13, or the string would end at the
    // NUL. The .4 in an MSGID address does not become the origin point.
    const Case cases[] = {
        // Nets and nodes always come from the header (250/10 -> 250/20). A zone no line
        // gives is unknown (0), never a guessed zone 1.
        {"\x01INTL 1:2/3 4:5/6\r", {4, 250, 10, 0}, {1, 250, 20, 0}},
        {"Hello\r\x01"
         "FMPT 7\r\x01TOPT 8\rBye\r",
         {0, 250, 10, 7},
         {0, 250, 20, 8}},
        {"\n\x01TOPT 9\r", {0, 250, 10, 0}, {0, 250, 20, 9}},  // LF before the ^A
        {"\x01TOPT x\r\x01intl 3:1/1 3:2/2\r", {3, 250, 10, 0}, {3, 250, 20, 0}},
        {std::string("text\0\x01TOPT 5\r", 13),
         {0, 250, 10, 0},
         {0, 250, 20, 0}},  // after the NUL: no text
        // Echomail: the origin zone from the MSGID line; INTL wins wherever it stands.
        {"\x01MSGID: 2:280/1 0badcafe\rHi\r", {2, 250, 10, 0}, {0, 250, 20, 0}},
        {"\x01MSGID: 2:280/1.4@fidonet 0badcafe\r\x01INTL 3:1/1 5:2/2\r",
         {5, 250, 10, 0},
         {3, 250, 20, 0}},
        {"\x01INTL 3:1/1 5:2/2\r\x01MSGID: 2:280/1 0badcafe\r", {5, 250, 10, 0}, {3, 250, 20, 0}},
        {"\x01MSGID: <abc@example> 1\r", {0, 250, 10, 0}, {0, 250, 20, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        TempDir dir;
        MsgFileImage m;
        m.text = c.text;
        dir.writeFile("2.msg", buildMsgFile(m));
        Reader reader(dir);
        FidoMsgBase& base = reader.open(2);
        FidoAddress orig, dest;
        // No line has been read yet, so control lines further down, such as the FMPT after Hello,
        // must be found without the caller's help.
        base.getOrigAddress(orig);
        base.getDestAddress(dest);
        EXPECT_EQ(formatAddress(orig), formatAddress(c.orig));
        EXPECT_EQ(formatAddress(dest), formatAddress(c.dest));
    }
}

TEST(FidoMsgBaseTest, LinesWrapAtTheMaximumAndStopAtNul) {
    struct Case {
        std::string text;
        std::uint16_t max;
        std::vector<std::string> lines;
    };
    // With a maximum of 10, a line breaks after its last blank, which stays on the first part:
    // "ABCDE " and "FGHIJKL". Without a blank it is cut at exactly 10 characters. The third text
    // shows that the LF after a CR and the byte 8D are dropped; its length of 23 is given because
    // it contains a NUL.
    const Case cases[] = {
        {"ABCDE FGHIJKL\r", 10, {"ABCDE ", "FGHIJKL"}},
        {"ABCDEFGHIJKL", 10, {"ABCDEFGHIJ", "KL"}},
        {std::string("one\r\ntwo\x8D\rthree\0hidden\r", 23), 80, {"one", "two", "three"}},
        {"", 80, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        TempDir dir;
        MsgFileImage m;
        m.text = c.text;
        dir.writeFile("2.msg", buildMsgFile(m));
        Reader reader(dir);
        EXPECT_EQ(readLines(reader.open(2), c.max), c.lines);
    }
    TempDir dir;
    MsgFileImage m;
    m.text = "ABCDE FGHIJKL\r";
    dir.writeFile("2.msg", buildMsgFile(m));
    Reader reader(dir);
    FidoMsgBase& base = reader.open(2);
    EXPECT_EQ(base.readLine(10), "ABCDE ");
    // The flag speaks of the latest readLine only, so it has to be asked before the next call. It
    // tells a wrapped line from one that ended by itself.
    EXPECT_TRUE(base.lastLineWrapped());
    EXPECT_EQ(base.readLine(10), "FGHIJKL");
    EXPECT_FALSE(base.lastLineWrapped());
}

TEST(FidoMsgBaseTest, SeeksVisitNumbersInOrderInEitherCase) {
    TempDir dir;
    // Three of these are messages. NOTES.MSG has no number and 7.txt has the wrong extension, so
    // both must stay out of the seeks and the counts.
    for (const char* name : {"3.MSG", "5.msg", "10.Msg", "NOTES.MSG", "7.txt"}) {
        dir.writeFile(name, buildMsgFile({}));
    }
    FidoMsgBase base;
    base.setBasePath(dir.path());
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    base.seekFirst(1);
    std::vector<std::int32_t> seen;
    while (base.seekFound()) {
        seen.push_back(base.getMsgNum());
        base.readHeader();
        EXPECT_EQ(base.getErrorCode(), ErrorCode::none) << base.getMsgNum();
        EXPECT_EQ(base.getFromName(), "Sender");
        base.seekNext();
    }
    // The order is by number; sorted as text, 10 would come before 3.
    EXPECT_EQ(seen, (std::vector<std::int32_t>{3, 5, 10}));
    base.seekFirst(10);
    base.seekPrior();
    EXPECT_EQ(base.getMsgNum(), 5);
    base.seekPrior();
    // From 5 the first step goes to 3 and the second runs off the start, which leaves nothing
    // found.
    base.seekPrior();
    EXPECT_FALSE(base.seekFound());
    // A start number that is absent leads to the next higher one, so 4 gives 5; 11 lies above the
    // highest and finds nothing.
    base.seekFirst(4);
    EXPECT_EQ(base.getMsgNum(), 5);
    base.seekFirst(11);
    EXPECT_FALSE(base.seekFound());
    EXPECT_EQ(base.getActiveCount(), 3);
    EXPECT_EQ(base.getHighMsgNum(), 10);
}

TEST(FidoMsgBaseTest, ListingIsRefreshedAfterWriteAndDelete) {
    TempDir dir;
    dir.writeFile("2.msg", buildMsgFile({}));
    FidoMsgBase base;
    base.setBasePath(dir.path());
    // This count makes the object look at the directory before the post, so a listing kept from
    // here would still say 1 afterwards.
    ASSERT_EQ(base.getActiveCount(), 1);
    ASSERT_EQ(testing::postMessage(base, MessageFields{}), ErrorCode::none);
    EXPECT_EQ(base.getActiveCount(), 2);

    base.seekFirst(2);
    base.readHeader();
    base.deleteMessage();
    EXPECT_EQ(base.getErrorCode(), ErrorCode::none);
    // The deleted state belongs to the current position and is gone once a seek lands on another
    // message.
    EXPECT_TRUE(base.isDeleted());
    EXPECT_EQ(base.getActiveCount(), 1);
    base.seekFirst(1);
    EXPECT_EQ(base.getMsgNum(), 3);
    EXPECT_FALSE(base.isDeleted());
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"3.msg"}));

    // setPosition takes the number without looking for a file, unlike seekFirst, so the missing
    // message shows only when the delete is tried.
    base.setPosition(2);
    base.deleteMessage();
    EXPECT_EQ(base.getErrorCode(), ErrorCode::fileNotFound);
}

TEST(FidoMsgBaseTest, MissingOrCutMessageReadsAsEmpty) {
    TempDir dir;
    FidoMsgBase base;
    base.setBasePath(dir.path());
    base.setPosition(4);
    base.readHeader();
    EXPECT_EQ(base.getErrorCode(), fido::messageMissing);
    EXPECT_EQ(base.getFromName(), "");
    EXPECT_EQ(base.readChar(), 0);
    EXPECT_TRUE(base.atTextEnd());

    // A message cut at every length reads without harm.
    MsgFileImage m;
    m.text = "\x01INTL 1:2/3 4:5/6\rText\r";
    const std::string whole = buildMsgFile(m);
    // The last round, with cut equal to the size, reads the whole file; the earlier ones end
    // inside the header or the text.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        dir.writeFile("2.msg", whole.substr(0, cut));
        FidoMsgBase reader;
        reader.setBasePath(dir.path());
        reader.setPosition(2);
        reader.readHeader();
        (void)reader.getSubject();
        (void)readLines(reader);
        if (cut < 4) {
            // The sender's name stands at the very start of the header, so a file of 3 bytes
            // yields just those 3 letters.
            EXPECT_EQ(reader.getFromName(), whole.substr(0, cut));
        }
    }
}

TEST(FidoMsgBaseTest, RecipientScanMatchesEitherNameAndSkipsReceived) {
    TempDir dir;
    const struct {
        const char* file;
        const char* to;
        std::uint16_t attribute;
    } messages[] = {
        {"2.msg", "Bob", 0}, {"3.msg", "Sysop", 0x0004},  // received
        {"4.MSG", "all", 0}, {"5.msg", "Someone", 0},    {"6.msg", "SYSOP", 0},
    };
    for (const auto& msg : messages) {
        MsgFileImage m;
        m.to = msg.to;
        m.attribute = msg.attribute;
        dir.writeFile(msg.file, buildMsgFile(m));
    }
    FidoMsgBase base;
    base.setBasePath(dir.path());
    std::vector<std::int32_t> found;
    base.seekFirstTo("All", "sysop");
    while (base.seekToFound()) {
        found.push_back(base.getMsgNum());
        base.seekNextTo();
    }
    // 4 matches All and 6 matches sysop, both regardless of case. 3 is addressed to Sysop but
    // already received, and 2 and 5 go to other people.
    EXPECT_EQ(found, (std::vector<std::int32_t>{4, 6}));
}

TEST(FidoMsgBaseTest, LastReadGrowsWithZeroWordsAndKeeps16Bits) {
    TempDir dir;
    FidoMsgBase base;
    base.setBasePath(dir.path());
    EXPECT_EQ(base.getLastRead(5), 0);  // no file
    base.setLastRead(5, 321);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"lastread"}));
    // Each user has a 16-bit word, low byte first, at twice the user number. User 5 starts at
    // offset 10, after five zero words, and 321 is 0x0141, stored as 41 01.
    EXPECT_EQ(dir.readFile("lastread"), std::string(10, '\0') + "\x41\x01");
    EXPECT_EQ(base.getLastRead(5), 321);
    // User 6 lies past the end of the file, which reads as 0 like a missing file.
    EXPECT_EQ(base.getLastRead(6), 0);
    // Only the low 16 bits fit the word: 65543 is kept as 7.
    base.setLastRead(1, 65536 + 7);
    EXPECT_EQ(base.getLastRead(1), 7);
    EXPECT_EQ(base.getLastRead(-1), 0);

    // An existing file in upper case is used, not a second one made.
    TempDir upper;
    // The length is given because the literal contains a NUL, which would otherwise end the string
    // after one byte.
    upper.writeFile("LASTREAD", std::string("\x09\x00", 2));
    upper.writeFile("2.MSG", buildMsgFile({}));
    FidoMsgBase other;
    other.setBasePath(upper.path());
    EXPECT_EQ(other.getLastRead(0), 9);
    other.setLastRead(0, 10);
    EXPECT_EQ(upper.list(), (std::vector<std::string>{"2.MSG", "LASTREAD"}));
    EXPECT_EQ(other.getLastRead(0), 10);
}

}  // namespace
}  // namespace quillon
