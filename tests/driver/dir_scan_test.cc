// The text-file search: DOS wildcards without regard to case, DOS and POSIX patterns, and
// the entries a text-file search must not find.
#include "driver/dir_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::ElementsAreArray;
using testing::TempDir;

std::vector<std::string> allPaths(std::string_view pattern) {
    DirScan scan;
    std::vector<std::string> paths;
    for (scan.first(pattern); scan.found(); scan.next()) paths.push_back(scan.path());
    EXPECT_EQ(scan.name(), "");
    return paths;
}

class DirScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"a.txt", "B.TXT", "c.doc", ".hidden.txt", "r.txt"}) {
            dir.writeFile(name, "x\r\n");
        }
        ::chmod(dir.file("r.txt").c_str(), 0444);  // read-only files are text files too
        dir.makeDir("sub.txt");
    }
    std::vector<std::string> under(std::vector<std::string> names) const {
        for (std::string& name : names) name = dir.file(name);
        return names;
    }
    TempDir dir;
};

TEST_F(DirScanTest, MatchesOrdinaryFilesByDosWildcards) {
    struct Case {
        std::string pattern;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"*.txt", {"B.TXT", "a.txt", "r.txt"}},
        {"?.TxT", {"B.TXT", "a.txt", "r.txt"}},
        {"*.*", {"B.TXT", "a.txt", "c.doc", "r.txt"}},
        {"A.TXT", {"a.txt"}},  // found without regard to case, named as on disk
        {"none*", {}},
        {"sub.txt", {}},      // a directory is no text file
        {".hidden.txt", {}},  // nor is a hidden file
        {"missing/*.txt", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_THAT(allPaths(dir.file(c.pattern)), ElementsAreArray(under(c.names)));
    }
}

TEST_F(DirScanTest, RelativeAndDosPatternsExpandToFullPaths) {
    const std::filesystem::path saved = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir.file("sub.txt").c_str()), 0);
    EXPECT_THAT(allPaths("../sub.txt/../*.doc"), ElementsAreArray(under({"c.doc"})));
    std::filesystem::current_path(saved);

    ::setenv("QUILLON_DRIVE_Q", dir.path().c_str(), 1);
    EXPECT_THAT(allPaths("Q:\\*.DOC"), ElementsAreArray(under({"c.doc"})));
    EXPECT_THAT(allPaths("q:\\SUB.TXT\\..\\A.*"), ElementsAreArray(under({"a.txt"})));
    ::unsetenv("QUILLON_DRIVE_Q");
    EXPECT_THAT(allPaths("Q:\\*.DOC"), ElementsAreArray(std::vector<std::string>{}));
}

}  // namespace
}  // namespace quillon
