// quillon posting net mail into a Hudson board: a /YN post is stored unsent and waiting for
// export, with its NETMAIL.BBS entry, points as FMPT/TOPT lines and no INTL line; local
// mail is stored sent and gets no entry; a post that fails leaves no file behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::ProgramRun;
using testing::TempDir;

ProgramRun postInto(const std::string& areaId, const std::string& type) {
    return testing::runProgram(testing::quillonBinary(),
                               {"/A" + areaId, "/O2:250/20.3", "/D3:633/10.5", "/FSysop_One",
                                "/TJoe_User", "/SLeaving", type});
}

int byteAt(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes.at(at));
}

TEST(HudsonNetmailTest, NetmailWaitsForExportAndLocalMailDoesNot) {
    struct Case {
        const char* type;
        int msgAttrExport;  // bits 0x02 (awaiting export) and 0x04 (net mail) of offset 24
        int sent;           // bit 0x02 of offset 25
        const char* netmailList;
    };
    const Case cases[] = {
        {"/YN", 0x06, 0x00, "\x00\x00"},
        {"/YL", 0x00, 0x02, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TempDir dir;
        dir.makeDir("base");
        const ProgramRun run = postInto("H004" + dir.file("base"), c.type);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::string header = dir.readFile("base/msghdr.bbs");
        ASSERT_EQ(header.size(), 187u);
        EXPECT_EQ(byteAt(header, 24) & 0x06, c.msgAttrExport);
        EXPECT_EQ(byteAt(header, 25) & 0x02, c.sent);
        EXPECT_EQ(byteAt(header, 20), 3);  // destination zone
        EXPECT_EQ(byteAt(header, 21), 2);  // origin zone
        if (c.netmailList != nullptr) {
            EXPECT_EQ(dir.readFile("base/netmail.bbs"), std::string(c.netmailList, 2));
        } else {
            EXPECT_EQ(dir.list("base"),
                      (std::vector<std::string>{"msghdr.bbs", "msgidx.bbs", "msginfo.bbs",
                                                "msgtoidx.bbs", "msgtxt.bbs"}));
        }
        const std::string text = dir.readFile("base/msgtxt.bbs");
        ASSERT_GE(text.size(), 256u);
        const std::string body = text.substr(1, byteAt(text, 0));
        EXPECT_NE(body.find("\x01"
                            "FMPT 3\r"),
                  std::string::npos)
            << body;
        EXPECT_NE(body.find("\x01"
                            "TOPT 5\r"),
                  std::string::npos)
            << body;
        EXPECT_EQ(body.find("INTL"), std::string::npos) << body;
    }
}

TEST(HudsonNetmailTest, FailedPostLeavesNoFileBehind) {
    TempDir dir;
    dir.makeDir("base");
    // Board 0 does not exist: refused before any file is looked at.
    const ProgramRun run = postInto("H000" + dir.file("base"), "/YN");
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_EQ(dir.list("base"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillon
