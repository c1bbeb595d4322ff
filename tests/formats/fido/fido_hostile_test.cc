// Bad luck and hostile users against the *.MSG and packet writers: a write that fails, a
// link planted at the work file's name, text files that are FIFOs or lead to /dev/zero.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "formats/fido/fido_msg_base.h"
#include "platform/syscalls.h"
#include "support/work_file.h"
#include "tests/formats/fido/fido_fixture.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::ProgramRun;
using testing::TempDir;

struct Area {
    const char* letter;
    const char* what;
};
const Area areas[] = {{"F", "*.MSG"}, {"P", "packets"}};

// quillon under a file-size limit (writes past it fail with EFBIG, SIGXFSZ ignored).
ProgramRun postUnderSizeLimit(const std::string& areaId, const std::string& text, int limitKiB) {
    const std::string script = "trap '' XFSZ; ulimit -f " + std::to_string(limitKiB * 2) +
                               " 2>/dev/null || ulimit -f " + std::to_string(limitKiB) +
                               "; exec \"$0\" \"$@\"";
    return testing::runProgram("/bin/sh",
                               {"-c", script, testing::quillonBinary(), "/A" + areaId, "/R" + text,
                                "/O2:250/10", "/D2:250/20", "/FSysop", "/TAll", "/SBig", "/E"});
}

TEST(HostileTest, AFailingTextWriteIsNotSavedAndKeepsTheText) {
    for (const Area& a : areas) {
        SCOPED_TRACE(a.what);
        TempDir dir;
        dir.makeDir("area");
        std::string text;
        while (text.size() < 1024 * 1024) text += "a line of the long text that cannot fit\r\n";
        const std::string textFile = dir.writeFile("big.txt", text);
        const ProgramRun run =
            postUnderSizeLimit(std::string(a.letter) + dir.file("area"), textFile, 256);
        EXPECT_EQ(run.exitCode, 5) << run.output;
        EXPECT_EQ(run.output.find("Message Saved"), std::string::npos) << run.output;
        EXPECT_EQ(dir.readFile("big.txt"), text);  // /E erased nothing
        EXPECT_TRUE(dir.list("area").empty()) << run.output;
    }
}

TEST(HostileTest, ALinkPlantedAtTheWorkFileNameChangesNothingOutside) {
    testing::SyscallGuard guard;
    TempDir dir;
    dir.makeDir("area");
    const std::string victim = dir.writeFile("victim", "precious");
    auto& table = platform::syscalls();
    const auto realOpen = table.open;
    const auto realRename = table.renameNoReplace;
    int planted = 0;
    // A link appears at the name the writer is about to create...
    table.open = [&](const char* path, int flags, mode_t mode) {
        if ((flags & O_EXCL) != 0 && planted == 0 &&
            std::string(path).find(".quillon-") != std::string::npos) {
            ++planted;
            (void)::symlink(victim.c_str(), path);
        }
        return realOpen(path, flags, mode);
    };
    // ...and the work file is swapped for a link just before it is published.
    table.renameNoReplace = [&](const char* from, const char* to) {
        if (planted == 1) {
            ++planted;
            (void)::unlink(from);
            (void)::symlink(victim.c_str(), from);
        }
        return realRename(from, to);
    };
    FidoMsgBase base;
    base.setBasePath(dir.file("area"));
    testing::MessageFields fields;
    fields.lines = {"hello"};
    (void)testing::postMessage(base, fields);
    base.destroy();
    platform::restoreSyscalls();
    EXPECT_EQ(planted, 2);
    EXPECT_EQ(dir.readFile("victim"), "precious");
    struct stat info;
    ASSERT_EQ(::lstat(victim.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(HostileTest, FifoAndDevZeroTextsAreRefusedAtOnce) {
    TempDir dir;
    dir.makeDir("area");
    ASSERT_EQ(::mkfifo(dir.file("fifo.txt").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.txt").c_str()), 0);
    for (const char* text : {"fifo.txt", "zero.txt"}) {
        for (const Area& a : areas) {
            SCOPED_TRACE(std::string(text) + " into " + a.what);
            const ProgramRun run = testing::runProgram(
                testing::quillonBinary(),
                {std::string("/A") + a.letter + dir.file("area"), "/R" + dir.file(text),
                 "/O2:250/10", "/D2:250/20", "/FSysop", "/TAll", "/SNo"},
                "", {}, 30);
            EXPECT_NE(run.exitCode, -1) << "the post hung";
            EXPECT_NE(run.exitCode, 0) << run.output;
            // Refused by the search (not a file) or, had it changed after the search, by the
            // open (tests/platform): never read.
            EXPECT_EQ(run.output.find("Message Saved"), std::string::npos) << run.output;
            EXPECT_TRUE(dir.list("area").empty());
        }
    }
}

}  // namespace
}  // namespace quillon
