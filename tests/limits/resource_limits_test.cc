// Resource limits of the process (ulimit -f, -n, -v) give failure lines and the exit code
// of a message not saved, never a death by signal or a message reported wrongly: every
// message reported saved is in the base once, every other text is kept, and the next run
// (without the limit) posts into a sound base.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/limits/limited_run.h"
#include "tests/stress/area_checks.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using stress::readArea;
using testing::le32;
using testing::Limits;
using testing::ProgramRun;
using testing::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underSanitizer = true;  // its shadow memory alone is past any such limit
#else
constexpr bool underSanitizer = false;
#endif

std::size_t countOf(const std::string& output, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = output.find(what); at != std::string::npos;
         at = output.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// count texts of about bytes each under dir/in, their lines told apart by text and line.
void writeTexts(const TempDir& dir, int count, std::size_t bytes) {
    for (int n = 1; n <= count; ++n) {
        std::string text;
        for (int line = 0; text.size() < bytes; ++line) {
            text += "text " + std::to_string(n) + " line " + std::to_string(line) +
                    " of the texts that fill the files up to the limit\r\n";
        }
        dir.writeFile("in/t" + std::to_string(n) + ".txt", text);
    }
}

std::vector<std::string> postArgs(const TempDir& dir, const std::string& areaId,
                                  const std::string& texts) {
    return {"/A" + areaId, "/R" + dir.file(texts),
            "/O2:250/10",  "/D2:250/20",
            "/FSysop",     "/TAll",
            "/SLimits",    "/E"};
}

std::string checkBase(const std::string& areaId) {
    return testing::runProgram(testing::quillonBaseBinary(), {"check", areaId}).output;
}

// The bytes of the JAM base's texts, as its headers name them.
std::uint64_t jamTextBytes(const std::string& path) {
    using H = JamMsgHeaderLayout;
    const std::string jhr = testing::readWholeFile(path + ".jhr");
    std::uint64_t bytes = 0;
    std::size_t at = JamBaseHeaderLayout::sizeBytes;
    while (at + H::sizeBytes <= jhr.size() && jhr.compare(at, 4, "JAM\0", 4) == 0) {
        bytes += le32(jhr, at + H::textLength);
        at += H::sizeBytes + le32(jhr, at + H::subfieldLength);
    }
    return bytes;
}

struct Format {
    const char* name;
    std::string (*areaId)(const TempDir&);
};

const Format growingFileFormats[] = {
    {"JAM", [](const TempDir& d) { return "J" + d.file("base/jam"); }},
    {"Squish", [](const TempDir& d) { return "S" + d.file("base/squish"); }},
    {"Hudson", [](const TempDir& d) { return "H001" + d.file("base"); }},
    {"Ezycom", [](const TempDir& d) { return "E0001" + d.file("base"); }},
};

// A file-size limit used to end the run by SIGXFSZ (exit 153) with no line at all, and to
// leave the text written so far at the end of the JAM text file for the next post to append
// after. Now the write past the limit fails like a full disk.
TEST(ResourceLimitsTest, AFileSizeLimitFailsTheMessagesPastItAndLeavesNoDeadBytes) {
    constexpr int texts = 30;
    for (const Format& format : growingFileFormats) {
        SCOPED_TRACE(format.name);
        TempDir dir;
        dir.makeDir("base");
        const std::string areaId = format.areaId(dir);
        ASSERT_EQ(testing::runProgram(testing::quillonBaseBinary(), {"create", areaId}).exitCode,
                  0);
        writeTexts(dir, texts, 20 * 1024);
        const ProgramRun run =
            testing::runQuillonLimited(postArgs(dir, areaId, "in/*.txt"),
                                       Limits{.fileSizeBytes = 300 * 1024}, dir.file("out.txt"));
        EXPECT_EQ(run.exitCode, 5) << run.output;
        const std::size_t saved = countOf(run.output, "Message Saved");
        const std::size_t failed = countOf(run.output, "Error saving message");
        EXPECT_GT(saved, 0u) << run.output;
        EXPECT_GT(failed, 0u) << run.output;
        EXPECT_EQ(saved + failed, std::size_t{texts}) << run.output;
        EXPECT_EQ(countOf(run.output, "(DOS error 101)"), failed) << run.output;
        // Erased exactly the texts reported saved; those are in the base, once each.
        EXPECT_EQ(dir.list("in").size(), failed);
        EXPECT_EQ(readArea(areaId).messages.size(), saved);
        EXPECT_NE(checkBase(areaId).find("no faults found"), std::string::npos)
            << checkBase(areaId);

        // The next post, without the limit, appends right after the saved messages.
        dir.writeFile("next/one.txt", "the post after the limit\r\n");
        const ProgramRun next =
            testing::runProgram(testing::quillonBinary(), postArgs(dir, areaId, "next/one.txt"));
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_EQ(readArea(areaId).messages.size(), saved + 1);
        EXPECT_NE(checkBase(areaId).find("no faults found"), std::string::npos);
        if (format.name == std::string("JAM")) {
            EXPECT_EQ(std::filesystem::file_size(dir.file("base/jam.jdt")),
                      jamTextBytes(dir.file("base/jam")));
        }
    }
}

// Each message of a *.MSG or packet batch keeps its file open until the batch's commit, so
// under ulimit -n 40 a run of 300 texts failed 8 of them ("too many open files") that
// messages committed one by one would have saved. Out of descriptors, the batch is committed
// and the message tried again; the console shows each text once, as an unbatched run does.
TEST(ResourceLimitsTest, OutOfDescriptorsABatchIsCommittedAndTheMessageTriedAgain) {
    constexpr std::size_t texts = 300;
    for (const char* letter : {"F", "P"}) {
        SCOPED_TRACE(letter);
        TempDir dir;
        const std::string areaId = letter + dir.makeDir("area");
        for (std::size_t n = 1; n <= texts; ++n) {
            dir.writeFile("in/t" + std::to_string(n) + ".txt",
                          "text " + std::to_string(n) + "\r\n");
        }
        const ProgramRun run = testing::runQuillonLimited(
            postArgs(dir, areaId, "in/*.txt"), Limits{.openFiles = 40}, dir.file("out.txt"));
        EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 4000);
        EXPECT_EQ(countOf(run.output, "Message Saved"), texts);
        EXPECT_EQ(countOf(run.output, "\xE2\x96\xA0 Posting: "), texts);
        EXPECT_EQ(countOf(run.output, "Error"), 0u);
        EXPECT_TRUE(dir.list("in").empty());
        EXPECT_EQ(dir.list("area").size(), texts);
        if (letter == std::string("F")) {
            const stress::ReadBack back = readArea(areaId);
            EXPECT_EQ(back.messages.size(), texts);
            EXPECT_EQ(stress::linesStartingWith(back, "text ").size(), texts);
        }
    }
}

// An ECHOTOSS file of 3 GiB (sparse: zeros, no line end) used to be read whole into memory:
// under a 600 MB address-space limit the run stopped with "out of memory; message not
// saved" after messages that were stored, so a rerun posted them twice. It is searched in
// blocks now; the first post appends the tag after a line end, the later ones find it.
TEST(ResourceLimitsTest, AHugeEchotossFileIsSearchedUnderAnAddressSpaceLimit) {
    TempDir dir;
    dir.makeDir("base");
    const std::string areaId = "J" + dir.file("base/jam");
    ASSERT_EQ(testing::runProgram(testing::quillonBaseBinary(), {"create", areaId}).exitCode, 0);
    writeTexts(dir, 3, 1024);
    constexpr std::uintmax_t markerBytes = 3ull << 30;
    const std::string marker = dir.writeFile("echotoss.log", "");
    std::filesystem::resize_file(marker, markerBytes);
    std::vector<std::string> args = postArgs(dir, areaId, "in/*.txt");
    args.insert(args.end(), {"/YE", "/NHUGE.ECHO", "/L" + marker});
    Limits limits;
    if (!underSanitizer) limits.addressSpace = 600'000 * 1024;
    const ProgramRun run = testing::runQuillonLimited(args, limits, dir.file("out.txt"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(countOf(run.output, "Message Saved"), 3u) << run.output;
    EXPECT_EQ(countOf(run.output, "Warning"), 0u) << run.output;
    EXPECT_EQ(readArea(areaId).messages.size(), 3u);
    EXPECT_TRUE(dir.list("in").empty());
    const std::string tail = "\nHUGE.ECHO\n";
    ASSERT_EQ(std::filesystem::file_size(marker), markerBytes + tail.size());
    std::string end(tail.size(), '?');
    std::FILE* f = std::fopen(marker.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, static_cast<long>(markerBytes), SEEK_SET), 0);
    EXPECT_EQ(std::fread(end.data(), 1, end.size(), f), end.size());
    std::fclose(f);
    EXPECT_EQ(end, tail);
}

// A marker is a help to the tosser: one that cannot be written is a warning, the messages
// stay saved and the run ends with 0 (the README's promise).
TEST(ResourceLimitsTest, AMarkerThatCannotBeWrittenIsAWarning) {
    TempDir dir;
    dir.makeDir("base");
    const std::string areaId = "J" + dir.file("base/jam");
    ASSERT_EQ(testing::runProgram(testing::quillonBaseBinary(), {"create", areaId}).exitCode, 0);
    writeTexts(dir, 2, 512);
    std::vector<std::string> args = postArgs(dir, areaId, "in/*.txt");
    args.insert(args.end(), {"/YE", "/NSOME.ECHO", "/L" + dir.makeDir("echotoss.log")});
    const ProgramRun run = testing::runProgram(testing::quillonBinary(), args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(countOf(run.output, "Message Saved"), 2u) << run.output;
    EXPECT_EQ(countOf(run.output, "could not add to the ECHOTOSS file"), 2u) << run.output;
    EXPECT_EQ(readArea(areaId).messages.size(), 2u);
}

}  // namespace
}  // namespace quillon
