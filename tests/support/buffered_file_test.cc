// BufferedFile: the window, appends as single writes, overwrites kept until the window
// moves, and a failed write-back that keeps the data.
#include "support/buffered_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

// The tests drive BufferedFile through open, seek, read, write and close on files in a temporary
// directory, then compare the bytes on disk. Where the number or moment of writes matters, a
// WriteRecorder is created after the open and seek, so its list holds just the calls of the tested
// step. Appends are expected in that list at once, overwrites when the file is closed. The
// recorder also simulates a full disk, and a second close after the error is cleared shows that
// the data was kept.
std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// Records the size of every write system call (positioned ones too) while it lives; can
// make writes fail.
class WriteRecorder final {
  public:
    // The initializer saves the write entry before the body replaces it, so the replacement can
    // still reach the real call. The replacement holds this, so the object must stay at one
    // address; the deleted copy operations also rule out moves.
    WriteRecorder() : realWrite(platform::syscalls().write) {
        testing::routePositionedThroughPlain();
        platform::syscalls().write = [this](int fd, const void* data, size_t count) -> ssize_t {
            if (failWith != 0) {
                errno = failWith;
                return -1;
            }
            sizes.push_back(count);
            return realWrite(fd, data, count);
        };
    }
    ~WriteRecorder() { platform::restoreSyscalls(); }
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;

    std::vector<size_t> sizes;
    int failWith = 0;

  private:
    std::function<ssize_t(int, const void*, size_t)> realWrite;
};

TEST(BufferedFileTest, FirstWriteIntoANewFileLandsAtOffsetZero) {
    TempDir dir;
    BufferedFile file(4000);
    ASSERT_TRUE(file.openFile(dir.file("new.msg"), OpenMode::readWriteDenyNone));
    EXPECT_EQ(file.getSize(), 0);
    ASSERT_TRUE(file.seekTo(0));
    WriteRecorder writes;
    ASSERT_TRUE(file.writeBytes(std::vector<std::uint8_t>(190, 'h')));
    // The list is checked before closeFile: an append of 190 bytes goes out as one call although
    // the 4000-byte window is far from full.
    EXPECT_EQ(writes.sizes, (std::vector<size_t>{190}));
    EXPECT_EQ(file.getKnownSize(), 190);
    EXPECT_EQ(file.getPosition(), 190);
    ASSERT_TRUE(file.closeFile());
    EXPECT_EQ(dir.readFile("new.msg"), std::string(190, 'h'));
}

TEST(BufferedFileTest, ReadStopsAtEndOfFile) {
    TempDir dir;
    std::string content;
    for (int i = 0; i < 120; ++i) content += static_cast<char>('A' + i % 26);
    BufferedFile file(50);  // smaller than the file: the read crosses window reloads
    ASSERT_TRUE(file.openFile(dir.writeFile("f", content), OpenMode::readWriteDenyNone));
    ASSERT_TRUE(file.seekTo(40));
    std::vector<std::uint8_t> got(100, 0);
    std::uint32_t count = 0;
    ASSERT_TRUE(file.readBytes(std::span(got).first(50), count));
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 50), content.substr(40, 50));
    ASSERT_TRUE(file.readBytes(got, count));  // from position 90: only 30 are left
    EXPECT_EQ(count, 30u);
    EXPECT_EQ(file.getPosition(), 120);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 30), content.substr(90));
    // At the end of the file a read still returns true, with a count of 0, so a caller has to look
    // at the count to notice the end.
    ASSERT_TRUE(file.readBytes(got, count));
    EXPECT_EQ(count, 0u);
}

TEST(BufferedFileTest, WriteAcrossTheEndOverwritesAndAppends) {
    TempDir dir;
    BufferedFile file(4000);
    ASSERT_TRUE(
        file.openFile(dir.writeFile("f", std::string(100, '.')), OpenMode::readWriteDenyNone));
    ASSERT_TRUE(file.seekTo(90));
    // Position 90 plus 20 bytes passes the old end at 100: ten bytes overwrite, ten append, and
    // the known size becomes 110 before the file is closed.
    ASSERT_TRUE(file.writeBytes(std::vector<std::uint8_t>(20, '#')));
    EXPECT_EQ(file.getKnownSize(), 110);
    ASSERT_TRUE(file.closeFile());
    EXPECT_EQ(dir.readFile("f"), std::string(90, '.') + std::string(20, '#'));
}

TEST(BufferedFileTest, AppendsReachTheFileAsOneWritePerBuffer) {
    TempDir dir;
    BufferedFile file(4000);
    ASSERT_TRUE(file.openFile(dir.writeFile("f", "head"), OpenMode::readWriteDenyNone));
    ASSERT_TRUE(file.seekTo(file.getSize()));
    WriteRecorder writes;
    std::vector<std::uint8_t> text(9000);
    // 251 does not divide 4000, so the three blocks start with different values (0, 235 and 219)
    // and a swapped or repeated block would show in the final comparison.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(i % 251);
    ASSERT_TRUE(file.writeBytes(text));
    ASSERT_TRUE(file.writeBytes(bytesOf("\r")));
    // 9000 bytes split into two full windows and a rest of 1000. That rest is not held back to be
    // joined with the next append, so the single byte makes its own call.
    EXPECT_EQ(writes.sizes, (std::vector<size_t>{4000, 4000, 1000, 1}));
    ASSERT_TRUE(file.closeFile());
    EXPECT_EQ(writes.sizes.size(), 4u);  // nothing left to write at close
    const std::string expected = "head" + std::string(text.begin(), text.end()) + "\r";
    EXPECT_EQ(dir.readFile("f"), expected);
}

TEST(BufferedFileTest, OverwriteStaysInTheWindowUntilCloseWritesItBack) {
    TempDir dir;
    BufferedFile file(4000);
    ASSERT_TRUE(file.openFile(dir.writeFile("f", std::string(190, '0') + "text"),
                              OpenMode::readWriteDenyNone));
    ASSERT_TRUE(file.seekTo(0));
    WriteRecorder writes;
    ASSERT_TRUE(file.writeBytes(bytesOf("FROM")));
    ASSERT_TRUE(file.seekTo(100));
    ASSERT_TRUE(file.writeBytes(bytesOf("SUBJ")));
    EXPECT_TRUE(writes.sizes.empty());
    EXPECT_EQ(dir.readFile("f").substr(0, 4), "0000");
    ASSERT_TRUE(file.closeFile());
    // Both overwrites lie in one window, so one call carries them. It covers the whole loaded
    // content, 190 + 4 = 194 bytes, and not just the changed ranges.
    EXPECT_EQ(writes.sizes, (std::vector<size_t>{194}));
    EXPECT_EQ(dir.readFile("f"),
              "FROM" + std::string(96, '0') + "SUBJ" + std::string(86, '0') + "text");
}

TEST(BufferedFileTest, FailedWriteBackKeepsTheDataAndTheFileOpen) {
    TempDir dir;
    BufferedFile file(4000);
    ASSERT_TRUE(file.openFile(dir.writeFile("f", "0123456789"), OpenMode::readWriteDenyNone));
    ASSERT_TRUE(file.seekTo(10));
    WriteRecorder writes;
    writes.failWith = ENOSPC;
    EXPECT_FALSE(file.writeBytes(bytesOf("more")));
    EXPECT_EQ(file.dosFile().lastError(), ErrorCode::diskFull);
    EXPECT_EQ(file.getSize(), 10);  // the unwritten bytes do not count
    // While the disk stays full the close must fail and leave the file open, since closing would
    // drop the four unwritten bytes.
    EXPECT_FALSE(file.closeFile());
    EXPECT_TRUE(file.isOpen());

    writes.failWith = 0;
    ASSERT_TRUE(file.closeFile());  // the retry writes what was kept
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(dir.readFile("f"), "0123456789more");
}

TEST(BufferedFileTest, ClosedObjectRefusesEverything) {
    BufferedFile file(16);
    std::vector<std::uint8_t> buffer(4);
    // Starts at 7 so that the later check proves that a refused read sets the count to 0.
    std::uint32_t count = 7;
    EXPECT_FALSE(file.seekTo(0));
    EXPECT_FALSE(file.readBytes(buffer, count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(file.writeBytes(buffer));
    EXPECT_FALSE(file.flushBuffer());
    EXPECT_EQ(file.getSize(), 0);
    TempDir dir;
    EXPECT_FALSE(file.openFile(dir.file("no/such/dir/f"), OpenMode::readWriteDenyNone));
    EXPECT_FALSE(file.isOpen());
}

TEST(BufferedFileTest, ReopenFlushesThePreviousFile) {
    TempDir dir;
    BufferedFile file(64);
    ASSERT_TRUE(file.openFile(dir.writeFile("a", "aaaa"), OpenMode::readWriteDenyNone));
    ASSERT_TRUE(file.seekTo(1));
    ASSERT_TRUE(file.writeBytes(bytesOf("X")));
    // openFile on an object that is still open writes the changed window to the first file before
    // it turns to the second; size and position then start afresh.
    ASSERT_TRUE(file.openFile(dir.writeFile("b", "bbbb"), OpenMode::readWriteDenyNone));
    EXPECT_EQ(dir.readFile("a"), "aXaa");
    EXPECT_EQ(file.getKnownSize(), 4);
    EXPECT_EQ(file.getPosition(), 0);
}

TEST(BufferedFileTest, WriteRightAfterOpenStartsAtOffsetZero) {
    TempDir dir;
    BufferedFile file(8);
    ASSERT_TRUE(file.openFile(dir.file("f"), OpenMode::readWriteDenyNone));
    ASSERT_TRUE(file.writeBytes(bytesOf("no seek first")));
    ASSERT_TRUE(file.closeFile());
    EXPECT_EQ(dir.readFile("f"), "no seek first");
}

// Another program appended to the file after it was opened, so the window holds bytes
// beyond the size known at open. An append inside that window must not index the buffer
// before its start.
TEST(BufferedFileTest, AppendInsideAWindowOfForeignBytesStaysInTheBuffer) {
    TempDir dir;
    const std::string path = dir.writeFile("f", std::string(100, '.'));
    BufferedFile file(4000);
    ASSERT_TRUE(file.openFile(path, OpenMode::readWriteDenyNone));
    dir.writeFile("f", std::string(150, '.'));  // the peer's append
    // Offset 110 is beyond the 100 bytes known at open but inside the real 150. The read loads the
    // window there and moves to 120, so the three new bytes replace foreign ones and 27 of those
    // remain: 120 + 3 + 27 = 150.
    ASSERT_TRUE(file.seekTo(110));
    std::vector<std::uint8_t> skip(10);
    std::uint32_t count = 0;
    ASSERT_TRUE(file.readBytes(skip, count));
    ASSERT_EQ(file.getPosition(), 120);
    ASSERT_TRUE(file.writeBytes(bytesOf("new")));
    ASSERT_TRUE(file.closeFile());
    EXPECT_EQ(dir.readFile("f"), std::string(120, '.') + "new" + std::string(27, '.'));
}

}  // namespace
}  // namespace quillon
