// Area: opening in each mode, the capabilities, and every operation on every format that
// has it, through the public surface.
#include <quillon/quillon.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ranges>

#include "tests/library/sample_messages.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;
using testing::sampleMessage;

static_assert(std::ranges::input_range<MessageRange>);
static_assert(std::is_same_v<std::ranges::range_reference_t<MessageRange>, const Message&>);
static_assert(!std::is_copy_constructible_v<Area> && std::is_move_constructible_v<Area>);

struct ReadableFormat {
    Format format;
    std::string path;  // below the test's directory; Hudson and Ezycom lead with the board
    friend void PrintTo(const ReadableFormat& f, std::ostream* os) { *os << formatName(f.format); }
};

const ReadableFormat readableFormats[] = {
    {Format::jam, "/echo"},      {Format::squish, "/echo"}, {Format::hudson, "001/"},
    {Format::ezycom, "0001/"},   {Format::fido, "/netmail"},
};

class EveryReadableFormat : public ::testing::TestWithParam<ReadableFormat> {
  protected:
    std::string path() const {
        const std::string& p = GetParam().path;
        return std::isdigit(static_cast<unsigned char>(p.front())) ? p + dir.path()
                                                                   : dir.path() + p;
    }
    Area create() {
        auto area = Area::open(GetParam().format, path(), Area::createIfMissing);
        EXPECT_TRUE(area) << area.error().message();
        return std::move(area).value();
    }
    TempDir dir;
};

TEST_P(EveryReadableFormat, ReadOnlyAndReadWriteNeedTheBaseAndCreateNothing) {
    for (Area::OpenMode mode : {Area::readOnly, Area::readWrite}) {
        const auto area = Area::open(GetParam().format, path(), mode);
        ASSERT_FALSE(area);
        EXPECT_TRUE(area.error() == ErrorCode::fileNotFound ||
                    area.error() == ErrorCode::pathNotFound)
            << area.error().message();
        EXPECT_FALSE(area.error().file().empty()) << "the error names the missing file";
        EXPECT_TRUE(dir.list().empty()) << "nothing made for mode " << static_cast<int>(mode);
    }
}

TEST_P(EveryReadableFormat, CreatesWhenMissingAndReportsWhatItCanDo) {
    Area area = create();
    EXPECT_EQ(area.format(), GetParam().format);
    EXPECT_TRUE(area.canRead());
    EXPECT_TRUE(area.canCreate());
    EXPECT_EQ(area.count(), 0);
    EXPECT_TRUE(Area::open(GetParam().format, path(), Area::readOnly));
    EXPECT_TRUE(Area::open(GetParam().format, path(), Area::createIfMissing))
        << "an existing base opens as it is";
}

// Every field the message has comes back as it went in (these messages stay within what
// every format holds), the text byte for byte.
TEST_P(EveryReadableFormat, AppendedMessagesReadBackWhole) {
    Area area = create();
    for (int i : {1, 3, 5, 9, 13}) {
        const Message m = sampleMessage(i);
        const auto number = area.append(m);
        ASSERT_TRUE(number) << number.error().message();
        const auto back = area.read(*number);
        ASSERT_TRUE(back) << back.error().message();
        Message expected = m;
        expected.number = *number;
        EXPECT_EQ(back->from, expected.from);
        EXPECT_EQ(back->to, expected.to);
        EXPECT_EQ(back->subject, expected.subject);
        EXPECT_EQ(back->orig, expected.orig);
        EXPECT_EQ(back->dest, expected.dest);
        EXPECT_EQ(back->attributes, expected.attributes);
        EXPECT_EQ(back->written, expected.written);
        EXPECT_EQ(back->text, expected.text) << "message " << i;
        // The date and time texts say the same as `written`, to the minute.
        const std::string day = std::to_string(100 + i % 12 + 1).substr(1) + "-" +
                                std::to_string(100 + i % 28 + 1).substr(1) + "-26";
        const std::string minute = std::to_string(100 + i % 24).substr(1) + ":" +
                                   std::to_string(100 + i % 60).substr(1);
        EXPECT_EQ(back->dateText, day);
        std::string time = back->timeText.substr(0, 5);
        if (time.front() == ' ') time.front() = '0';  // JAM's hour has a blank for its zero
        EXPECT_EQ(time, minute);
        for (const std::string& line : expected.controlLines) {
            EXPECT_NE(std::find(back->controlLines.begin(), back->controlLines.end(), line),
                      back->controlLines.end())
                << line;
        }
    }
}

// The numbers the appends gave, in order (a format may start above 1: a Fido area keeps
// 1.MSG as its high-water mark).
std::vector<std::int32_t> appendSamples(Area& area, int count) {
    std::vector<std::int32_t> numbers;
    for (int i = 1; i <= count; ++i) {
        const auto n = area.append(sampleMessage(i));
        EXPECT_TRUE(n) << n.error().message();
        if (n) numbers.push_back(*n);
    }
    return numbers;
}

TEST_P(EveryReadableFormat, RemoveMarkReceivedAndLastRead) {
    Area area = create();
    const std::vector<std::int32_t> n = appendSamples(area, 3);
    ASSERT_EQ(n.size(), 3U);
    if (GetParam().format == Format::fido) {
        EXPECT_EQ(area.markReceived(n[1]).error().code(), ErrorCode::invalidFunction);
    } else {
        ASSERT_TRUE(area.markReceived(n[1]));
        EXPECT_TRUE(area.read(n[1])->attributes.has(Attribute::received));
        EXPECT_FALSE(area.read(n[0])->attributes.has(Attribute::received));
    }

    ASSERT_TRUE(area.remove(n[1]));
    EXPECT_FALSE(area.read(n[1]));
    std::vector<std::int32_t> numbers;
    for (const Message& m : area.messages()) numbers.push_back(m.number);
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{n[0], n[2]}));
    EXPECT_FALSE(area.walkError().isFailure());
    // Shown as stored: a format that keeps the removed message until a purge gives it, marked.
    std::vector<std::int32_t> stored;
    for (const Message& m : area.messagesWithDeleted()) {
        if (m.number == n[1]) {
            EXPECT_TRUE(m.attributes.has(Attribute::deleted));
        }
        stored.push_back(m.number);
    }
    if (GetParam().format == Format::ezycom) {
        EXPECT_EQ(stored, n);
    } else {
        EXPECT_EQ(stored, numbers);
    }

    const auto missing = area.read(n[2] + 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ErrorCode::fileNotFound);
    EXPECT_FALSE(area.remove(n[2] + 5));

    // Ezycom keeps last-read pointers only in a file its BBS makes.
    if (GetParam().format == Format::ezycom) return;
    ASSERT_TRUE(area.setLastRead(0, n[2]));
    EXPECT_EQ(area.lastRead(0), n[2]);
}

TEST_P(EveryReadableFormat, RangesFromANumberAndToAName) {
    Area area = create();
    const std::vector<std::int32_t> n = appendSamples(area, 12);
    ASSERT_EQ(n.size(), 12U);
    std::vector<std::int32_t> from;
    for (const Message& m : area.messages(n[9])) from.push_back(m.number);
    EXPECT_EQ(from, (std::vector<std::int32_t>{n[9], n[10], n[11]}));

    std::vector<std::string> to;
    for (const Message& m : area.messagesTo("ALL")) to.push_back(m.subject.substr(0, 10));
    EXPECT_EQ(to, (std::vector<std::string>{"Subject 3", "Subject 6", "Subject 9", "Subject 12"}));

    // The range works with the standard algorithms and views of input ranges.
    const auto isPrivate = [](const Message& m) {
        return m.attributes.has(Attribute::privateMail);
    };
    auto range = area.messages();
    EXPECT_EQ(std::ranges::count_if(range, isPrivate), 6);
    std::vector<std::int32_t> firstPrivate;
    for (const Message& m : area.messages() | std::views::filter(isPrivate) | std::views::take(2)) {
        firstPrivate.push_back(m.number);
    }
    EXPECT_EQ(firstPrivate, (std::vector<std::int32_t>{n[1], n[3]}));
}

TEST_P(EveryReadableFormat, BatchedAppendsGetConsecutiveNumbers) {
    Area area = create();
    const auto single = area.append(sampleMessage(1));
    ASSERT_TRUE(single);
    ASSERT_TRUE(area.beginBatch());
    std::vector<std::int32_t> numbers;
    for (int i = 2; i <= 6; ++i) {
        const auto n = area.append(sampleMessage(i));
        ASSERT_TRUE(n) << n.error().message();
        numbers.push_back(*n);
    }
    ASSERT_TRUE(area.commitBatch());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], *single + 1 + static_cast<std::int32_t>(i));
    }
    auto reader = Area::open(GetParam().format, path(), Area::readOnly);
    ASSERT_TRUE(reader);
    const auto last = reader->read(numbers.back());
    ASSERT_TRUE(last) << last.error().message();
    EXPECT_EQ(last->text, sampleMessage(6).text);
}

// Netmail between zones and points: the addresses survive, and a message read back and
// appended again does not carry its INTL/FMPT/TOPT lines twice (the formats that write
// them from the addresses get them once).
TEST_P(EveryReadableFormat, NetmailReadAndAppendedAgainKeepsItsAddressing) {
    Area area = create();
    area.setMailType(MailType::net);
    Message m = sampleMessage(2);
    m.orig = {1, 2, 3, 4};
    m.dest = {2, 3, 4, 5};
    const auto first = area.append(m);
    ASSERT_TRUE(first);
    const auto once = area.read(*first);
    ASSERT_TRUE(once);
    EXPECT_EQ(once->orig, m.orig);
    EXPECT_EQ(once->dest, m.dest);
    const auto second = area.append(*once);
    ASSERT_TRUE(second);
    const auto twice = area.read(*second);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->controlLines, once->controlLines);
    EXPECT_EQ(twice->orig, m.orig);
    EXPECT_EQ(twice->dest, m.dest);
    EXPECT_EQ(twice->text, m.text);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryReadableFormat, ::testing::ValuesIn(readableFormats),
                         [](const auto& info) {
                             return std::string(formatName(info.param.format)).substr(0, 4) ==
                                            "Fido"
                                        ? std::string("Fido")
                                        : std::string(formatName(info.param.format));
                         });

TEST(AreaBatch, PendingMessagesAreInvisibleUntilCommitAndGoneWhenTheAreaCloses) {
    TempDir dir;
    const std::string id = "J" + dir.file("echo");
    {
        auto area = Area::open(id, Area::createIfMissing);
        ASSERT_TRUE(area);
        ASSERT_TRUE(area->canBatch());
        ASSERT_TRUE(area->beginBatch());
        ASSERT_TRUE(area->append(sampleMessage(1)));
        auto reader = Area::open(id, Area::readOnly);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->highestNumber(), 0);
    }  // closed with the batch pending: undone
    auto reader = Area::open(id, Area::readOnly);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->highestNumber(), 0);
}

// A *.MSG file as a tosser writes it: the 190-byte header (names and subject; the rest
// zero) and the text with its NUL.
std::string foreignMsgFile(std::string_view text) {
    std::string bytes(190, '\0');
    bytes.replace(0, 6, "Tosser");
    bytes.replace(36, 3, "All");
    bytes.replace(72, 7, "Foreign");
    return bytes + std::string(text) + '\0';
}

// *.MSG has no lock, so the numbers a batch means to use stay free for other programs until
// its commit. When one takes such a number meanwhile (another run of the program, which
// starts at the first of them; a tosser, anywhere), the commit sends that message and the
// ones after it to higher numbers: every message goes in whole, once, nothing is replaced,
// and committedNumbers says where each went, where append could only say where it was
// meant to go.
TEST(AreaBatch, AMsgNumberTakenBeforeTheCommitMovesTheMessageAndCommittedNumbersSaysWhere) {
    struct Case {
        const char* name;
        std::size_t taken;  // index of the batch's message whose number is taken
        bool byAnotherArea;  // else the file is written as a tosser writes it
    };
    for (const Case c : {Case{"another run takes the first number", 0, true},
                         Case{"a tosser takes the second of three", 1, false},
                         Case{"a tosser takes the last", 2, false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("netmail");
        auto area = Area::open(Format::fido, path, Area::createIfMissing);
        ASSERT_TRUE(area) << area.error().message();
        const auto before = area->append(sampleMessage(1));
        ASSERT_TRUE(before);
        ASSERT_TRUE(area->beginBatch());
        std::vector<std::int32_t> meant;
        for (int i = 2; i <= 4; ++i) {
            const auto n = area->append(sampleMessage(i));
            ASSERT_TRUE(n) << n.error().message();
            meant.push_back(*n);
        }
        const std::int32_t taken = meant[c.taken];
        std::string foreignBytes;
        if (c.byAnotherArea) {
            auto other = Area::open(Format::fido, path, Area::readWrite);
            ASSERT_TRUE(other);
            const auto n = other->append(sampleMessage(99));
            ASSERT_TRUE(n);
            ASSERT_EQ(*n, taken);  // the batch's numbers are not on disk yet
        } else {
            dir.writeFile("netmail/" + std::to_string(taken) + ".msg",
                          foreignMsgFile("Tossed while the batch was pending\r"));
        }
        foreignBytes = dir.readFile("netmail/" + std::to_string(taken) + ".msg");
        ASSERT_FALSE(foreignBytes.empty());

        ASSERT_TRUE(area->commitBatch());
        const std::vector<std::int32_t> got = area->committedNumbers();
        ASSERT_EQ(got.size(), meant.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (i < c.taken) {
                EXPECT_EQ(got[i], meant[i]) << i;
            } else {
                EXPECT_GT(got[i], taken) << i;
            }
            if (i > 0) {
                EXPECT_GT(got[i], got[i - 1]);
            }
        }
        // The other program's message is as it wrote it; each of the batch's is under the
        // number the area reports, whole, and nowhere else.
        EXPECT_EQ(dir.readFile("netmail/" + std::to_string(taken) + ".msg"), foreignBytes);
        auto reader = Area::open(Format::fido, path, Area::readOnly);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->count(), 5);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const auto m = reader->read(got[i]);
            ASSERT_TRUE(m) << got[i] << ": " << m.error().message();
            EXPECT_EQ(m->text, sampleMessage(static_cast<int>(i) + 2).text) << got[i];
            EXPECT_EQ(m->subject, sampleMessage(static_cast<int>(i) + 2).subject);
        }
        std::map<std::string, int> texts;
        for (const Message& m : reader->messages()) ++texts[m.text];
        EXPECT_FALSE(reader->walkError().isFailure());
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(texts[sampleMessage(i).text], 1) << i;
        // The area numbers on after the batch's last message.
        const auto after = area->append(sampleMessage(5));
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, got.back() + 1);
    }
}

// committedNumbers is what append returned where the numbers cannot move (JAM's batch holds
// the lock), zeros for packets (they have no numbers); a commit with no batch begun (as after
// a split text's postText committed the caller's batch) leaves it as it was.
TEST(AreaBatch, CommittedNumbersAreTheAppendsOfTheBatchInOrder) {
    TempDir dir;
    auto area = Area::open("J" + dir.file("echo"), Area::createIfMissing);
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->committedNumbers().empty());
    ASSERT_TRUE(area->beginBatch());
    std::vector<std::int32_t> returned;
    for (int i = 1; i <= 3; ++i) {
        const auto n = area->append(sampleMessage(i));
        ASSERT_TRUE(n);
        returned.push_back(*n);
    }
    ASSERT_TRUE(area->commitBatch());
    EXPECT_EQ(area->committedNumbers(), returned);
    ASSERT_TRUE(area->commitBatch());  // no batch begun
    EXPECT_EQ(area->committedNumbers(), returned);

    auto packets = Area::open(Format::packet, dir.makeDir("out"), Area::readWrite);
    ASSERT_TRUE(packets);
    ASSERT_TRUE(packets->beginBatch());
    ASSERT_TRUE(packets->append(sampleMessage(1)));
    ASSERT_TRUE(packets->append(sampleMessage(2)));
    ASSERT_TRUE(packets->commitBatch());
    EXPECT_EQ(packets->committedNumbers(), (std::vector<std::int32_t>{0, 0}));
}

TEST(AreaPacket, WritesOnlyAndSaysSo) {
    TempDir dir;
    auto area = Area::open(Format::packet, dir.path(), Area::readWrite);
    ASSERT_TRUE(area) << area.error().message();
    EXPECT_FALSE(area->canRead());
    EXPECT_FALSE(area->canCreate());
    Message m = sampleMessage(4);
    ASSERT_TRUE(area->append(m));
    const auto read = area->read(1);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code(), ErrorCode::invalidFunction);
    int seen = 0;
    for (const Message& message : area->messages()) seen += message.number;
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(area->walkError().code(), ErrorCode::invalidFunction);
}

TEST(AreaOpen, UnknownLetterAndTypedFormAgree) {
    const auto unknown = Area::open("Q/tmp/x", Area::readOnly);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code(), ErrorCode::invalidFunction);
    EXPECT_FALSE(Area::open("", Area::readOnly));

    TempDir dir;
    ASSERT_TRUE(Area::open("j" + dir.file("echo"), Area::createIfMissing));
    auto typed = Area::open(Format::jam, dir.file("echo"), Area::readOnly);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->format(), Format::jam);
}

TEST(AreaMove, TheMovedToAreaKeepsTheBase) {
    TempDir dir;
    auto opened = Area::open(Format::jam, dir.file("echo"), Area::createIfMissing);
    ASSERT_TRUE(opened);
    Area area = std::move(opened).value();
    ASSERT_TRUE(area.append(sampleMessage(2)));
    Area other = std::move(area);
    EXPECT_EQ(other.read(1)->subject, sampleMessage(2).subject);
}

}  // namespace
}  // namespace quillon
