// The configuration file: keywords, values, blocks, and the files that cannot be read.
#include "driver/config_file.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/post_settings.h"
#include "platform/syscalls.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

// Applies the file to fresh settings with the block name (as the pre-scan leaves it).
RunState applied(std::string_view bytes, std::string_view blockName = "") {
    // Every call has its own directory and fresh state, so a field the file does not set shows its
    // default in the result.
    TempDir dir;
    RunState run;
    run.blockName = blockName;
    ::testing::internal::CaptureStdout();
    // Reading prints console lines, which are captured and dropped to keep them out of the test
    // output. The result is checked only after the capture has ended, and with EXPECT, because a
    // fatal ASSERT cannot be used in a function that returns a value.
    const bool ok = readConfigFile(dir.writeFile("q.cfg", bytes), run);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    return run;
}

TEST(ConfigFileTest, KeywordsSetTheirFields) {
    // The lines end in CR LF, LF and, after FROM, a bare CR, and each ending must separate lines.
    // The last line has a tab after SUBJECT, which does not end a keyword, so the subject from the
    // first line stays.
    const RunState run = applied(
        "subject Weekly  news \r\n"
        "TO John_Doe\n"
        "FROM The Sysop\r"
        "AREA_ID J/srv/jam/news\n"
        "AREATAG NEWS_TAG\n"
        "ORIGIN_LINE " +
        std::string(90, 'o') +
        "\n"
        "IMPORT_FILE C:\\TEXT\\NEWS *.TXT\n"
        "TO_ADDRESS 1:100/1\n"
        "FROM_ADDRESS 10\n"
        "MSG_TYPE net\n"
        "MSG_BITS private kill del unknown\n"
        "; a comment and an empty line\n\n"
        "SUBJECT\tignored\n");
    const PostSettings& s = run.settings;
    EXPECT_EQ(s.subject, "Weekly  news ");  // inner and trailing blanks stay
    EXPECT_EQ(s.toName, "John_Doe");        // no underscore conversion
    EXPECT_EQ(s.fromName, "The Sysop");
    EXPECT_EQ(s.areaId, "J/srv/jam/news");
    EXPECT_EQ(s.areaTag, "NEWS_TAG");
    // The file gives 90 characters and the field keeps the first 80.
    EXPECT_EQ(s.originLine, std::string(80, 'o'));
    EXPECT_EQ(run.textFileSpec, "C:\\TEXT\\NEWS");  // word 2 only
    EXPECT_EQ(formatAddress(s.destAddress), "1:100/1");
    // The bare node 10 comes out with zone 1 and net 100, the same as in the TO_ADDRESS line
    // before it.
    EXPECT_EQ(formatAddress(s.origAddress), "1:100/10");
    EXPECT_EQ(s.mailType, MailType::net);
    // The three known words add up to 0x51. The word "unknown" adds no bit and does not stop the
    // line, and MSG_TYPE net leaves the bits alone.
    EXPECT_EQ(s.flags.bits, 0x01 | 0x10 | 0x40);
}

TEST(ConfigFileTest, LockWaitTakesWholeSecondsAndKeepsTheWaitOnAnythingElse) {
    struct Case {
        std::string line;
        std::uint32_t seconds;
        std::string warning;  // after "■ Warning: " and the file's directory; empty: none
    };
    // The common end of the warnings, starting with the quote that closes the refused value. The
    // 15 seconds are the default of a fresh RunState.
    const std::string kept = "\" is no number of seconds from 0 to 86400; the wait stays 15 seconds";
    // Both ends of the range are accepted, 0 and 86400, and 86401 is the first value refused. A
    // fraction or a sign makes the whole value invalid; it is not cut to 2 or brought up to 0.
    const Case cases[] = {
        {"LOCK_WAIT 60", 60, ""},
        {"lock_wait 0", 0, ""},
        {"LOCK_WAIT 86400", 86400, ""},
        {"LOCK_WAIT", 15, ""},  // no value: nothing changes
        {"LOCK_WAIT 86401", 15, "q.cfg line 1: lock wait \"86401" + kept},
        {"LOCK_WAIT 2.5", 15, "q.cfg line 1: lock wait \"2.5" + kept},
        {"LOCK_WAIT -1", 15, "q.cfg line 1: lock wait \"-1" + kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        RunState run;
        ::testing::internal::CaptureStdout();
        // A refused value is only a warning: the file still counts as read, so true is expected in
        // every case.
        ASSERT_TRUE(readConfigFile(dir.writeFile("q.cfg", c.line + "\r\n"), run));
        const std::string lines = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(run.settings.lockWaitSeconds, c.seconds);
        const std::string::size_type warned = lines.find("■ Warning: ");
        if (c.warning.empty()) {
            EXPECT_EQ(warned, std::string::npos) << lines;
        } else {
            EXPECT_NE(warned, std::string::npos) << lines;
            // The search starts at the warning mark, since the temporary directory stands between
            // the mark and the expected text. If there was no mark, the start is npos and find
            // simply fails again.
            EXPECT_NE(lines.find(c.warning + "\n", warned), std::string::npos) << lines;
        }
    }
}

TEST(ConfigFileTest, LineWithoutValueIsItsOwnValue) {
    EXPECT_EQ(applied("SUBJECT\n").settings.subject, "SUBJECT");
    // Leading blanks do not hide the keyword, but they belong to the line and therefore to the
    // value.
    EXPECT_EQ(applied("  TO\n").settings.toName, "  TO");
}

TEST(ConfigFileTest, MessageTypeEchoSetsTheEchomailBit) {
    // The second line names a type without a keyword, so it changes neither the type nor the bit
    // that the first line set.
    const RunState run = applied("MSG_TYPE Echo\nMSG_TYPE local\n");
    EXPECT_EQ(run.settings.mailType, MailType::echo);  // no keyword for local
    EXPECT_EQ(run.settings.flags.bits, 0x80);
}

TEST(ConfigFileTest, BlocksApplyOnlyToTheirName) {
    const std::string file =
        "SUBJECT global\n"
        "AREA_BLOCK weekly\n"
        "TO weekly reader\n"
        "AREA_BLOCK ignored inside a block\n"
        "MSG_BITS crash\n"
        "END_AREA\n"
        "FROM after blocks\n"
        "AREA_BLOCK\n"
        "TO nameless reader\n"
        "END_AREA\n"
        "AREA_BLOCK WEEKLY\n"
        "MSG_BITS kill\n"
        "AREA_BLOCK other\n"  // inside the open WEEKLY block: starts nothing
        "SUBJECT weekly\n";   // that block is never closed and runs to the end
    struct Case {
        std::string block;
        std::string to;
        std::string subject;
        std::uint8_t flags;
    };
    // For WEEKLY the subject comes from the last line, since "AREA_BLOCK other" cannot end or
    // replace the open block. For OTHER the same line lies inside a block being skipped, so it
    // opens nothing and the name stays at the default "All". An AREA_BLOCK line without a name
    // matches a run without a block name.
    const Case cases[] = {
        {"WEEKLY", "weekly reader", "weekly", 0x02 | 0x10},  // both WEEKLY blocks apply
        {"", "nameless reader", "global", 0},
        {"OTHER", "All", "global", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const RunState run = applied(file, c.block);
        EXPECT_EQ(run.settings.toName, c.to);
        EXPECT_EQ(run.settings.subject, c.subject);
        // END_AREA returns to the global lines, so this one applies whichever block was chosen or
        // skipped before it.
        EXPECT_EQ(run.settings.fromName, "after blocks");
        EXPECT_EQ(run.settings.flags.bits, c.flags);
    }
}

TEST(ConfigFileTest, FileWithOnlyGlobalLinesAppliesWithAnyBlock) {
    // A block name that the file never mentions is no error.
    EXPECT_EQ(applied("TO everyone\n", "WEEKLY").settings.toName, "everyone");
}

TEST(ConfigFileTest, NoCarriageReturnReachesAValue) {
    // The first line ends in two carriage returns before the line feed, and neither may stay on
    // the area id.
    const RunState run = applied("AREA_ID X/base\r\r\nAREATAG T\r\n");
    EXPECT_EQ(run.settings.areaId, "X/base");
    EXPECT_EQ(run.settings.areaTag, "T");
}

// Regression: the part of an over-long line past 255 characters came back as a line of its
// own, so a keyword standing there was applied.
TEST(ConfigFileTest, RestOfAnOverlongLineIsDropped) {
    // The keyword and its blank take 8 characters, so 247 more fill the line to exactly 255 and
    // AREA_ID begins at character 256. The TO line after it shows that reading resumes at the next
    // real line.
    const std::string subject = "SUBJECT " + std::string(247, 's');  // 255 characters
    const RunState run = applied(subject + "AREA_ID Jhidden\n" + "TO Reader\n");
    EXPECT_EQ(run.settings.subject, std::string(100, 's'));  // the field holds 100
    EXPECT_EQ(run.settings.areaId, "");
    EXPECT_EQ(run.settings.toName, "Reader");
}

TEST(ConfigFileTest, MissingFileFails) {
    TempDir dir;
    RunState run;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(readConfigFile(dir.file("missing.cfg"), run));
    // The whole output is compared, so the closing "Down." line is part of what a failed read must
    // print.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "■ Reading Config File: " + dir.file("missing.cfg") + "\n■ ERROR: Could not open: " +
                  dir.file("missing.cfg") + "\n■ Reason: No such file or directory: " +
                  dir.file("missing.cfg") + " (DOS error 2)\n■ Quillon v1.11 Down.\n");
}

TEST(ConfigFileTest, ReadErrorEndsTheRunAndKeepsWhatWasApplied) {
    TempDir dir;
    // The first 1024 bytes arrive; the read after them fails with an I/O error.
    const std::string name =
        dir.writeFile("q.cfg", "TO early\n" + std::string(2000, ';') + "\nFROM late\n");
    int reads = 0;
    quillon::testing::routePositionedThroughPlain();
    // The first call reaches the real read and every later one fails the way the system does, with
    // -1 and errno set. The count is held by reference, so the substitute must be gone before
    // reads goes out of scope.
    platform::syscalls().read = [&reads](int fd, void* buffer, size_t count) -> ssize_t {
        if (++reads == 1) return ::read(fd, buffer, count);
        errno = EIO;
        return -1;
    };
    RunState run;
    ::testing::internal::CaptureStdout();
    const bool ok = readConfigFile(name, run);
    const std::string output = ::testing::internal::GetCapturedStdout();
    // The call table is shared by the whole process, so it is put back before the checks, and
    // later tests read files normally again.
    platform::restoreSyscalls();
    EXPECT_FALSE(ok);
    EXPECT_EQ(output, "■ Reading Config File: " + name + "\n■ ERROR: Could not read from: " + name +
                          "\n■ Reason: Input/output error: " + name +
                          ": the device reported an error; see the system log (DOS error 30)" +
                          "\n■ Quillon v1.11 Down.\n");
    // TO stands in the first 9 bytes and was applied before the fault. FROM starts at byte offset
    // 2010, beyond the 1024 bytes that arrived, so the sender keeps its default.
    EXPECT_EQ(run.settings.toName, "early");
    EXPECT_EQ(run.settings.fromName, "Quillon v1.11");
}

}  // namespace
}  // namespace quillon
