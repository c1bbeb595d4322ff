// The removal of work files by the names a directory read found: dead ones of any work-file
// name go, a live one (its writer holds its lock) and every other name stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/work_file.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

TEST(WorkFileBatchTest, StaleRemovalByNamesSparesLiveFilesAndOtherNames) {
    TempDir dir;
    dir.writeFile(".quillon-5.work", "dead");
    dir.writeFile(".quillon-00112233aabb.work", "dead");
    dir.writeFile(".quillon-x.work", "not a work-file name");
    dir.writeFile("1.msg", "a message");
    WorkFile live;
    ASSERT_EQ(live.create(dir.path()), ErrorCode::none);
    const std::vector<std::string> names = dir.list();
    EXPECT_EQ(removeStaleWorkFiles(dir.path(), names), 2);
    const std::string liveLeaf = live.name().substr(dir.path().size() + 1);
    std::vector<std::string> expected = {".quillon-x.work", "1.msg", liveLeaf};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.list(), expected);
}

}  // namespace
}  // namespace quillon
