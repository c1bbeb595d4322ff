// The real quillon binaries against a damaged Ezycom board: a board whose text file is
// missing is refused (its old headers would otherwise point into the texts of new messages),
// and a base file that is a FIFO is refused at once instead of hanging the post or the dump;
// no file of the base changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::ProgramRun;
using testing::TempDir;

std::map<std::string, std::string> tree(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        const std::string name = std::filesystem::relative(entry.path(), dir.path()).string();
        // A FIFO is never opened: reading it would wait for a writer.
        files[name] = entry.is_directory()      ? "/"
                      : entry.is_regular_file() ? dir.readFile(name)
                                                : "|";
    }
    return files;
}

ProgramRun post(const TempDir& dir, const std::string& text) {
    return testing::runProgram(
        testing::quillonBinary(),
        {"/AE0001" + dir.file("base"), "/FSysop", "/TAll", "/SDamaged", "/O2:280/1", "/R" + text});
}

TEST(EzycomDamagedBoardTest, BoardWithoutItsTextFileIsRefused) {
    TempDir dir;
    dir.makeDir("base/AREA1");
    const std::string text = dir.writeFile("text/post.txt", "a line\r\n");
    for (int i = 0; i < 2; ++i) {
        const ProgramRun run = post(dir, text);
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    std::filesystem::remove(dir.file("base/AREA1/msgt001.bbs"));
    const auto before = tree(dir);

    const ProgramRun run = post(dir, text);
    EXPECT_EQ(run.exitCode, 5) << run.output;
    EXPECT_NE(run.output.find("Unable to open msg base"), std::string::npos) << run.output;
    EXPECT_EQ(tree(dir), before);
}

TEST(EzycomDamagedBoardTest, FifoInPlaceOfABaseFileIsRefusedAtOnce) {
    struct Case {
        const char* file;
        const char* line;  // the console line of the refusal
        bool dumpRefused;  // the dump reads only the board's own files
    };
    const Case cases[] = {
        {"base/AREA1/msgt001.bbs", "Unable to open msg base", true},
        {"base/AREA1/msgh001.bbs", "Unable to open msg base", true},
        {"base/msgcount.bbs", "Error saving message", false},
        {"base/msgfast.bbs", "Error saving message", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        dir.makeDir("base/AREA1");
        const std::string text = dir.writeFile("text/post.txt", "a line\r\n");
        ASSERT_EQ(post(dir, text).exitCode, 0);
        std::filesystem::remove(dir.file(c.file));
        ASSERT_EQ(::mkfifo(dir.file(c.file).c_str(), 0644), 0);
        const auto before = tree(dir);

        // A hang would end in the kill after the timeout (exit code -1).
        const ProgramRun run = testing::runProgram(
            testing::quillonBinary(),
            {"/AE0001" + dir.file("base"), "/FSysop", "/TAll", "/SFifo", "/O2:280/1", "/R" + text},
            "", {}, 60);
        EXPECT_EQ(run.exitCode, 5) << run.output;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        const ProgramRun dump = testing::runProgram(testing::quillonDumpBinary(),
                                                    {"E0001" + dir.file("base")}, "", {}, 60);
        EXPECT_NE(dump.exitCode, -1) << dump.output;
        EXPECT_EQ(dump.exitCode != 0, c.dumpRefused) << dump.output;
        EXPECT_EQ(tree(dir), before);
    }
}

}  // namespace
}  // namespace quillon
