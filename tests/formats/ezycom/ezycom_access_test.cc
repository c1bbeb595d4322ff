// What opening an Ezycom board may create or change: a damaged board (header file without
// its text file) is refused, read-only access creates and changes nothing, a failed open
// leaves no file behind, and netmail is stored for export. Offsets and bits are the
// format's, written as numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "tests/formats/ezycom/ezycom_fixture.h"

namespace quillon {
namespace {

using testing::Post;
using testing::SyscallGuard;
using testing::TempDir;

// Every file below the directory, by relative name, with its bytes; directories as "/".
std::map<std::string, std::string> tree(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        const std::string name = std::filesystem::relative(entry.path(), dir.path()).string();
        files[name] = entry.is_directory() ? "/" : dir.readFile(name);
    }
    return files;
}

// A board 1 holding two messages.
void makeBoard(const TempDir& dir) {
    dir.makeDir("AREA1");
    auto base = testing::openEzycom(dir, 1);
    ASSERT_EQ(testing::postMessage(*base, {.lines = {"one"}}), ErrorCode::none);
    ASSERT_EQ(testing::postMessage(*base, {.lines = {"two"}}), ErrorCode::none);
}

// Regression: a board whose text file was missing got a new, empty one, and the old headers
// then pointed into the texts of the messages posted after (the post reported success).
TEST(EzycomAccessTest, HeaderFileWithoutTextFileIsRefusedAndNothingChanges) {
    TempDir dir;
    makeBoard(dir);
    std::filesystem::remove(dir.file("AREA1/msgt001.bbs"));
    const auto before = tree(dir);

    ErrorCode opened = ErrorCode::none;
    auto base = testing::openEzycom(dir, 1, &opened);
    EXPECT_EQ(toNumber(opened), 2);  // file not found
    EXPECT_EQ(base->lastFailure().file, dir.path() + "/AREA1/MsgT001.BBS");
    EXPECT_EQ(testing::postMessage(*base, {.lines = {"three"}}), ErrorCode::fileNotOpen);
    EXPECT_EQ(base->createBase(0, 0), ErrorCode::fileExists);
    EXPECT_EQ(tree(dir), before);
}

// Regression: quillon-dump of a directory created the Ezycom shared files, and an open that
// failed left them behind.
TEST(EzycomAccessTest, ReadOnlyOpenCreatesAndChangesNothing) {
    struct Case {
        const char* name;
        void (*prepare)(const TempDir&);
        int openResult;  // DOS error number
    };
    const Case cases[] = {
        {"empty directory", [](const TempDir&) {}, 3},  // path not found: no AREA1
        {"AREA1 without files", [](const TempDir& d) { d.makeDir("AREA1"); }, 2},
        {"shared files only",
         [](const TempDir& d) {
             makeBoard(d);
             std::filesystem::remove(d.file("AREA1/msgh001.bbs"));
             std::filesystem::remove(d.file("AREA1/msgt001.bbs"));
         },
         2},
        {"board of two messages", makeBoard, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        const auto before = tree(dir);

        EzycomMsgBase base;
        base.setBasePath(testing::ezycomId(dir, 1));
        base.setAccess(BaseAccess::readOnly);
        EXPECT_EQ(toNumber(base.openBase()), c.openResult);
        if (c.openResult == 0) {
            const auto messages = testing::readBoard(base);
            ASSERT_EQ(messages.size(), 2u);
            EXPECT_EQ(messages[1].lines, std::vector<std::string>{"two"});
            EXPECT_EQ(testing::postMessage(base, {.lines = {"three"}}), ErrorCode::accessDenied);
            base.seekFirst(1);
            base.readHeader();
            base.deleteMessage();
            base.setPrivate(true);
            base.rewriteHeader();
            base.setLastRead(0, 1);
            EXPECT_EQ(base.createBase(0, 0), ErrorCode::accessDenied);
        }
        EXPECT_EQ(base.closeBase(), ErrorCode::none);
        EXPECT_EQ(tree(dir), before);
    }
}

TEST(EzycomAccessTest, FailedOpenLeavesNoFileBehind) {
    {
        SCOPED_TRACE("AREA1 missing");
        TempDir dir;
        ErrorCode opened = ErrorCode::none;
        auto base = testing::openEzycom(dir, 1, &opened);
        EXPECT_EQ(toNumber(opened), 3);  // path not found
        EXPECT_EQ(base->lastFailure().code, opened);
        EXPECT_TRUE(tree(dir).empty());
    }
    {
        // The first create of a new board fails (disk full): nothing was made before it.
        SCOPED_TRACE("first create fails");
        SyscallGuard guard;
        TempDir dir;
        dir.makeDir("AREA1");
        const auto realOpen = platform::syscalls().open;
        platform::syscalls().open = [&](const char* path, int flags, mode_t mode) {
            if ((flags & O_CREAT) != 0) {
                errno = ENOSPC;
                return -1;
            }
            return realOpen(path, flags, mode);
        };
        ErrorCode opened = ErrorCode::none;
        auto base = testing::openEzycom(dir, 1, &opened);
        platform::restoreSyscalls();
        EXPECT_NE(opened, ErrorCode::none);
        EXPECT_EQ(tree(dir), (std::map<std::string, std::string>{{"AREA1", "/"}}));
    }
}

// A dangling link planted at the name of a file the writer creates (a shared file missing
// from the base, or the files of a new board) is never followed: nothing is created outside
// the base directory, and the link stays as it was.
TEST(EzycomAccessTest, DanglingLinkAtANewFileNameIsNotFollowed) {
    for (const std::string planted : {"base/msgcount.bbs", "base/msgfast.bbs", "base/msgexprt.bbs",
                                      "base/AREA1/msgh002.bbs", "base/AREA1/msgt002.bbs"}) {
        SCOPED_TRACE(planted);
        TempDir dir;
        dir.makeDir("base/AREA1");
        const std::string basePath = dir.file("base");
        {
            auto one = testing::openEzycom(basePath, 1);
            ASSERT_EQ(testing::postMessage(*one, {.mailType = MailType::echo, .echoPending = true}),
                      ErrorCode::none);
        }
        std::filesystem::remove(dir.file(planted));
        const std::string victim = dir.file("outside/victim");
        dir.makeDir("outside");
        ASSERT_EQ(::symlink(victim.c_str(), dir.file(planted).c_str()), 0);

        ErrorCode opened = ErrorCode::none;
        const std::uint16_t board = planted.find("002") != std::string::npos ? 2 : 1;
        auto base = testing::openEzycom(basePath, board, &opened);
        if (opened == ErrorCode::none) {
            EXPECT_NE(
                testing::postMessage(*base, {.mailType = MailType::echo, .echoPending = true}),
                ErrorCode::none);
        }
        EXPECT_FALSE(std::filesystem::exists(victim));
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(planted)));
        EXPECT_EQ(dir.list("outside"), std::vector<std::string>{});
    }
}

// The empty board the format defines, with its AREAn directory; never made twice.
TEST(EzycomAccessTest, CreateMakesTheEmptyBoardOnce) {
    TempDir dir;
    EzycomMsgBase base;
    base.setBasePath(testing::ezycomId(dir, 101));
    ASSERT_EQ(base.createBase(0, 0), ErrorCode::none);
    EXPECT_EQ(tree(dir), (std::map<std::string, std::string>{
                             {"area2", "/"},
                             {"area2/msgh101.bbs", ""},
                             {"area2/msgt101.bbs", ""},
                             {"msgcount.bbs", std::string(2048, '\0')},
                             {"msgexprt.bbs", std::string(1024, '\0')},
                             {"msgfast.bbs", ""},
                         }));
    const auto made = tree(dir);
    EXPECT_EQ(base.createBase(0, 0), ErrorCode::fileExists);
    EXPECT_EQ(tree(dir), made);

    base.setAccess(BaseAccess::readOnly);
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    EXPECT_EQ(base.getHighMsgNum(), 0);
    EXPECT_EQ(tree(dir), made);
}

// Netmail waiting to be sent: Sent clear (net attribute 0x02 at offset 31), the net-pending
// bit 0x02 of the message attributes at offset 30, and the board's byte of MsgExprt.Bbs set,
// so that the exporter finds it. Local mail stays unmarked.
TEST(EzycomAccessTest, NetmailIsMarkedForExport) {
    struct Case {
        MailType type;
        bool pending;  // the driver asks for export of echo and net mail
        bool sent;     // and marks local mail sent
        int msgAttr;   // 0x40 local, plus the pending bit
        int netAttr;
        int exportByte;
    };
    const Case cases[] = {
        {MailType::net, true, false, 0x40 | 0x02, 0x00, 1},
        {MailType::echo, true, false, 0x40 | 0x20, 0x00, 1},
        {MailType::local, false, true, 0x40, 0x02, 0},
    };
    std::uint16_t board = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        ++board;
        TempDir dir;
        dir.makeDir("AREA1");
        auto base = testing::openEzycom(dir, board);
        base->beginNewMessage();
        base->setToName("Sysop");
        base->setFromName("Point");
        base->setSubject("Route");
        base->setDate("03-14-24");
        base->setTime("15:09:26");
        base->setLocal(true);
        base->setSent(c.sent);
        base->setEchoPending(c.pending);
        base->setMailType(c.type);
        ASSERT_EQ(base->writeMessage(), ErrorCode::none);

        const std::string header = dir.readFile("AREA1/msgh0" + std::to_string(board) + ".bbs");
        ASSERT_EQ(header.size(), 186u);
        EXPECT_EQ(static_cast<std::uint8_t>(header[30]), c.msgAttr);
        EXPECT_EQ(static_cast<std::uint8_t>(header[31]), c.netAttr);
        const std::string flags = dir.readFile("msgexprt.bbs");
        ASSERT_EQ(flags.size(), 1024u);
        EXPECT_EQ(flags[board - 1], c.exportByte);
        base->seekFirst(1);
        base->readHeader();
        EXPECT_EQ(base->isEchoPending(), c.pending);
        EXPECT_EQ(base->isSent(), c.sent);
    }
}

}  // namespace
}  // namespace quillon
