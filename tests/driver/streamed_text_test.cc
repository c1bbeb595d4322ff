// The text is read in blocks of 64 KiB: a character, a CR LF or a line of the longest length
// that straddles two blocks reads as if the text were read whole, and the offset of a bad
// byte far into the text is its offset in the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "tests/driver/in_process.h"
#include "tests/driver/recording_base.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using testing::Recording;
using testing::runInProcess;
using testing::TempDir;

constexpr std::size_t block = 64 * 1024;

// The text lines the base was handed.
std::vector<std::string> handedLines(const Recording& recording) {
    std::vector<std::string> lines;
    for (const std::string& call : recording.calls) {
        if (call.starts_with("appendLine(") && call != "appendLine(---)") {
            lines.push_back(call.substr(11, call.size() - 12));
        }
    }
    return lines;
}

TEST(StreamedTextTest, BlockBoundariesChangeNothing) {
    struct Case {
        const char* name;
        std::string charset;
        std::string text;
        std::vector<std::string> lines;
    };
    // 655 lines of 98 bytes and a CR LF, then a line begun 34 bytes before the first
    // block's end, so that its characters from the 35th on straddle it.
    const std::string filler(98, 'f');
    std::string before;
    for (int i = 0; i < 655; ++i) before += filler + "\r\n";
    before += std::string(block - before.size() - 2, 'g');  // the block ends 2 bytes on
    const std::string head = before.substr(before.rfind('\n') + 1);
    std::vector<std::string> fillers(655, filler);
    const auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = fillers;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const Case cases[] = {
        // "é" (C3 A9) and "€" (E2 82 AC) cut by the block's end.
        {"Utf8ToCp437", "/XUTF-8:CP437", before + "\xC3\xA9\xE2\x82\xAC\r\n",
         with({head + "\x82?"})},
        {"Utf8", "/XUTF-8", before + "x\xE2\x82\xAC\r\n", with({head + "x\xE2\x82\xAC"})},
        // A CR LF cut by the block's end is one line end.
        {"CrLf", "/XCP437", before.substr(0, before.size() - 1) + "\r\nnext\r\n",
         with({head.substr(0, head.size() - 1), "next"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Recording recording;
        FormatRegistry registry;
        testing::registerRecording(registry, 'X', recording);
        const auto run =
            runInProcess({"/AXbase", c.charset, "/R" + dir.writeFile("t.txt", c.text)}, registry);
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_THAT(handedLines(recording), ElementsAreArray(c.lines));
    }
}

TEST(StreamedTextTest, LongestLineAtTheBlockEndKeepsItsLineEnd) {
    TempDir dir;
    const std::string text =
        std::string(block - 256, 'a') + "\r" + std::string(255, 'b') + "\r\nafter\r\n";
    Recording recording;
    FormatRegistry registry;
    testing::registerRecording(registry, 'X', recording);
    ASSERT_EQ(runInProcess({"/AXbase", "/R" + dir.writeFile("t.txt", text)}, registry).exitCode, 0);
    std::vector<std::string> expected;
    for (std::size_t n = block - 256; n > 0; n -= std::min<std::size_t>(n, 255)) {
        expected.push_back(std::string(std::min<std::size_t>(n, 255), 'a'));
    }
    // Ends at the block's last byte; its CR LF in the next block is its own line end, not
    // an empty line after it.
    expected.push_back(std::string(255, 'b'));
    expected.push_back("after");
    EXPECT_THAT(handedLines(recording), ElementsAreArray(expected));
}

TEST(StreamedTextTest, BadByteFarIntoTheTextIsNamedByItsFileOffset) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t offset;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        {"SecondBlock", bom + std::string(3 * block, 'a') + "\xFF", 3 + 3 * block},
        // A sequence begun at the end of one block and broken in the next.
        {"BrokenAcrossBlocks", std::string(block - 1, 'a') + "\xE2\x28\xA1", block - 1},
        {"CutByTheEnd", std::string(block, 'a') + "\xE2\x82", block},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Recording recording;
        FormatRegistry registry;
        testing::registerRecording(registry, 'X', recording);
        const std::string file = dir.writeFile("t.txt", c.text);
        const auto run = runInProcess({"/AXbase", "/XUTF-8", "/R" + file}, registry);
        EXPECT_EQ(run.exitCode, 5);
        EXPECT_THAT(run.lines,
                    Contains("ERROR: " + file + " is not valid UTF-8 (first bad byte at offset " +
                             std::to_string(c.offset) + "); message not saved"));
        EXPECT_TRUE(recording.calls.empty()) << "no base was opened";
    }
}

// The first block of a text is read from its file once and handed from memory on both
// passes; a text that ends within it (or with it) is not read again, and of a longer one
// only the bytes after the first block are read a second time. The lines are the same.
TEST(StreamedTextTest, TheFirstBlockOfATextIsReadOnce) {
    const std::string filler(98, 'f');
    std::string full;
    for (int i = 0; i < 655; ++i) full += filler + "\r\n";
    full += std::string(block - full.size() - 2, 'g') + "\r\n";  // exactly one block
    std::vector<std::string> fullLines(655, filler);
    fullLines.push_back(std::string(block - 655 * 100 - 2, 'g'));
    std::vector<std::string> longerLines = fullLines;
    longerLines.push_back("hhh");
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
        std::uint64_t bytesRead;
    };
    const Case cases[] = {
        {"Short", "one\r\ntwo\r\n", {"one", "two"}, 10},
        {"OneBlock", full, fullLines, block},
        {"ThreeBytesMore", full + "hhh", longerLines, block + 2 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.writeFile("t.txt", c.text);
        struct stat text {};
        ASSERT_EQ(::stat(file.c_str(), &text), 0);
        std::uint64_t bytesRead = 0;
        const auto realRead = platform::syscalls().read;
        quillon::testing::routePositionedThroughPlain();
        platform::syscalls().read = [&](int fd, void* buffer, size_t count) -> ssize_t {
            const ssize_t got = realRead(fd, buffer, count);
            struct stat info {};
            if (got > 0 && ::fstat(fd, &info) == 0 && info.st_ino == text.st_ino) {
                bytesRead += static_cast<std::uint64_t>(got);
            }
            return got;
        };
        Recording recording;
        FormatRegistry registry;
        testing::registerRecording(registry, 'X', recording);
        const auto run = runInProcess({"/AXbase", "/R" + file}, registry);
        platform::restoreSyscalls();
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_THAT(handedLines(recording), ElementsAreArray(c.lines));
        EXPECT_EQ(bytesRead, c.bytesRead);
    }
}

// The texts of a batch are read ahead, and a short one keeps a buffer of its own size: texts
// on either side of that size (16 KiB) and of the block, read ahead together into a base
// whose batch locks nothing (a *.MSG area), are handed over whole and in order.
TEST(StreamedTextTest, TextsReadAheadAreHandedOverWholeAtEverySize) {
    const std::string unit = "abcdefgh\r\n";
    const std::size_t sizes[] = {10, 16 * 1024 - 4, 16 * 1024, 16 * 1024 + 6, block - 6, block};
    TempDir dir;
    std::vector<std::string> expected;
    int n = 0;
    for (const std::size_t size : sizes) {
        std::string text;
        while (text.size() < size) text += unit;
        text.resize(size);
        dir.writeFile("in/t" + std::to_string(++n) + ".txt", text);
        for (std::size_t at = 0; at < size; at += unit.size()) {
            expected.push_back(text.substr(at, std::min<std::size_t>(8, size - at)));
        }
    }
    Recording recording;
    recording.batches = true;
    FormatRegistry registry;
    testing::registerRecording(registry, 'F', recording);
    const auto run =
        runInProcess({"/AF" + dir.file("base"), "/R" + dir.file("in/*.txt")}, registry);
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_THAT(handedLines(recording), ElementsAreArray(expected));
}

// The text is read again for the messages: one cut short by another program after the first
// pass fails the part that no longer adds up, and is not erased.
TEST(StreamedTextTest, TextChangedBetweenThePassesIsAMessageNotSaved) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += std::string(68, 'a' + i % 26) + "\r\n";  // 210 KB
    const std::string file = dir.writeFile("t.txt", text);
    Recording recording;
    int writes = 0;
    recording.onWrite = [&] {
        if (++writes == 1) std::filesystem::resize_file(file, 100 * 1024);
    };
    FormatRegistry registry;
    testing::registerRecording(registry, 'X', recording);
    const auto run = runInProcess({"/AXbase", "/W64", "/E", "/R" + file}, registry);
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_THAT(run.lines, Contains("■ Posting: " + file + " [2/4]"));
    EXPECT_THAT(run.lines, Contains("■ Reason: the text " + file + " changed while it was posted"));
    EXPECT_THAT(run.lines, ::testing::Not(Contains("■ Posting: " + file + " [3/4]")));
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace quillon
