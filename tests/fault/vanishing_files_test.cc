// A base file that vanishes or is cut short between openBase and writeMessage (another
// program deleting, packing or damaging the base meanwhile): writeMessage must return an
// error or succeed, never crash or write past a buffer, and the base must stay readable
// afterwards: it opens and walks to its end, or is refused with a clean error. A message
// reported as saved into files that are still there must be found again.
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
};

void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

const FormatCase& formatNamed(char letter) {
    for (const FormatCase& c : allFormatCases()) {
        if (c.format == letter) return c;
    }
    return allFormatCases().front();
}

const VanishCase vanishCases[] = {
    {"JamHeaderFileRemoved", formatNamed('J'), "news.jhr", removeFile},
    {"JamIndexRemoved", formatNamed('J'), "news.jdx", removeFile},
    {"JamHeaderFileEmptied", formatNamed('J'), "news.jhr", 0},
    {"JamBaseHeaderCut", formatNamed('J'), "news.jhr", 600},
    {"JamMessageHeaderCut", formatNamed('J'), "news.jhr", 1100},
    {"JamIndexTorn", formatNamed('J'), "news.jdx", 12},
    {"JamTextEmptied", formatNamed('J'), "news.jdt", 0},
    {"SquishDataRemoved", formatNamed('S'), "area.sqd", removeFile},
    {"SquishDataEmptied", formatNamed('S'), "area.sqd", 0},
    {"SquishHeaderCut", formatNamed('S'), "area.sqd", 100},
    {"SquishFrameCut", formatNamed('S'), "area.sqd", 300},
    {"SquishIndexTorn", formatNamed('S'), "area.sqi", 6},
    {"HudsonInfoRemoved", formatNamed('H'), "msginfo.bbs", removeFile},
    {"HudsonInfoCut", formatNamed('H'), "msginfo.bbs", 100},
    {"HudsonHeadersCut", formatNamed('H'), "msghdr.bbs", 200},
    {"HudsonIndexEmptied", formatNamed('H'), "msgidx.bbs", 0},
    {"HudsonTextEmptied", formatNamed('H'), "msgtxt.bbs", 0},
    {"EzycomHeadersCut", formatNamed('E'), "AREA1/msgh001.bbs", 200},
    {"EzycomTextEmptied", formatNamed('E'), "AREA1/msgt001.bbs", 0},
    {"EzycomCountRemoved", formatNamed('E'), "msgcount.bbs", removeFile},
    {"EzycomFastIndexTorn", formatNamed('E'), "msgfast.bbs", 3},
    {"EzycomAreaDirRemoved", formatNamed('E'), "AREA1", removeFile},
    {"FidoDirectoryRemoved", formatNamed('F'), "", removeFile},
    {"FidoMessageCut", formatNamed('F'), "3.msg", 10},
    {"PacketDirectoryRemoved", formatNamed('P'), "", removeFile},
};

class VanishingFilesTest : public ::testing::TestWithParam<VanishCase> {};

TEST_P(VanishingFilesTest, WriteFailsOrSucceedsAndBaseStaysReadable) {
    const VanishCase& c = GetParam();
    TempDir dir;
    const std::string baseDir = dir.file("base");
    const std::string id = prepareBase(c.format, baseDir, 3);
    const std::string victim = c.file.empty() ? baseDir : baseDir + "/" + c.file;
    ASSERT_TRUE(std::filesystem::exists(victim)) << victim;

    AreaHandle handle;
    ASSERT_TRUE(openArea(handle, allFormats(), id));
    MessageBase& base = handle.get();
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
    if (c.truncateTo == removeFile) {
        std::filesystem::remove_all(victim);
    } else {
        std::filesystem::resize_file(victim, c.truncateTo);
    }
    const ErrorCode written = base.writeMessage();
    (void)closeArea(handle);
    RecordProperty("writeMessage", static_cast<int>(written));

    // Readable: the walk ends (readArea is bounded) and only holds messages someone posted.
    const ReadBack back = readArea(id);
    const std::multiset<std::string> serials = linesStartingWith(back, "Serial ");
    for (const std::string& s : serials) {
        EXPECT_TRUE(s == serialLine("late", 0) || serialsBefore(3).count(s)) << s;
    }
    RecordProperty("messagesAfter", static_cast<int>(back.messages.size()));
    // A success into a file that was cut (not removed) must be found again.
    if (written == ErrorCode::none && c.truncateTo != removeFile && c.format.format != 'P') {
        EXPECT_TRUE(back.opened);
        // Its own header with its own text. (An older message whose text was cut away may
        // now show the new text, which was written where the cut text file ends.)
        int found = 0;
        for (const ReadMessage& m : back.messages) {
            found += m.subject == "Vanishing" &&
                     std::count(m.lines.begin(), m.lines.end(), serialLine("late", 0)) == 1;
        }
        EXPECT_EQ(found, 1) << "writeMessage reported success, the message is not there";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, VanishingFilesTest, ::testing::ValuesIn(vanishCases),
                         [](const ::testing::TestParamInfo<VanishCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quillon::stress
