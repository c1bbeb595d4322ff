// The spelling of generated name parts follows the base's existing files.
#include "support/name_case.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

// Puts at most one file into a fresh directory and checks which spelling is chosen from it, then
// how each choice changes a name. QUILLON_NAME_CASE overrides what the directory shows and belongs
// to the whole process, so one test clears it first and the other clears it after use.
TEST(NameCaseTest, FollowsTheExistingFiles) {
    ::unsetenv("QUILLON_NAME_CASE");
    struct Case {
        std::string existing;
        NameCase expected;
    };
    // An empty name stands for an empty directory. The mixed "12.Msg" counts as lower, and so does
    // a file that does not match the pattern.
    const Case cases[] = {
        {"", NameCase::lower},       {"1.msg", NameCase::lower},     {"1.MSG", NameCase::upper},
        {"12.Msg", NameCase::lower}, {"other.txt", NameCase::lower},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        TempDir dir;
        if (!c.existing.empty()) dir.writeFile(c.existing, "");
        EXPECT_EQ(chooseNameCase(dir.path(), "*.MSG"), c.expected);
        EXPECT_EQ(chooseNameCase(dir.path() + "/", "*.msg"), c.expected);
    }
    EXPECT_EQ(chooseNameCase("/nonexistent-directory-for-sure", "*.MSG"), NameCase::lower);
}

TEST(NameCaseTest, DosSettingKeepsTheGivenSpelling) {
    TempDir dir;
    // This file alone would give lower, so dosSpelling can come only from the setting.
    dir.writeFile("1.msg", "");
    ::setenv("QUILLON_NAME_CASE", "dos", 1);
    EXPECT_EQ(chooseNameCase(dir.path(), "*.MSG"), NameCase::dosSpelling);
    ::unsetenv("QUILLON_NAME_CASE");
    EXPECT_EQ(applyNameCase("MsgInfo.BBS", NameCase::lower), "msginfo.bbs");
    EXPECT_EQ(applyNameCase("MsgInfo.BBS", NameCase::upper), "MSGINFO.BBS");
    EXPECT_EQ(applyNameCase("MsgInfo.BBS", NameCase::dosSpelling), "MsgInfo.BBS");
}

}  // namespace
}  // namespace quillon
