// quillon-dump: exit codes, and a message posted by quillon read back in both output forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/format_registry.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::runProgram;
using testing::TempDir;

FormatRegistry allFormats() {
    FormatRegistry registry;
    (void)registerAllFormats(registry);
    return registry;
}

TEST(QuillonDumpTest, ExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {{}, 1},
        {{"--json"}, 1},
        {{"F/a", "F/b"}, 1},
        {{"F/a", "--xml"}, 1},
        {{"Q/srv/none"}, 2},  // no format has the letter
        {{"R1"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(runProgram(testing::quillonDumpBinary(), c.args).exitCode, c.exitCode);
    }
}

// Packets are written by a format without a reading side; the dump reads them with the
// packet reader instead: an empty packet directory lists nothing.
TEST(QuillonDumpTest, PacketDirectoryIsListedThroughThePacketReader) {
    TempDir dir;
    const auto run = runProgram(testing::quillonDumpBinary(), {"P" + dir.path()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");
}

TEST(QuillonDumpTest, ShowsWhatQuillonPosted) {
    const FormatRegistry registry = allFormats();
    const FormatEntry* fido = registry.find('F');
    if (fido == nullptr || !fido->canRead) GTEST_SKIP() << "no readable Fido *.MSG format";
    TempDir dir;
    const std::string area = "F" + dir.makeDir("area");
    const std::string text = dir.writeFile("t.txt", "Gr\x81\xE1 \"dich\" \\ du\n\x01X-KLUDGE: 1\n");
    ASSERT_EQ(runProgram(testing::quillonBinary(),
                         {"/A" + area, "/R" + text, "/O2:250/10", "/D2:250/1", "/SHello", "/MP"})
                  .exitCode,
              0);

    const auto plain = runProgram(testing::quillonDumpBinary(), {area}, "", {{"LC_ALL", "C"}});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_THAT(plain.output,
                AllOf(HasSubstr("Subject: Hello\n"), HasSubstr("Orig: 2:250/10\n"),
                      HasSubstr("  ^APID: Quillon v1.11\n"), HasSubstr("  ^AX-KLUDGE: 1\n"),
                      HasSubstr("  Gr\x81\xE1 \"dich\" \\ du\n"), HasSubstr("private")));

    const auto json = runProgram(testing::quillonDumpBinary(), {area, "--json"});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(testing::splitLines(json.output).size(), 1u);  // one object per message
    EXPECT_THAT(
        json.output,
        AllOf(HasSubstr("\"subject\":\"Hello\""), HasSubstr("\"orig\":\"2:250/10\""),
              HasSubstr("\"\\u0001PID: Quillon v1.11\""),
              // CP437 0x81 and 0xE1 are u-umlaut and sharp s, in UTF-8.
              HasSubstr("\"Gr\xC3\xBC\xC3\x9F \\\"dich\\\" \\\\ du\""), HasSubstr("\"private\"")));
}

}  // namespace
}  // namespace quillon
