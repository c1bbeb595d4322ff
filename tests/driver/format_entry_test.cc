// A format the driver has never heard of is handled from its registry entry alone: its
// usage line, its success line with a board number, packet mode and the ECHOMAIL_JAM marker
// all follow the entry, never the letter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "formats/register_all.h"
#include "tests/driver/in_process.h"
#include "tests/driver/recording_base.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::Contains;
using ::testing::Not;
using testing::Recording;
using testing::runInProcess;
using testing::TempDir;

// Each test builds a SeventhFormat, runs the driver in this process against its registry, and
// checks the captured console lines, the calls noted in the recording or the files left in a
// temporary directory. Where a test loops over a flag of the entry, the arguments keep the same
// letter, board and tag, so a different outcome can only come from the entry.
const std::string quillLine = "Quill      : Q<2 digit board><path>      => Q07D:\\QUILL";

// Every real format, and a seventh under Q that records what the driver does with it.
struct SeventhFormat {
    Recording recording;
    FormatRegistry registry;
    // The create function captures this, so the object must stay where it was built and outlive
    // each run that uses its registry; bases made during the run write into its recording.
    explicit SeventhFormat(bool packets = false, bool jamMarkers = false) {
        EXPECT_EQ(registerAllFormats(registry), ErrorCode::none);
        EXPECT_EQ(
            registry.add(
                {.letter = 'Q',
                 .name = "Quill",
                 .create = [this] { return std::make_unique<testing::RecordingBase>(recording); },
                 .boardDigits = 2,
                 .writesPackets = packets,
                 .takesJamMarkers = jamMarkers,
                 .areaLabel = "Quill Board",
                 .usageLine = quillLine,
                 .usagePlace = 7}),
            ErrorCode::none);
    }
};

TEST(FormatEntryTest, UsageScreenShowsTheLineInItsPlace) {
    SeventhFormat f;
    const auto run = runInProcess({"--help"}, f.registry);
    // Place 7 is expected right after PKT, the sixth of the area lines, and before RA 2.0x.
    const auto pkt = std::find(run.lines.begin(), run.lines.end(),
                               "PKT        : P<path>                     => PD:\\BBS\\PKTIN");
    ASSERT_NE(pkt, run.lines.end());
    ASSERT_NE(pkt + 1, run.lines.end());
    EXPECT_EQ(*(pkt + 1), quillLine);
    EXPECT_EQ(*(pkt + 2), "RA 2.0x    : R<message area number>      => R1");
}

TEST(FormatEntryTest, SuccessLineAndPacketModeFollowTheEntry) {
    for (const bool packets : {false, true}) {
        SCOPED_TRACE(packets);
        SeventhFormat f(packets);
        // The lower-case q must find the entry registered as Q. The base gets what follows the
        // letter, 07/srv/quill, and boardDigits = 2 splits that into board 07 and path /srv/quill
        // for the success line.
        const auto run = runInProcess({"/Aq07/srv/quill", "/NNEWS"}, f.registry);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_THAT(f.recording.calls, Contains("setBasePath(07/srv/quill)"));
        const std::string saved =
            packets ? "\xE2\x96\xA0 Message Saved to Quill Board (Area: NEWS): 07 in /srv/quill"
                    : "\xE2\x96\xA0 Message Saved to Quill Board: 07 in /srv/quill";
        EXPECT_THAT(run.lines, Contains(saved));
        // The tag from /N is given in both passes, but reaches the message as a kludge only when
        // the entry writes packets.
        if (packets) {
            EXPECT_THAT(f.recording.calls, Contains("appendKludge(^AAREA:NEWS)"));
        } else {
            EXPECT_THAT(f.recording.calls, Not(Contains("appendKludge(^AAREA:NEWS)")));
        }
    }
}

TEST(FormatEntryTest, EchomailJamMarkerFollowsTheEntry) {
    for (const bool jamMarkers : {false, true}) {
        SCOPED_TRACE(jamMarkers);
        TempDir dir;
        SeventhFormat f(false, jamMarkers);
        const std::string marker = dir.path() + "/echomail.jam";
        const std::string config = dir.writeFile("q.cfg", "ECHOMAIL_JAM " + marker + "\n");
        const auto run =
            runInProcess({"/C" + config, "/AQ07/srv/quill", "/NNEWS", "/YE"}, f.registry);
        EXPECT_EQ(run.exitCode, 0);
        // The directory is listed first because without jamMarkers there must be no marker file to
        // read.
        const std::vector<std::string> names = dir.list();
        const bool marked = std::find(names.begin(), names.end(), "echomail.jam") != names.end();
        EXPECT_EQ(marked, jamMarkers);
        if (marked) {
            // Only the end is compared: the base is named without its letter, as setBasePath gets
            // it.
            EXPECT_THAT(dir.readFile("echomail.jam"), ::testing::EndsWith("07/srv/quill 0\n"));
        }
    }
}

}  // namespace
}  // namespace quillon
