// The real quillon binary against a damaged Ezycom board: a board whose text file is missing
// is refused (its old headers would otherwise point into the texts of new messages), and no
// file of the base changes.
#include <gtest/gtest.h>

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
        files[name] = entry.is_directory() ? "/" : dir.readFile(name);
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

}  // namespace
}  // namespace quillon
