// Posting through the library stores what the program stores: the program run in-process
// with a fixed clock and composePost with the same readings leave byte-identical bases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <quillon/post.h>

#include "formats/register_all.h"
#include "tests/driver/in_process.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The readings of testing::fixedClock(): serial packed OR ticks, 1994-09-10 13:26:00, UTC+1.
PostSources fixedSources() {
    using namespace std::chrono;
    return {.msgIdSerial = [] { return testing::fixedPacked | testing::fixedTicks; },
            .now = [] { return local_days{1994y / September / 10} + 13h + 26min; },
            .utcOffset = [] { return minutes{60}; }};
}

// Every file under dir, by its path below dir, with its bytes.
std::map<std::string, std::string> filesUnder(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        files[fs::relative(entry.path(), dir).string()] = testing::readWholeFile(entry.path().string());
    }
    return files;
}

// An empty base of the format made in place (base, the directory that holds it) and kept as
// a copy in snapshot, so that every post of a comparison starts from the same bytes: a base
// made anew would carry the second of its making (JAM's creation date) and could differ alone.
// False when the base could not be made.
bool snapshotEmptyBase(Format format, const std::string& areaPath, const std::string& base,
                       const std::string& snapshot) {
    fs::create_directories(base);
    {
        auto made = Area::open(format, areaPath, Area::createIfMissing);
        if (!made) {
            ADD_FAILURE() << made.error().message();
            return false;
        }
    }
    fs::copy(base, snapshot, fs::copy_options::recursive);
    return true;
}

// Puts the empty base of snapshotEmptyBase back in place of whatever base holds.
void restoreEmptyBase(const std::string& snapshot, const std::string& base) {
    fs::remove_all(base);
    fs::copy(snapshot, base, fs::copy_options::recursive);
}

std::vector<std::string> valuesOf(const std::map<std::string, std::string>& files) {
    std::vector<std::string> values;
    for (const auto& [name, bytes] : files) values.push_back(bytes);
    return values;
}

struct Case {
    const char* what;
    Format format;
    const char* pathAfterLetter;     // below the case's directory ("" for the directory)
    const char* boardBefore;         // Hudson and Ezycom: the board number before the path
    std::vector<std::string> flags;  // the program's options beyond /A and /R
    PostOptions options;             // the same post for the library
};

PostOptions options(auto change) {
    PostOptions o;
    o.orig = {2, 250, 10, 0};
    o.dest = {2, 250, 0, 0};
    o.to = "Sysop Name";
    o.subject = "Weekly news";
    o.originLine = "My BBS";
    change(o);
    return o;
}

// A text with an empty line, a control line further down and a 0x01 inside a line.
constexpr std::string_view textFile = "Hello\r\n\r\n\x01KLUDGE: 1\rx\x01y\ncaf\xc3\xa9\n";
constexpr std::string_view storedText = "Hello\r\r\x01KLUDGE: 1\rx\x01y\rcaf\xc3\xa9\r";

const std::vector<std::string> common = {"/O2:250/10", "/D2:250/0", "/TSysop_Name",
                                         "/SWeekly_news", "/IMy_BBS"};

std::vector<Case> cases() {
    return {
        {"JAM echomail, TZUTC, private", Format::jam, "/echo", "", {"/YE", "/Z", "/MP"},
         options([](PostOptions& o) {
             o.mailType = MailType::echo;
             o.echomail = true;
             o.tzutc = true;
             o.attributes.set(Attribute::privateMail);
         })},
        {"JAM local UTF-8", Format::jam, "/local", "", {"/XUTF-8"},
         options([](PostOptions& o) { o.charset = Charset::utf8; })},
        {"Fido netmail, crash", Format::fido, "", "", {"/YN", "/MC"},
         options([](PostOptions& o) {
             o.mailType = MailType::net;
             o.attributes.set(Attribute::crash);
         })},
        {"Squish echomail", Format::squish, "/echo", "", {"/YE"},
         options([](PostOptions& o) {
             o.mailType = MailType::echo;
             o.echomail = true;
         })},
        {"Hudson local", Format::hudson, "", "001", {}, options([](PostOptions&) {})},
        {"Ezycom echomail", Format::ezycom, "", "0001", {"/YE", "/Z"},
         options([](PostOptions& o) {
             o.mailType = MailType::echo;
             o.echomail = true;
             o.tzutc = true;
         })},
        {"packet echomail with an area tag", Format::packet, "", "",
         {"/YE", "/NFIDO_TEST"},
         options([](PostOptions& o) {
             o.mailType = MailType::echo;
             o.echomail = true;
             o.areaTag = "FIDO_TEST";
         })},
    };
}

TEST(LibraryPostTest, StoresWhatTheProgramStores) {
    FormatRegistry registry;
    ASSERT_EQ(registerAllFormats(registry), ErrorCode::none);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string text = dir.writeFile("news.txt", textFile);
        // The same place for both posts: a Squish base keeps its own path in its header.
        const std::string base = dir.file("base");
        const std::string areaPath = std::string(c.boardBefore) + base + c.pathAfterLetter;
        const std::string empty = dir.file("empty");
        ASSERT_TRUE(snapshotEmptyBase(c.format, areaPath, base, empty));
        const auto makeEmptyBase = [&] { restoreEmptyBase(empty, base); };

        makeEmptyBase();
        std::vector<std::string> args = {
            "/A" + std::string(1, static_cast<char>(c.format)) + areaPath, "/R" + text};
        args.insert(args.end(), common.begin(), common.end());
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        ASSERT_EQ(testing::runInProcess(args, registry).exitCode, 0);
        const auto byProgram = filesUnder(base);
        ASSERT_FALSE(byProgram.empty());

        makeEmptyBase();
        {
            auto area = Area::open(c.format, areaPath, Area::readWrite);
            ASSERT_TRUE(area) << area.error().message();
            const auto number = post(*area, c.options, storedText, fixedSources());
            ASSERT_TRUE(number) << number.error().message();
        }  // closed, as the program closes its base
        const auto byLibrary = filesUnder(base);
        if (c.format == Format::packet) {
            // A packet's name is made from the time it is written.
            EXPECT_THAT(valuesOf(byLibrary), ::testing::ElementsAreArray(valuesOf(byProgram)));
        } else {
            EXPECT_EQ(byLibrary, byProgram);
        }
    }
}

// What a caller sees of the composition before it is stored.
TEST(LibraryPostTest, ComposedMessageHoldsTheProgramsLinesInOrder) {
    using ::testing::ElementsAre;
    PostOptions echo = options([](PostOptions& o) {
        o.mailType = MailType::echo;
        o.echomail = true;
        o.areaTag = "FIDO_TEST";
        o.tzutc = true;
        o.charset = Charset::utf8ToCp437;
    });
    const Message packet = composePost(echo, Format::packet, "a\r\x01X: 1\rb", fixedSources());
    EXPECT_THAT(packet.controlLines,
                ElementsAre("AREA:FIDO_TEST", "MSGID: 2:250/10 1d2f6b61", "PID: Quillon v1.11",
                            "TZUTC: 0100", "CHRS: IBMPC 2"));
    EXPECT_EQ(packet.text, "a\r\x01X: 1\rb\r---\r * Origin: My BBS (2:250/10)\r");
    EXPECT_EQ(packet.attributes, (Attributes{Attribute::local, Attribute::echoPending}));
    EXPECT_EQ(packet.mailType, MailType::echo);
    EXPECT_EQ(packet.utcOffset, std::chrono::minutes{60});

    // JAM keeps a control line of the text as a subfield; no area line outside packets, no
    // MSGID without an origin address, no tear and origin lines without an origin line.
    PostOptions local;
    const Message jam = composePost(local, Format::jam, "a\r\x01X: 1\rb", fixedSources());
    EXPECT_THAT(jam.controlLines, ElementsAre("PID: Quillon v1.11", "X: 1"));
    EXPECT_EQ(jam.text, "a\rb\r");
    EXPECT_EQ(jam.attributes, (Attributes{Attribute::local, Attribute::sent}));
    EXPECT_EQ(jam.from, "Quillon v1.11");
    EXPECT_EQ(jam.to, "All");
}

// A text file with every rule the program applies to one: CR LF and LF line ends, a NUL
// byte, a line of 300 bytes, UTF-8 converted to code page 437, and enough lines of 40 bytes
// for a /W1 split into three parts.
std::string awkwardTextFile() {
    std::string text = "First line\r\nSecond line\nwith a NUL";
    text += '\0';
    text += " inside\n" + std::string(300, 'x') + "\ncaf\xc3\xa9 \xc3\xbc" "ber \xe2\x82\xac\n";
    for (int i = 0; i < 60; ++i) {
        text += "line " + std::to_string(100 + i) + std::string(32, '.') + "\n";
    }
    return text;
}

TEST(LibraryPostTest, TextFileSplitAndConvertedAsTheProgramPostsIt) {
    FormatRegistry registry;
    ASSERT_EQ(registerAllFormats(registry), ErrorCode::none);
    const std::string fileText = awkwardTextFile();

    const StoredText stored = storedLines(fileText, Charset::utf8ToCp437);
    EXPECT_EQ(stored.droppedNuls, 1U);
    EXPECT_FALSE(stored.badByte);
    ASSERT_GE(stored.lines.size(), 6U);
    EXPECT_EQ(stored.lines[2], "with a NUL inside");
    EXPECT_EQ(stored.lines[3], std::string(255, 'x'));
    EXPECT_EQ(stored.lines[4], std::string(45, 'x'));
    EXPECT_EQ(stored.lines[5], "caf\x82 \x81" "ber ?");
    EXPECT_EQ(storedLines("ok\n\xc3(", Charset::utf8).badByte, 3U);
    const auto parts = splitForPost(stored.lines, "Weekly news", 1024, Charset::utf8ToCp437);
    ASSERT_EQ(parts.size(), 3U);
    EXPECT_EQ(parts[2].subject, "Weekly news [3/3]");

    struct Target {
        Format format;
        const char* pathAfterLetter;
    };
    for (const Target& t : {Target{Format::jam, "/echo"}, Target{Format::fido, ""}}) {
        SCOPED_TRACE(static_cast<char>(t.format));
        TempDir dir;
        const std::string text = dir.writeFile("news.txt", fileText);
        const std::string base = dir.file("base");
        const std::string areaPath = base + t.pathAfterLetter;
        const std::string empty = dir.file("empty");
        ASSERT_TRUE(snapshotEmptyBase(t.format, areaPath, base, empty));
        const auto makeEmptyBase = [&] { restoreEmptyBase(empty, base); };

        makeEmptyBase();
        std::vector<std::string> args = {
            "/A" + std::string(1, static_cast<char>(t.format)) + areaPath, "/R" + text,
            "/XUTF-8:CP437", "/W1"};
        args.insert(args.end(), common.begin(), common.end());
        ASSERT_EQ(testing::runInProcess(args, registry).exitCode, 0);
        const auto byProgram = filesUnder(base);

        makeEmptyBase();
        {
            auto area = Area::open(t.format, areaPath, Area::readWrite);
            ASSERT_TRUE(area) << area.error().message();
            // The program takes the serials of its messages one after the other.
            PostSources sources = fixedSources();
            sources.msgIdSerial = [serial = testing::fixedPacked | testing::fixedTicks]() mutable {
                return serial++;
            };
            const PostOptions o =
                options([](PostOptions& o) { o.charset = Charset::utf8ToCp437; });
            const auto numbers = postText(*area, o, fileText, 1024, sources);
            ASSERT_TRUE(numbers) << numbers.error().message();
            EXPECT_EQ(numbers->size(), 3U);
        }
        EXPECT_EQ(filesUnder(base), byProgram);
    }
}

}  // namespace
}  // namespace quillon
