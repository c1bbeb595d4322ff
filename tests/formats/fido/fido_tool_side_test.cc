// What the sysop's tool asks of a *.MSG area: create, check, the files, read-only access,
// the reason of a failure; and the syncs a post spends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "formats/fido/fido_msg_base.h"
#include "platform/syscalls.h"
#include "support/sync_policy.h"
#include "tests/formats/fido/fido_fixture.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

// Exercises the maintenance side of FidoMsgBase: creating an area, checking one, refusing changes
// under read-only access and counting the syncs of a post. Results are compared with the directory
// itself as well as with the returned codes, so a call that reports a refusal but still touches a
// file is caught. Where access is restricted, setAccess comes before openBase.
TEST(FidoToolSideTest, CreateMakesTheDirectoryAndNeverTakesOverAnArea) {
    TempDir dir;
    dir.writeFile("used/2.msg", testing::buildMsgFile({}));
    dir.writeFile("plain", "a file");
    dir.makeDir("empty");
    struct Case {
        const char* name;
        ErrorCode expected;
    };
    // An existing directory is accepted while it is empty. With no/such the parent is missing too,
    // and createBase makes only the last level, so it reports pathNotFound.
    const Case cases[] = {
        {"new", ErrorCode::none},
        {"empty", ErrorCode::none},
        {"used", ErrorCode::fileExists},
        {"plain", ErrorCode::fileExists},
        {"no/such", ErrorCode::pathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FidoMsgBase base;
        base.setBasePath(dir.file(c.name));
        EXPECT_EQ(base.createBase(0, 0), c.expected);
        EXPECT_EQ(base.lastFailure().code, c.expected);
        if (c.expected != ErrorCode::none) {
            EXPECT_EQ(base.lastFailure().file, dir.file(c.name));
        }
    }
    struct stat info;
    ASSERT_EQ(::stat(dir.file("new").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The refused paths must be as they were: the used area keeps its one message and the plain
    // file its content.
    EXPECT_EQ(dir.list("used"), (std::vector<std::string>{"2.msg"}));
    EXPECT_EQ(dir.readFile("plain"), "a file");
}

TEST(FidoToolSideTest, CheckReportsNamesAndShortHeadersAndPassesAWrittenArea) {
    TempDir dir;
    dir.makeDir("area");
    {
        FidoMsgBase writer;
        writer.setBasePath(dir.file("area"));
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(testing::postMessage(writer, testing::MessageFields{}), ErrorCode::none);
        }
    }
    {
        FidoMsgBase clean;
        clean.setBasePath(dir.file("area"));
        clean.setAccess(BaseAccess::readOnly);
        ASSERT_EQ(clean.openBase(), ErrorCode::none);
        std::vector<std::string> faults;
        // The return value says whether the check could run; what it found is in faults. Both
        // checks in this test therefore expect none, although the second finds four faults.
        EXPECT_EQ(clean.checkBase(faults), ErrorCode::none);
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
        EXPECT_EQ(clean.baseFiles().size(), 3u);
    }
    dir.writeFile("area/7.msg", std::string(189, 'x'));      // one byte short of the header
    dir.writeFile("area/2.MSG", testing::buildMsgFile({}));  // a second spelling of 2
    // 70000 is above 65535, the highest number a message can have.
    dir.writeFile("area/70000.msg", testing::buildMsgFile({}));
    dir.writeFile("area/.quillon-0123456789ab.work", "unfinished");
    dir.writeFile("area/README.TXT", "not a message");
    FidoMsgBase base;
    base.setBasePath(dir.file("area"));
    base.setAccess(BaseAccess::readOnly);
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    std::vector<std::string> faults;
    EXPECT_EQ(base.checkBase(faults), ErrorCode::none);
    const auto reported = [&](const std::string& name) {
        for (const std::string& f : faults) {
            // A fault text holds the file name followed by a colon. The colon fixes only the end
            // of the name, so any longer name with the same ending would match as well.
            if (f.find(name + ":") != std::string::npos) return true;
        }
        return false;
    };
    // Five files were added, but README.TXT is no message name and is passed over without a fault.
    EXPECT_EQ(faults.size(), 4u) << ::testing::PrintToString(faults);
    EXPECT_TRUE(reported("7.msg"));
    // Either spelling of message 2 may be the one reported, as nothing here fixes which of them is
    // met first.
    EXPECT_TRUE(reported("2.msg") || reported("2.MSG"));
    EXPECT_TRUE(reported("70000.msg"));
    EXPECT_TRUE(reported(".quillon-0123456789ab.work"));
}

TEST(FidoToolSideTest, ReadOnlyAccessChangesNothing) {
    TempDir dir;
    dir.writeFile("area/2.msg", testing::buildMsgFile({}));
    const std::string before = dir.readFile("area/2.msg");
    FidoMsgBase base;
    base.setBasePath(dir.file("area"));
    base.setAccess(BaseAccess::readOnly);
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    EXPECT_EQ(testing::postMessage(base, testing::MessageFields{}), ErrorCode::accessDenied);
    // setLastRead gives no result to check here; its refusal shows in the listing below, which
    // must contain no lastread file.
    base.setLastRead(3, 2);
    base.seekFirst(1);
    base.deleteMessage();
    EXPECT_EQ(base.getErrorCode(), ErrorCode::accessDenied);
    base.destroy();
    EXPECT_EQ(dir.list("area"), (std::vector<std::string>{"2.msg"}));
    EXPECT_EQ(dir.readFile("area/2.msg"), before);

    // Opening read-only must not create a missing directory, so the listing at the end still holds
    // only area.
    FidoMsgBase missing;
    missing.setBasePath(dir.file("gone"));
    missing.setAccess(BaseAccess::readOnly);
    EXPECT_EQ(missing.openBase(), ErrorCode::pathNotFound);
    EXPECT_EQ(missing.lastFailure().file, dir.file("gone"));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"area"}));
}

// Counted through the system-call table: the message file, then its directory.
TEST(FidoToolSideTest, APostSyncsTheFileAndTheDirectoryOnce) {
    testing::SyscallGuard guard;
    TempDir dir;
    dir.makeDir("area");
    int syncs = 0;
    // A copy of the real function is taken before the table entry is replaced. Calling through the
    // table inside the lambda would call the lambda again without end.
    const auto realSync = platform::syscalls().fsync;
    platform::syscalls().fsync = [&](int fd) {
        ++syncs;
        return realSync(fd);
    };
    FidoMsgBase base;
    base.setBasePath(dir.file("area"));
    ASSERT_EQ(testing::postMessage(base, testing::MessageFields{}), ErrorCode::none);
    EXPECT_EQ(syncs, 2);
    setSyncPolicy(SyncPolicy::unsafeNoSync);
    syncs = 0;
    const ErrorCode unsynced = testing::postMessage(base, testing::MessageFields{});
    // The policy is global, so it is set back before the result is asserted. A failing ASSERT
    // leaves the test at once, and later tests would then run without syncs.
    setSyncPolicy(SyncPolicy::durable);
    ASSERT_EQ(unsynced, ErrorCode::none);
    EXPECT_EQ(syncs, 0);
}

}  // namespace
}  // namespace quillon
