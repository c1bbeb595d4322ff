// A log file that is not what it seems (a FIFO, a directory) or that another program keeps
// locked never holds a run: one warning, the run goes on without the log and saves.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/driver/msg_area_reader.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;
using testing::ProgramRun;
using testing::TempDir;

// A child process that holds a classic fcntl write lock of the whole file, as another
// program appending to the log would, until the object is destroyed.
class WholeFileLockHolder final {
  public:
    explicit WholeFileLockHolder(const std::string& file) {
        int locked[2];
        int release[2];
        if (::pipe2(locked, O_CLOEXEC) != 0) return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(locked[0]);
            ::close(locked[1]);
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::close(release[1]);  // else the read below never sees the parent's close
            ::close(locked[0]);
            const int fd = ::open(file.c_str(), O_RDWR);
            struct flock range = {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0 ? 'y' : 'n';
            (void)::write(locked[1], &ok, 1);
            char ignored;
            (void)::read(release[0], &ignored, 1);  // returns when the parent closes its end
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(release[0]);
        releaseEnd = release[1];
        char ok = 'n';
        holding = pid > 0 && ::read(locked[0], &ok, 1) == 1 && ok == 'y';
        ::close(locked[0]);
    }
    ~WholeFileLockHolder() {
        if (releaseEnd >= 0) ::close(releaseEnd);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    WholeFileLockHolder(const WholeFileLockHolder&) = delete;
    WholeFileLockHolder& operator=(const WholeFileLockHolder&) = delete;

    bool isHolding() const { return holding; }

  private:
    pid_t pid = -1;
    int releaseEnd = -1;
    bool holding = false;
};

TEST(LogFileTest, LogThatCannotBeWrittenNeverHoldsTheRun) {
    struct Case {
        const char* what;
        std::vector<std::string> options;  // "@" stands for the log's path
        std::function<void(const std::string& log)> place;
        const char* reason;
    };
    const auto fifo = [](const std::string& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); };
    const auto directory = [](const std::string& log) { ASSERT_EQ(::mkdir(log.c_str(), 0700), 0); };
    const Case cases[] = {
        {"FIFO by option", {"/K@"}, fifo, "access denied (DOS error 5)"},
        {"FIFO by keyword, quiet", {"/Q", "/Clog.cfg"}, fifo, "access denied (DOS error 5)"},
        {"directory", {"/K@"}, directory, "Is a directory (DOS error 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string area = dir.makeDir("area");
        const std::string text = dir.writeFile("t.txt", "logged text\n");
        const std::string log = dir.file("quillon.log");
        c.place(log);
        dir.writeFile("log.cfg", "LOG_FILE " + log + "\r\n");
        std::vector<std::string> args = {"/AF" + area, "/R" + text};
        for (std::string option : c.options) {
            if (option == "/K@") option = "/K" + log;
            args.push_back(option);
        }
        const ProgramRun run = testing::runProgram(testing::quillonBinary(), args, dir.path());
        EXPECT_EQ(run.exitCode, 0) << run.output;  // -1: killed when it hung
        EXPECT_THAT(run.output, HasSubstr("■ Warning: cannot append to log file " + log + ": " +
                                          c.reason + "; the run goes on without the log\n"));
        const std::vector<testing::MsgFile> messages = testing::readMsgArea(area);
        ASSERT_EQ(messages.size(), 1u) << run.output;
        EXPECT_THAT(testing::bodyLines(messages[0]), ::testing::ElementsAre("logged text"));
    }
}

// Another program keeps the log locked for longer than the run waits for any lock: the
// wait ends (as for a base's lock), the warning says why, the message is saved, and the
// log keeps its bytes.
TEST(LogFileTest, LogLockHeldByAnotherProgramEndsTheWait) {
    TempDir dir;
    const std::string area = dir.makeDir("area");
    const std::string text = dir.writeFile("t.txt", "held log\n");
    const std::string log = dir.writeFile("quillon.log", "a line of the other program\n");
    WholeFileLockHolder holder(log);
    ASSERT_TRUE(holder.isHolding());
    const ProgramRun run = testing::runProgram(
        testing::quillonBinary(), {"/AF" + area, "/R" + text, "/K" + log}, dir.path(), {}, 300);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output,
                HasSubstr("■ Warning: cannot append to log file " + log +
                          ": Resource temporarily unavailable: another program holds the lock "
                          "(DOS error 33); "
                          "the run goes on without the log\n"));
    EXPECT_THAT(run.output, HasSubstr("■ Message Saved to Fido Area: " + area + "\n"));
    EXPECT_EQ(testing::readMsgArea(area).size(), 1u);
    EXPECT_EQ(dir.readFile("quillon.log"), "a line of the other program\n");
}

}  // namespace
}  // namespace quillon
