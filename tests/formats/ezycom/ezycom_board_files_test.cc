// Board numbers, directories and file names of an Ezycom board, and the files openBase and
// createBase make (only missing ones, in the spelling of the base's existing files).
#include "formats/ezycom/ezycom_board_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/formats/ezycom/ezycom_fixture.h"

namespace quillon {
namespace {

using testing::TempDir;

// The first four characters give the board number and the rest the base path. Boards are grouped
// by hundreds into AREAn with n = (board - 1) / 100 + 1, so board 100 gives 99 / 100 + 1 = 1 and
// board 101 gives 100 / 100 + 1 = 2.
TEST(EzycomBoardFilesTest, SplitsIdentifierIntoBoardAndFiles) {
    struct Case {
        std::string_view identifier;
        std::int32_t board;
        // Ends in one backslash even when the path uses forward slashes. A path that already has
        // it gets no second one, and an empty path stays empty, so the file names remain relative.
        std::string_view basePath;
        // The number is padded with zeros to at least three digits: 7 becomes 007.
        std::string_view headerFile;
        std::string_view textFile;
    };
    const Case cases[] = {
        {"0012C:\\EZY\\MSG", 12, "C:\\EZY\\MSG\\", "C:\\EZY\\MSG\\AREA1\\MsgH012.BBS",
         "C:\\EZY\\MSG\\AREA1\\MsgT012.BBS"},
        {"0100C:\\EZY\\", 100, "C:\\EZY\\", "C:\\EZY\\AREA1\\MsgH100.BBS",
         "C:\\EZY\\AREA1\\MsgT100.BBS"},
        {"0101C:\\EZY", 101, "C:\\EZY\\", "C:\\EZY\\AREA2\\MsgH101.BBS",
         "C:\\EZY\\AREA2\\MsgT101.BBS"},
        {"   7/srv/ezy", 7, "/srv/ezy\\", "/srv/ezy\\AREA1\\MsgH007.BBS",
         "/srv/ezy\\AREA1\\MsgT007.BBS"},
        // Four digits keep all of them: board 1000 never shares MsgH100.BBS with board 100.
        {"1000/srv/ezy", 1000, "/srv/ezy\\", "/srv/ezy\\AREA10\\MsgH1000.BBS",
         "/srv/ezy\\AREA10\\MsgT1000.BBS"},
        {"9999/e", 9999, "/e\\", "/e\\AREA100\\MsgH9999.BBS", "/e\\AREA100\\MsgT9999.BBS"},
        {"0001", 1, "", "AREA1\\MsgH001.BBS", "AREA1\\MsgT001.BBS"},
    };
    // A long path is kept whole, never cut to another directory's name.
    const std::string longPath = "/srv/" + std::string(120, 'd');
    const EzycomBoardFiles longFiles = locateEzycomBoard("0001" + longPath);
    EXPECT_EQ(longFiles.basePath, longPath + "\\");
    EXPECT_EQ(longFiles.headerFile, longPath + "\\AREA1\\MsgH001.BBS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const EzycomBoardFiles files = locateEzycomBoard(c.identifier);
        EXPECT_EQ(files.boardNumber, c.board);
        EXPECT_TRUE(files.isValidBoard());
        EXPECT_EQ(files.basePath, c.basePath);
        EXPECT_EQ(files.headerFile, c.headerFile);
        EXPECT_EQ(files.textFile, c.textFile);
        // The three shared files lie directly in the base path, beside the AREAn directories, so
        // their names don't depend on the board.
        EXPECT_EQ(files.fastIndexFile, std::string(c.basePath) + "MsgFast.Bbs");
        EXPECT_EQ(files.exportFile, std::string(c.basePath) + "MsgExprt.Bbs");
        EXPECT_EQ(files.countFile, std::string(c.basePath) + "MsgCount.Bbs");
    }
    // Zero, letters, a minus sign and an empty identifier give no valid board. The caller learns
    // this from isValidBoard.
    for (std::string_view bad : {"0000/srv/ezy", "abcd/srv/ezy", "-001/srv", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(locateEzycomBoard(bad).isValidBoard());
    }
}

// With no message files to follow, new names are lower case. The upper-case AREA1 doesn't change
// that, and board 150 (149 / 100 + 1 = 2) still finds the lower-case area2.
TEST(EzycomBoardFilesTest, BaseWithoutBoardFilesGetsThemInLowerCase) {
    TempDir dir;
    dir.makeDir("AREA1");
    dir.makeDir("area2");
    for (std::uint16_t board : {3, 150}) {
        auto base = testing::openEzycom(dir, board);
        EXPECT_EQ(base->getHighMsgNum(), 0);
        EXPECT_EQ(base->closeBase(), ErrorCode::none);
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"AREA1", "area2", "msgcount.bbs",
                                                    "msgexprt.bbs", "msgfast.bbs"}));
    EXPECT_EQ(dir.list("AREA1"), (std::vector<std::string>{"msgh003.bbs", "msgt003.bbs"}));
    EXPECT_EQ(dir.list("area2"), (std::vector<std::string>{"msgh150.bbs", "msgt150.bbs"}));
    // Room for 1024 two-byte counts, with board b's at offset 2 (b - 1).
    EXPECT_EQ(dir.readFile("msgcount.bbs"), std::string(2048, '\0'));
    EXPECT_EQ(dir.readFile("msgexprt.bbs"), std::string(1024, '\0'));
    // The fast index grows by one entry per message, so it starts empty instead of at a fixed
    // size.
    EXPECT_EQ(dir.readFile("msgfast.bbs"), "");
}

TEST(EzycomBoardFilesTest, NewBoardFollowsUpperCaseFilesOfTheBase) {
    TempDir dir;
    dir.makeDir("AREA1");
    dir.makeDir("AREA2");
    dir.writeFile("AREA1/MSGH001.BBS", "");
    dir.writeFile("AREA1/MSGT001.BBS", "");
    dir.writeFile("MSGFAST.BBS", "");
    dir.writeFile("MSGCOUNT.BBS", std::string(2048, '\0'));
    dir.writeFile("MSGEXPRT.BBS", std::string(1024, '\0'));

    // A new board next to upper-case files, and one in an AREAn directory still empty.
    for (std::uint16_t board : {2, 101}) {
        // Opening creates the board's missing files. Board 101 belongs to AREA2, which holds no
        // file to copy the spelling from, so the case has to come from elsewhere in the base.
        auto base = testing::openEzycom(dir, board);
        EXPECT_EQ(testing::postMessage(*base, {.lines = {"x"}}), ErrorCode::none);
    }
    EXPECT_EQ(dir.list("AREA1"), (std::vector<std::string>{"MSGH001.BBS", "MSGH002.BBS",
                                                           "MSGT001.BBS", "MSGT002.BBS"}));
    EXPECT_EQ(dir.list("AREA2"), (std::vector<std::string>{"MSGH101.BBS", "MSGT101.BBS"}));
    // The shared files were found whatever their case, and no second spelling was made.
    EXPECT_EQ(dir.list().size(), 5u);
    // Two posts of one 8-byte entry each, both in the file that was already there.
    EXPECT_EQ(dir.readFile("MSGFAST.BBS").size(), 16u);
}

TEST(EzycomBoardFilesTest, DosNameCaseKeepsTheFormatsSpellings) {
    TempDir dir;
    dir.makeDir("AREA1");
    ::setenv("QUILLON_NAME_CASE", "dos", 1);
    // The variable applies to the whole process, so it is set only around the open, which is when
    // the files get their names.
    auto base = testing::openEzycom(dir, 12);
    ::unsetenv("QUILLON_NAME_CASE");
    EXPECT_EQ(dir.list(),
              (std::vector<std::string>{"AREA1", "MsgCount.Bbs", "MsgExprt.Bbs", "Msgfast.Bbs"}));
    EXPECT_EQ(dir.list("AREA1"), (std::vector<std::string>{"MsgH012.BBS", "MsgT012.BBS"}));
}

// Regression: creating a board whose header file was missing emptied its text file.
TEST(EzycomBoardFilesTest, CreatingMissingBoardFilesNeverEmptiesExistingOnes) {
    TempDir dir;
    dir.writeFile("AREA1/msgt005.bbs", "old text\r");
    // The explicit length keeps the zero byte, which would otherwise end the string. The two bytes
    // are a little-endian count of 7 for board 1.
    dir.writeFile("msgcount.bbs", std::string("\x07\x00", 2));
    dir.writeFile("msgexprt.bbs", "\x01");
    dir.writeFile("msgfast.bbs", "12345678");

    auto base = testing::openEzycom(dir, 5);
    // The open above has already added the missing header file, so createBase finds the board's
    // files in place.
    EXPECT_EQ(base->createBase(0, 0), ErrorCode::fileExists);
    EXPECT_EQ(dir.readFile("AREA1/msgt005.bbs"), "old text\r");
    EXPECT_EQ(dir.readFile("AREA1/msgh005.bbs"), "");
    // Shared files shorter than the format defines are extended with zeros, never emptied.
    EXPECT_EQ(dir.readFile("msgcount.bbs"), std::string("\x07", 1) + std::string(2047, '\0'));
    EXPECT_EQ(dir.readFile("msgexprt.bbs"), std::string("\x01", 1) + std::string(1023, '\0'));
    // Already a whole 8-byte entry, and this file has no minimum size, so nothing is appended.
    EXPECT_EQ(dir.readFile("msgfast.bbs"), "12345678");
    EXPECT_FALSE(base->baseExists());
}

// Regression: board 0 created AREA656\MsgH000.BBS and the shared files.
TEST(EzycomBoardFilesTest, BoardZeroFailsBeforeAnythingIsCreated) {
    TempDir dir;
    // In 16 bits 0 - 1 wraps to 65535, and 65535 / 100 + 1 = 656. The directory must exist, or a
    // file creation for board 0 would fail for lack of it and go unnoticed here.
    dir.makeDir("AREA656");
    for (std::string_view number : {"0000", "abcd", "-001"}) {
        SCOPED_TRACE(number);
        EzycomMsgBase base;
        base.setBasePath(std::string(number) + dir.path());
        EXPECT_EQ(base.openBase(), ezycomBadBoardNumber);
        EXPECT_EQ(base.createBase(0, 0), ezycomBadBoardNumber);
        base.beginNewMessage();
        // A write after the failed open must fail too; which error it gives is left open.
        EXPECT_NE(base.writeMessage(), ErrorCode::none);
    }
    EXPECT_EQ(dir.list(), std::vector<std::string>{"AREA656"});
    EXPECT_TRUE(dir.list("AREA656").empty());
}

TEST(EzycomBoardFilesTest, MissingAreaDirectoryIsPathNotFound) {
    TempDir dir;
    ErrorCode result = ErrorCode::none;
    // The helper hands back the base object even when the open fails, and the error arrives
    // through the third argument.
    auto base = testing::openEzycom(dir, 1, &result);
    EXPECT_EQ(result, ErrorCode::pathNotFound);
    // Only files are created on opening, not the AREAn directory.
    EXPECT_FALSE(std::filesystem::exists(dir.file("AREA1")));
    base->beginNewMessage();
    // Writing doesn't retry the open or create anything; it reports that no file is open.
    EXPECT_EQ(base->writeMessage(), ErrorCode::fileNotOpen);
}

}  // namespace
}  // namespace quillon
