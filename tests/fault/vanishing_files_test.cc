// A base file that vanishes or is cut short between openBase and writeMessage (another
// program deleting, packing or damaging the base meanwhile): writeMessage must return an
// error or succeed, never crash or write past a buffer, and the base must stay readable
// afterwards: it opens and walks to its end, or is refused with a clean error. When it opens,
// every earlier message the damage left whole is still there, and the new message is there
// whole (always when the write reported success) or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/area_handle.h"
#include "tests/fault/fault_base.h"
#include "tests/util/temp_dir.h"

namespace quillon::stress {
namespace {

using testing::TempDir;

constexpr std::uintmax_t removeFile = ~std::uintmax_t{0};

struct VanishCase {
    const char* name;
    FormatCase format;
    std::string file;           // relative to the base directory; "" = the directory itself
    std::uintmax_t truncateTo;  // removeFile: delete it
    // The earlier posts (0 to 2) whose bytes the damage leaves whole, counted from the record
    // sizes: the 1024-byte JAM base header, 76-byte JAM message headers and 8-byte .jdx
    // entries, the 256-byte Squish base header, 187-byte Hudson and 186-byte Ezycom headers,
    // one *.MSG file per post from 2.msg on. Hudson's info and index files are derived from
    // its headers, so a base without them still holds every message.
    std::vector<int> intact;
};

void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

const FormatCase& formatNamed(char letter) {
    for (const FormatCase& c : allFormatCases()) {
        if (c.format == letter) return c;
    }
    return allFormatCases().front();
}

const VanishCase vanishCases[] = {
    {"JamHeaderFileRemoved", formatNamed('J'), "news.jhr", removeFile, {}},
    {"JamIndexRemoved", formatNamed('J'), "news.jdx", removeFile, {}},
    {"JamHeaderFileEmptied", formatNamed('J'), "news.jhr", 0, {}},
    {"JamBaseHeaderCut", formatNamed('J'), "news.jhr", 600, {}},
    {"JamMessageHeaderCut", formatNamed('J'), "news.jhr", 1100, {}},
    {"JamIndexTorn", formatNamed('J'), "news.jdx", 12, {0}},
    {"JamTextEmptied", formatNamed('J'), "news.jdt", 0, {}},
    {"SquishDataRemoved", formatNamed('S'), "area.sqd", removeFile, {}},
    {"SquishDataEmptied", formatNamed('S'), "area.sqd", 0, {}},
    {"SquishHeaderCut", formatNamed('S'), "area.sqd", 100, {}},
    {"SquishFrameCut", formatNamed('S'), "area.sqd", 300, {}},
    {"SquishIndexTorn", formatNamed('S'), "area.sqi", 6, {}},
    {"HudsonInfoRemoved", formatNamed('H'), "msginfo.bbs", removeFile, {0, 1, 2}},
    {"HudsonInfoCut", formatNamed('H'), "msginfo.bbs", 100, {0, 1, 2}},
    {"HudsonHeadersCut", formatNamed('H'), "msghdr.bbs", 200, {0}},
    {"HudsonIndexEmptied", formatNamed('H'), "msgidx.bbs", 0, {0, 1, 2}},
    {"HudsonTextEmptied", formatNamed('H'), "msgtxt.bbs", 0, {}},
    {"EzycomHeadersCut", formatNamed('E'), "AREA1/msgh001.bbs", 200, {0}},
    {"EzycomTextEmptied", formatNamed('E'), "AREA1/msgt001.bbs", 0, {}},
    {"EzycomCountRemoved", formatNamed('E'), "msgcount.bbs", removeFile, {0, 1, 2}},
    {"EzycomFastIndexTorn", formatNamed('E'), "msgfast.bbs", 3, {0, 1, 2}},
    {"EzycomAreaDirRemoved", formatNamed('E'), "AREA1", removeFile, {}},
    {"FidoDirectoryRemoved", formatNamed('F'), "", removeFile, {}},
    {"FidoMessageCut", formatNamed('F'), "3.msg", 10, {0, 2}},
    {"PacketDirectoryRemoved", formatNamed('P'), "", removeFile, {}},
};

class VanishingFilesTest : public ::testing::TestWithParam<VanishCase> {};

// The new message as it reads back: posted the same way into an undamaged copy of the base.
ErrorCode postLate(MessageBase& base) {
    base.beginNewMessage();
    base.setToName("All");
    base.setFromName("Fault Writer");
    base.setSubject("Vanishing");
    base.setOrigAddress({2, 280, 1, 0});
    base.appendLine(serialLine("late", 0));
    base.setDate("03-14-24");
    base.setTime("15:09:26");
    base.setLocal(true);
    base.setMailType(MailType::echo);
    return base.writeMessage();
}

TEST_P(VanishingFilesTest, WriteFailsOrSucceedsAndBaseStaysReadable) {
    const VanishCase& c = GetParam();
    TempDir dir;
    const std::string baseDir = dir.file("base");
    const std::string id = prepareBase(c.format, baseDir, 3);
    const std::string victim = c.file.empty() ? baseDir : baseDir + "/" + c.file;
    ASSERT_TRUE(std::filesystem::exists(victim)) << victim;
    ASSERT_EQ(holding(c.format, baseDir).serials, serialsBefore(3));

    std::vector<std::string> wholeLines;
    if (c.format.format != 'P') {
        const std::string referenceDir = dir.file("reference");
        std::filesystem::copy(baseDir, referenceDir, std::filesystem::copy_options::recursive);
        const std::string referenceId = areaIn(c.format, referenceDir);
        AreaHandle reference;
        ASSERT_TRUE(openArea(reference, allFormats(), referenceId));
        ASSERT_EQ(postLate(reference.get()), ErrorCode::none);
        (void)closeArea(reference);
        for (const ReadMessage& m : readArea(referenceId).messages) {
            if (m.subject == "Vanishing") wholeLines = m.lines;
        }
        ASSERT_FALSE(wholeLines.empty()) << "the new message does not read back from a sound base";
    }

    AreaHandle handle;
    ASSERT_TRUE(openArea(handle, allFormats(), id));
    if (c.truncateTo == removeFile) {
        std::filesystem::remove_all(victim);
    } else {
        std::filesystem::resize_file(victim, c.truncateTo);
    }
    const ErrorCode written = postLate(handle.get());
    (void)closeArea(handle);
    RecordProperty("writeMessage", static_cast<int>(written));

    // Readable: the walk ends (readArea is bounded) and only holds messages someone posted.
    const ReadBack back = readArea(id);
    const std::multiset<std::string> serials = linesStartingWith(back, "Serial ");
    for (const std::string& s : serials) {
        EXPECT_TRUE(s == serialLine("late", 0) || serialsBefore(3).count(s)) << s;
    }
    RecordProperty("messagesAfter", static_cast<int>(back.messages.size()));
    // A success into files that were cut (not removed) leaves a base that opens.
    if (written == ErrorCode::none && c.truncateTo != removeFile && c.format.format != 'P') {
        EXPECT_TRUE(back.opened) << "writeMessage reported success, the base does not open";
    }
    if (!back.opened || c.format.format == 'P') return;  // refused cleanly, or write-only

    // The earlier messages the damage did not reach are all there.
    for (int n : c.intact) {
        EXPECT_EQ(serials.count(serialLine("before", n)), 1u) << serialLine("before", n);
    }
    // The new message whole, or not at all. (An older message whose text was cut away may
    // show the new text, which was written where the cut text file ends.)
    int found = 0;
    for (const ReadMessage& m : back.messages) {
        if (m.subject != "Vanishing") continue;
        ++found;
        EXPECT_EQ(m.lines, wholeLines) << "the new message is not whole";
    }
    EXPECT_LE(found, 1);
    if (written == ErrorCode::none) {
        EXPECT_EQ(found, 1) << "writeMessage reported success, the message is not there";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, VanishingFilesTest, ::testing::ValuesIn(vanishCases),
                         [](const ::testing::TestParamInfo<VanishCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quillon::stress
