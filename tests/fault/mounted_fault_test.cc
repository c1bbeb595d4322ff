// Posts into a file system that fills up during the write and into a read-only directory,
// through the real quillon binary with /E: each must end with a clear error and exit code 5,
// leave a base that opens and holds exactly its earlier messages, and keep the text file.
// The file systems are mounted in a private mount namespace of the test process (root only),
// which the quillon children inherit and nothing else on the machine sees.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fault/fault_base.h"
#include "tests/util/temp_dir.h"

namespace quillon::stress {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

constexpr const char* errorSaving = "\xE2\x96\xA0 Error saving message";
constexpr const char* unableToOpen = "Unable to open msg base";

// Moves this test process into a mount namespace of its own, once; empty on success, else
// why the test cannot mount.
std::string enterPrivateMounts() {
    static const std::string why = []() -> std::string {
        if (::geteuid() != 0) return "mounting a file system needs root";
        if (::unshare(CLONE_NEWNS) != 0) {
            return std::string("no private mount namespace: ") + std::strerror(errno);
        }
        // Nothing mounted here may reach the machine's own mount table.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        }
        return {};
    }();
    return why;
}

// A mount that is undone (lazily) when the object ends, before its directory is removed.
class Mounted final {
  public:
    Mounted(const std::string& target, const char* source, const char* type, unsigned long flags,
            const char* options)
        : target(target) {
        if (::mount(source, target.c_str(), type, flags, options) != 0) {
            failure = std::strerror(errno);
        }
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    ~Mounted() { unmount(); }
    const std::string& error() const { return failure; }
    void unmount() {
        if (failure.empty() && !isUnmounted) ::umount2(target.c_str(), MNT_DETACH);
        isUnmounted = true;
    }

  private:
    std::string target;
    std::string failure;
    bool isUnmounted = false;
};

// Fills the file system of dir until a write fails, then gives back all but about
// leaveBytes. Returns the filler's path.
std::string fillLeaving(const std::string& dir, std::size_t leaveBytes) {
    const std::string path = dir + "/filler";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string chunk(4096, 'f');
    off_t size = 0;
    while (fd >= 0) {
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n <= 0) break;
        size += n;
    }
    if (fd >= 0) {
        EXPECT_EQ(::ftruncate(fd, size > off_t(leaveBytes) ? size - off_t(leaveBytes) : 0), 0);
        ::close(fd);
    }
    return path;
}

// A text file of about 64 KiB: its serial line, then full lines of filler.
std::string bigText(const TempDir& dir) {
    std::string text = serialLine("big", 0) + "\r\n";
    for (int line = 0; line < 300; ++line) text += std::string(200, 'x') + "\r\n";
    return dir.writeFile("big.txt", text);
}

class MountedFaultTest : public ::testing::TestWithParam<FormatCase> {
  protected:
    void SetUp() override {
        if (const std::string why = enterPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
    }
    TempDir dir;
};

TEST_P(MountedFaultTest, DiskFullDuringWriteKeepsEarlierMessagesAndText) {
    const FormatCase& c = GetParam();
    const std::string fs = dir.makeDir("fs");
    Mounted tmpfs(fs, "quillon-fault", "tmpfs", 0, "size=256k");
    if (!tmpfs.error().empty()) GTEST_SKIP() << "cannot mount a 256k tmpfs: " << tmpfs.error();
    const std::string baseDir = fs + "/base";
    const std::string id = prepareBase(c, baseDir, 3);
    const std::string filler = fillLeaving(fs, 8 * 1024);
    const std::string text = bigText(dir);
    const std::string textBytes = testing::readWholeFile(text);

    const ProgramRun run = postFiles(id, text, {"/E"});
    EXPECT_EQ(run.exitCode, 5) << run.output;
    EXPECT_EQ(countLines(run, errorSaving), 1) << run.output;
    // The reason is the system's, and says what to do.
    EXPECT_THAT(run.output, HasSubstr("■ Reason: No space left on device: " + baseDir));
    EXPECT_THAT(run.output, HasSubstr(": the file system that holds it is full (DOS error 101)"));
    EXPECT_EQ(testing::readWholeFile(text), textBytes) << "the text file was erased";

    const Holding full = holding(c, baseDir);
    EXPECT_TRUE(full.opened);
    EXPECT_EQ(full.serials, serialsBefore(3));
    EXPECT_EQ(full.problems, Problems{});

    // With room again the base takes the next message: the failed write left nothing that
    // gets in its way.
    std::filesystem::remove(filler);
    EXPECT_EQ(postInProcess(id, serialLine("after", 0)), ErrorCode::none);
    const Holding after = holding(c, baseDir);
    std::multiset<std::string> expected = serialsBefore(3);
    expected.insert(serialLine("after", 0));
    EXPECT_EQ(after.serials, expected);
    EXPECT_EQ(after.problems, Problems{});
    tmpfs.unmount();
}

TEST_P(MountedFaultTest, ReadOnlyDirectoryRefusesThePostAndChangesNothing) {
    const FormatCase& c = GetParam();
    const std::string baseDir = dir.file("base");
    const std::string id = prepareBase(c, baseDir, 3);
    Mounted bind(baseDir, baseDir.c_str(), nullptr, MS_BIND, nullptr);
    if (!bind.error().empty()) GTEST_SKIP() << "cannot bind-mount the base: " << bind.error();
    // The remount changes the bind mount itself; unmounting that undoes both.
    if (::mount(nullptr, baseDir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
        0) {
        GTEST_SKIP() << "cannot remount read-only: " << std::strerror(errno);
    }
    const auto before = snapshotTree(baseDir);
    const std::string text = dir.writeFile("note.txt", serialLine("refused", 0) + "\r\n");

    const ProgramRun run = postFiles(id, text, {"/E"});
    EXPECT_EQ(run.exitCode, 5) << run.output;
    EXPECT_EQ(countLines(run, errorSaving) + countLines(run, unableToOpen), 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr("■ Reason: Read-only file system: " + baseDir));
    EXPECT_THAT(run.output,
                HasSubstr(": the file system that holds it is mounted read-only (DOS error 19)"));
    EXPECT_EQ(testing::readWholeFile(text), serialLine("refused", 0) + "\r\n");
    EXPECT_EQ(snapshotTree(baseDir), before);
    RecordProperty("console", run.output.substr(run.output.find('\n', 2) + 1));

    bind.unmount();
    const Holding h = holding(c, baseDir);
    EXPECT_TRUE(h.opened);
    EXPECT_EQ(h.serials, serialsBefore(3));
    EXPECT_EQ(h.problems, Problems{});
}

INSTANTIATE_TEST_SUITE_P(Formats, MountedFaultTest, ::testing::ValuesIn(allFormatCases()),
                         caseName);

}  // namespace
}  // namespace quillon::stress
