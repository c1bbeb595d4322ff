// The RemoteAccess and GEcho lookups, run through the real program against configuration
// files built byte by byte here.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "support/crc32.h"
#include "tests/util/le_bytes.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::ProgramRun;
using testing::putLe16;
using testing::putLe32;
using testing::TempDir;

// Builds RemoteAccess and GEcho configuration files in memory, runs the quillon binary on them,
// and reads the resulting message bases back to see which area, address, origin and private flag
// the lookup chose. The put helpers write fields at fixed offsets into zero-filled buffers, which
// the builder functions turn into whole files inside a temporary directory. A JAM base has to be
// created before the post, while the Hudson and *.MSG cases start from a bare directory. Failure
// cases compare the exit code and the closing lines of the output instead of a base.
const std::string mark = "\xE2\x96\xA0 ";  // the status mark as UTF-8

// Grows the buffer with zero bytes when the offset lies past its end, so a wrong offset makes a
// file longer instead of failing. Tests that depend on a file's exact length must keep their
// fields inside it.
void putByte(std::string& bytes, std::size_t at, std::uint8_t value) {
    if (bytes.size() < at + 1) bytes.resize(at + 1, '\0');
    bytes[at] = static_cast<char>(value);
}
// Length byte first, then the text without a terminator. The length is one byte, so the text must
// not exceed 255 bytes. The replaced range is as long as the text, so the fields behind it do not
// move.
void putPascal(std::string& bytes, std::size_t at, const std::string& text) {
    putByte(bytes, at, static_cast<std::uint8_t>(text.size()));
    if (bytes.size() < at + 1 + text.size()) bytes.resize(at + 1 + text.size(), '\0');
    bytes.replace(at + 1, text.size(), text);
}
// Reserves one byte more than the text for the closing zero, which is written explicitly because
// the buffer may already hold other data there.
void putAsciiz(std::string& bytes, std::size_t at, const std::string& text) {
    if (bytes.size() < at + text.size() + 1) bytes.resize(at + text.size() + 1, '\0');
    bytes.replace(at, text.size(), text);
    bytes[at + text.size()] = '\0';
}
// An address takes 8 bytes: zone, net, node and point as little-endian 16-bit words. The tables
// built below therefore place entry n at their start plus 8 * n.
void putAddress(std::string& bytes, std::size_t at, FidoAddress a) {
    putLe16(bytes, at, a.zone);
    putLe16(bytes, at + 2, a.net);
    putLe16(bytes, at + 4, a.node);
    putLe16(bytes, at + 6, a.point);
}

// CONFIG.RA of 6331 bytes: Hudson directory, address table entries 0 and 1, default origin.
std::string configRa(const std::string& hudsonDirectory) {
    std::string bytes(6331, '\0');
    // The length byte sits at 995 and the address table starts at 1178, so the directory has room
    // for 182 bytes before the next writes would overwrite its end.
    putPascal(bytes, 995, hudsonDirectory);
    putAddress(bytes, 1178, {2, 250, 1, 0});
    // Entry 1 is at 1178 + 8 = 1186. It differs from entry 0 in node and point, so a test can tell
    // which index the lookup used.
    putAddress(bytes, 1186, {2, 250, 99, 4});
    putPascal(bytes, 1297, "The default origin");
    return bytes;
}

// Tests fill this with designated initializers, which must follow the declaration order. An empty
// origin stands for the default origin of CONFIG.RA, and without the 0x80 attribute the area
// belongs to the Hudson base.
struct RaArea {
    std::uint8_t type = 0;        // 0 local, 1 net, 2 echo
    std::uint8_t kind = 0;        // 1 private only
    std::uint8_t attributes = 0;  // 0x01 echomail, 0x80 JAM
    std::string origin{};
    std::uint8_t addressIndex = 0;
    std::string jamPath{};
};

// MESSAGES.RA holding areas 1..n, the given one at its number.
std::string messagesRa(int number, const RaArea& area, int totalAreas) {
    // Records other than the chosen one stay all zero. The number counts from 1 and must not
    // exceed totalAreas: area 3 of 4 starts at 224 * 2 = 448 in a file of 896 bytes.
    std::string bytes(224 * totalAreas, '\0');
    const std::size_t at = 224 * (number - 1);
    putByte(bytes, at + 45, area.type);
    putByte(bytes, at + 46, area.kind);
    putByte(bytes, at + 47, area.attributes);
    putPascal(bytes, at + 82, area.origin);
    putByte(bytes, at + 143, area.addressIndex);
    // The path is the last field written, and 78 bytes fit between its length byte at 145 and the
    // end of the 224-byte record. A longer one would spill into the next record or lengthen the
    // file.
    putPascal(bytes, at + 145, area.jamPath);
    return bytes;
}

// What a base holds, read through the factory: one entry per message, its text lines.
struct StoredMessage {
    std::string from, subject;
    FidoAddress orig;
    bool isPrivate = false;
    std::vector<std::string> lines;
};

// Failure to open is recorded as a test failure and gives an empty list, so callers assert the
// size before they index into the result.
std::vector<StoredMessage> readArea(const std::string& areaId) {
    FormatRegistry registry;
    EXPECT_EQ(registerAllFormats(registry), ErrorCode::none);
    AreaHandle handle;
    std::vector<StoredMessage> messages;
    if (!openArea(handle, registry, areaId)) {
        ADD_FAILURE() << "cannot open " << areaId;
        return messages;
    }
    MessageBase& base = handle.get();
    for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
        // The header has to be loaded before the getters below can describe the message the seek
        // stopped at.
        base.readHeader();
        StoredMessage m;
        m.from = base.getFromName();
        m.subject = base.getSubject();
        base.getOrigAddress(m.orig);
        m.isPrivate = base.isPrivate();
        while (!base.atTextEnd()) {
            std::string line = base.readLine(200);
            // The end of the text may show only after a read that returned nothing; that empty
            // line is not part of the message. An empty line in the middle of the text is kept.
            if (base.atTextEnd() && line.empty()) break;
            m.lines.push_back(line);
        }
        messages.push_back(m);
    }
    closeArea(handle);
    return messages;
}

// A JAM base does not come into being by a post: make an empty one the way a tosser would.
void createJamBase(const std::string& path) {
    FormatRegistry registry;
    // An ASSERT here leaves this helper but not the test that called it, so a base that could not
    // be made shows up again as a failed post or an unreadable area.
    ASSERT_EQ(registerAllFormats(registry), ErrorCode::none);
    AreaHandle handle;
    ASSERT_TRUE(createArea(handle, registry, "J" + path));
    EXPECT_EQ(handle.get().createBase(0, 0), ErrorCode::none);
    destroyArea(handle);
}

// Matches case-sensitively and within a single line, so a phrase broken over two lines is not
// found.
bool hasLineContaining(const StoredMessage& m, const std::string& part) {
    for (const std::string& line : m.lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

ProgramRun runQuillon(const TempDir& dir, std::vector<std::string> args,
                      std::map<std::string, std::string> env = {}) {
    // emplace leaves a NO_COLOR passed by the caller alone. Without the variable, colour codes
    // could get into the output that the failure tests compare as plain text. The program runs
    // with the temporary directory as its current directory, which is how a relative /Rhello.txt
    // is found.
    env.emplace("NO_COLOR", "1");
    return testing::runProgram(testing::quillonBinary(), args, dir.path(), env);
}

// The last two lines of a failed lookup.
// The failure line and the down line of a failed lookup; the reason between them must be
// there and say something.
std::vector<std::string> lastTwoLines(const ProgramRun& run) {
    std::vector<std::string> lines = testing::splitLines(run.output);
    // With fewer than three lines there is no reason line to examine; what there is goes back as
    // it stands and fails the caller's comparison, which prints it.
    if (lines.size() < 3) return lines;
    const std::string& reason = lines[lines.size() - 2];
    // The prefix alone is 12 bytes, since the mark takes three in UTF-8, so more than 20 means at
    // least 9 bytes of actual reason.
    EXPECT_TRUE(reason.starts_with("■ Reason: ") && reason.size() > 20) << reason;
    return {lines[lines.size() - 3], lines.back()};
}

TEST(RemoteAccessLookupTest, JamAreaTakesAddressOriginFlagsAndType) {
    TempDir dir;
    dir.makeDir("ra");
    dir.makeDir("jam");
    dir.writeFile("ra/CONFIG.RA", configRa(""));
    // Each value leads to a different check below: kind 1 makes the message private, address index
    // 1 gives 2:250/99.4, and the empty origin on an echo area brings in the default one. 0x81 is
    // echomail (0x01) plus JAM (0x80).
    RaArea area{.type = 2,
                .kind = 1,
                .attributes = 0x81,
                .origin = "",
                .addressIndex = 1,
                .jamPath = dir.file("jam/news")};
    dir.writeFile("ra/MESSAGES.RA", messagesRa(3, area, 4));
    dir.writeFile("hello.txt", "Hello\r\n");
    createJamBase(dir.file("jam/news"));
    // The configuration is in ra/ and not in the current directory, so the lookup succeeds only
    // through the RA variable.
    const ProgramRun run = runQuillon(dir, {"/AR3", "/Rhello.txt"}, {{"RA", dir.file("ra")}});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The JAM path is upper-cased as RemoteAccess keeps it; the lookup finds it anyway.
    const std::vector<StoredMessage> messages = readArea("J" + dir.file("jam/news"));
    ASSERT_EQ(messages.size(), 1u) << run.output;
    EXPECT_EQ(messages[0].orig, (FidoAddress{2, 250, 99, 4}));
    EXPECT_TRUE(messages[0].isPrivate);
    EXPECT_TRUE(hasLineContaining(messages[0], "The default origin")) << run.output;
}

TEST(RemoteAccessLookupTest, AreaThreeHundredReadsRecordBeyond64K) {
    TempDir dir;
    dir.writeFile("CONFIG.RA", configRa(""));
    RaArea area{.type = 0,
                .attributes = 0x81,
                .origin = "Own origin",
                .addressIndex = 0,
                .jamPath = dir.file("far")};
    const std::string messages = messagesRa(300, area, 300);
    // Also catches a path too long for its field: area 300 is the last record, so an overrun would
    // make the file longer than 67200 bytes.
    ASSERT_EQ(messages.size(), 300u * 224u);  // area 300 starts at byte 66976
    dir.writeFile("MESSAGES.RA", messages);
    dir.writeFile("hello.txt", "Hello\r\n");
    createJamBase(dir.file("far"));
    // Leading zeros in the area number are accepted: 00300 is area 300.
    const ProgramRun run = runQuillon(dir, {"/AR00300", "/Rhello.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<StoredMessage> stored = readArea("J" + dir.file("far"));
    ASSERT_EQ(stored.size(), 1u) << run.output;
    EXPECT_EQ(stored[0].orig, (FidoAddress{2, 250, 1, 0}));
    EXPECT_TRUE(hasLineContaining(stored[0], "Own origin")) << run.output;
}

TEST(RemoteAccessLookupTest, HudsonAreaPostsIntoTheBoardOfItsNumber) {
    TempDir dir;
    dir.makeDir("msgbase");
    dir.writeFile("CONFIG.RA", configRa(dir.file("msgbase")));
    // No 0x80 attribute, so the message goes to the Hudson directory of CONFIG.RA, on the board
    // numbered like the area: area 7 becomes H007. Type 1 is net mail, which gets no origin line
    // although CONFIG.RA has a default one.
    RaArea area{.type = 1, .kind = 0, .attributes = 0, .addressIndex = 1};
    dir.writeFile("MESSAGES.RA", messagesRa(7, area, 9));
    dir.writeFile("hello.txt", "Hello\r\n");
    const ProgramRun run = runQuillon(dir, {"/AR7", "/Rhello.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<StoredMessage> stored = readArea("H007" + dir.file("msgbase"));
    ASSERT_EQ(stored.size(), 1u) << run.output;
    // The board's header keeps net and node; the point travels in the text's control lines.
    EXPECT_EQ(stored[0].orig.net, 250);
    EXPECT_EQ(stored[0].orig.node, 99);
    EXPECT_FALSE(stored[0].isPrivate);
    EXPECT_FALSE(hasLineContaining(stored[0], "origin")) << run.output;
}

TEST(RemoteAccessLookupTest, GivenDirectoryComesBeforeRaAndCurrentDirectory) {
    // Three CONFIG.RA/MESSAGES.RA pairs; each names a different JAM base. The given directory
    // wins, then RA, then the current directory.
    TempDir dir;
    for (const char* where : {"given", "raenv", "cwd"}) {
        dir.makeDir(where);
        RaArea area{.attributes = 0x80, .jamPath = dir.file(std::string("base_") + where)};
        dir.writeFile(std::string(where) + "/CONFIG.RA", configRa(""));
        dir.writeFile(std::string(where) + "/MESSAGES.RA", messagesRa(1, area, 1));
    }
    dir.writeFile("cwd/hello.txt", "Hello\r\n");
    for (const char* where : {"given", "raenv", "cwd"}) {
        createJamBase(dir.file(std::string("base_") + where));
    }
    // Calls runProgram directly because the current directory must be cwd/, while runQuillon would
    // start in the temporary directory itself. RA is set for all three posts, so it is the area
    // identifier that decides between the pairs.
    auto post = [&dir](const std::string& id) {
        return testing::runProgram(testing::quillonBinary(), {"/A" + id, "/Rhello.txt"},
                                   dir.file("cwd"), {{"RA", dir.file("raenv")}, {"NO_COLOR", "1"}});
    };
    ASSERT_EQ(post("R00001" + dir.file("given")).exitCode, 0);
    EXPECT_EQ(readArea("J" + dir.file("base_given")).size(), 1u);
    ASSERT_EQ(post("R1").exitCode, 0);
    // R1 has an empty directory part: the current directory is tried first.
    EXPECT_EQ(readArea("J" + dir.file("base_cwd")).size(), 1u);
    // The directory nowhere does not exist, so the search moves on to RA, ahead of the pair that
    // is also present in the current directory. A count of one in base_raenv also shows that
    // neither earlier post went there.
    ASSERT_EQ(post("R00001" + dir.file("nowhere")).exitCode, 0);
    EXPECT_EQ(readArea("J" + dir.file("base_raenv")).size(), 1u);
}

TEST(RemoteAccessLookupTest, FailuresEndTheRunWithExitTwo) {
    struct Case {
        std::string name;
        std::string config;    // empty: no file
        std::string messages;  // empty: no file
        std::string areaId;
        std::string firstLine;
    };
    RaArea jam{.attributes = 0x80, .jamPath = "/nonexistent/x"};
    // The sizes put each fault at a boundary: two areas make 448 bytes, exactly where area 3 would
    // start; 200 bytes is less than one 224-byte record; and 1000 bytes ends CONFIG.RA before its
    // address table at 1178.
    const std::vector<Case> cases = {
        {"no CONFIG.RA", "", messagesRa(1, jam, 1), "R1", "ERROR: Cannot Open: CONFIG.RA"},
        {"no MESSAGES.RA", configRa(""), "", "R1", "ERROR: Cannot Open: MESSAGES.RA"},
        {"area 0", configRa(""), messagesRa(1, jam, 1), "R0", "ERROR: Cannot Read: MESSAGES.RA"},
        {"area past the end", configRa(""), messagesRa(1, jam, 2), "R3",
         "ERROR: Cannot Read: MESSAGES.RA"},
        {"record cut short", configRa(""), messagesRa(1, jam, 1).substr(0, 200), "R1",
         "ERROR: Cannot Read: MESSAGES.RA"},
        {"CONFIG.RA too short", configRa("").substr(0, 1000), messagesRa(1, jam, 1), "R1",
         "ERROR: Cannot Read: CONFIG.RA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, so a file written for one case cannot satisfy the
        // lookup in a case that leaves it out.
        TempDir dir;
        if (!c.config.empty()) dir.writeFile("CONFIG.RA", c.config);
        if (!c.messages.empty()) dir.writeFile("MESSAGES.RA", c.messages);
        const ProgramRun run = runQuillon(dir, {"/A" + c.areaId});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_EQ(lastTwoLines(run),
                  (std::vector<std::string>{mark + c.firstLine, mark + "Quillon v1.11 down."}));
    }
}

// SETUP.GE with addresses 0..2, the Hudson directory and origin lines 1..3.
std::string setupGe(const std::string& hudsonDirectory) {
    std::string bytes(5067, '\0');
    putAddress(bytes, 32, {1, 100, 1, 0});
    putAddress(bytes, 40, {1, 100, 2, 0});
    putAddress(bytes, 48, {1, 100, 3, 7});
    putAsciiz(bytes, 612, hudsonDirectory);
    // Origin lines are numbered from 1 in slots of 61 bytes, so number 3 is at 1160 + 183 = 1343.
    // Slot 0 at 1160 stays empty, matching an area whose originNumber is 0.
    for (int k = 1; k <= 3; ++k)
        putAsciiz(bytes, 1160 + 61 * k, "Origin number " + std::to_string(k));
    return bytes;
}

// The origin can come from the area's own text or, by originNumber, from the lines in SETUP.GE.
// board matters for a Hudson area and path for the other base types.
struct GeArea {
    std::string tag{};
    std::string path{};
    std::string origin{};
    std::uint16_t board = 0;
    std::uint8_t originNumber = 0;
    std::uint8_t addressNumber = 0;
    std::uint8_t type = 0;      // 0 echo, 1 net, 2 local
    std::uint8_t baseType = 3;  // 1 Hudson, 2 *.MSG, 3 JAM
};

// AREAFILE.GEX and AREAFILE.GE for the areas, records one after another after a gap.
void writeAreaFiles(const TempDir& dir, const std::string& where,
                    const std::vector<GeArea>& areas) {
    // The 100 bytes of padding keep records off multiples of 244, so a reader has to use the
    // offset in the index and cannot compute it from the entry's position.
    std::string index, records(100, '\0');
    for (const GeArea& a : areas) {
        std::string entry(10, '\0');
        // The tag is stored nowhere but in this checksum, so it must be written in upper case
        // here: the lookup upper-cases the tag it is asked for before comparing.
        putLe32(entry, 0, crc32Of(a.tag));
        // Taken before the record is appended, so it is the record's own start: 100 for the first
        // area, 344 for the second, 588 for the third.
        putLe32(entry, 6, static_cast<std::uint32_t>(records.size()));
        index += entry;
        std::string record(244, '\0');
        // The path has 51 bytes up to the origin at 163, so at most 50 characters and the closing
        // zero.
        putAsciiz(record, 112, a.path);
        putAsciiz(record, 163, a.origin);
        putLe16(record, 224, a.board);
        putByte(record, 229, a.originNumber);
        putByte(record, 230, a.addressNumber);
        putByte(record, 241, a.type);
        putByte(record, 242, a.baseType);
        records += record;
    }
    // where is put directly before the file name, so it must be empty or end with a slash.
    dir.writeFile(where + "AREAFILE.GEX", index);
    dir.writeFile(where + "AREAFILE.GE", records);
}

TEST(GEchoLookupTest, FindsAreasByTagCrcInEveryBaseType) {
    TempDir dir;
    dir.makeDir("gecho");
    dir.makeDir("msg");
    dir.makeDir("fido");
    dir.writeFile("gecho/SETUP.GE", setupGe(dir.file("msg") + "/"));
    writeAreaFiles(
        dir, "gecho/",
        {{.tag = "OTHER", .path = dir.file("other"), .type = 2},
         {.tag = "GECHO_HELP",
          .path = dir.file("jamhelp"),
          .origin = "Own GE origin",
          .addressNumber = 2,
          .type = 0,
          .baseType = 3},
         {.tag = "FIDONEWS",
          .path = dir.file("fido"),
          .originNumber = 3,
          .addressNumber = 1,
          .type = 0,
          .baseType = 2},
         {.tag = "HUDSONNET", .board = 12, .addressNumber = 0, .type = 1, .baseType = 1}});
    dir.writeFile("hello.txt", "Hello\r\n");
    createJamBase(dir.file("jamhelp"));
    const std::map<std::string, std::string> env{{"GE", dir.file("gecho")}};

    // The tag is typed in lower case but indexed as GECHO_HELP. Its record is the second one, so
    // the lookup must pass over OTHER. Address number 2 selects 1:100/3.7.
    ASSERT_EQ(runQuillon(dir, {"/AG", "/Ngecho_help", "/Rhello.txt"}, env).exitCode, 0);
    std::vector<StoredMessage> jam = readArea("J" + dir.file("jamhelp"));
    ASSERT_EQ(jam.size(), 1u);
    EXPECT_EQ(jam[0].orig, (FidoAddress{1, 100, 3, 7}));
    EXPECT_TRUE(hasLineContaining(jam[0], "Own GE origin"));

    // This area has no origin text of its own, so its originNumber 3 picks the third line of
    // SETUP.GE.
    ASSERT_EQ(runQuillon(dir, {"/AG", "/NFidoNews", "/Rhello.txt"}, env).exitCode, 0);
    std::vector<StoredMessage> fido = readArea("F" + dir.file("fido"));
    ASSERT_EQ(fido.size(), 1u);
    EXPECT_EQ(fido[0].orig.node, 2);
    EXPECT_TRUE(hasLineContaining(fido[0], "Origin number 3"));

    // Board 12 selects H012 in the Hudson directory of SETUP.GE; the area has no path. As net mail
    // with origin number 0 it must show none of the origin lines.
    ASSERT_EQ(runQuillon(dir, {"/AG", "/NHUDSONNET", "/Rhello.txt"}, env).exitCode, 0);
    std::vector<StoredMessage> hudson = readArea("H012" + dir.file("msg"));
    ASSERT_EQ(hudson.size(), 1u);
    EXPECT_EQ(hudson[0].orig.node, 1);
    EXPECT_FALSE(hasLineContaining(hudson[0], "Origin"));
}

TEST(GEchoLookupTest, FailuresEndTheRunWithExitTwo) {
    struct Case {
        std::string name;
        bool withSetup, withIndex, withAreas;
        std::string setup;
        std::string tag;
        std::string firstLine;
        // The default npos makes substr keep the whole file. The case with 200 cuts inside the
        // only record, which runs from 100 to 344, leaving 100 of its 244 bytes.
        std::size_t areaFileBytes = std::string::npos;  // AREAFILE.GE cut to this length
    };
    const std::vector<Case> cases = {
        {"no SETUP.GE", false, true, true, "", "NEWS", "ERROR: Cannot Open: SETUP.GE"},
        {"no AREAFILE.GEX", true, false, true, setupGe(""), "NEWS",
         "ERROR: Cannot Open: AREAFILE.GEX"},
        {"no AREAFILE.GE", true, true, false, setupGe(""), "NEWS",
         "ERROR: Cannot Open: AREAFILE.GE"},
        {"unknown tag", true, true, true, setupGe(""), "nosuch", "ERROR: Area not found: NOSUCH"},
        {"SETUP.GE too short", true, true, true, setupGe("").substr(0, 30), "NEWS",
         "ERROR: Cannot Read: SETUP.GE"},
        {"area record cut short", true, true, true, setupGe(""), "NEWS",
         "ERROR: Cannot Read: AREAFILE.GE", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.withSetup) dir.writeFile("SETUP.GE", c.setup);
        // The area files are always built as a pair, so they are made in a second directory and
        // just the ones the case wants are copied to where the program runs.
        TempDir areas;
        writeAreaFiles(areas, "", {{.tag = "NEWS", .path = "/nonexistent/news"}});
        if (c.withIndex) dir.writeFile("AREAFILE.GEX", areas.readFile("AREAFILE.GEX"));
        if (c.withAreas) {
            dir.writeFile("AREAFILE.GE", areas.readFile("AREAFILE.GE").substr(0, c.areaFileBytes));
        }
        const ProgramRun run = runQuillon(dir, {"/AG", "/N" + c.tag});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_EQ(lastTwoLines(run),
                  (std::vector<std::string>{mark + c.firstLine, mark + "Quillon v1.11 down."}));
    }
}

TEST(GEchoLookupTest, DosPathsReachTheBaseThroughDriveMapping) {
    // GEcho kept for a DOS emulator: every path in its files is a DOS path on drive C.
    TempDir dir;
    // The directories and setup.ge are lower case on disk while the DOS paths name them in upper
    // case, so the post also depends on names being matched without regard to case.
    dir.makeDir("c/gecho");
    dir.makeDir("c/mail/news");
    dir.writeFile("c/gecho/setup.ge", setupGe("C:\\MSG\\"));
    writeAreaFiles(dir, "c/gecho/",
                   {{.tag = "NEWS", .path = "C:\\MAIL\\NEWS", .type = 2, .baseType = 2}});
    dir.writeFile("hello.txt", "Hello\r\n");
    // QUILLON_DRIVE_C maps C: to the c directory, so C:\MAIL\NEWS from the area record must end up
    // in c/mail/news. The mapping has to work both for the directory on the command line and for
    // the path read from the file.
    const ProgramRun run = runQuillon(dir, {"/AGC:\\GECHO", "/NNEWS", "/Rhello.txt"},
                                      {{"QUILLON_DRIVE_C", dir.file("c")}});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(readArea("F" + dir.file("c/mail/news")).size(), 1u) << run.output;
}

}  // namespace
}  // namespace quillon
