// The structural check of an Ezycom board: boards Quillon wrote check clean, and each kind of
// damage (the ones the fault and crash tests leave, made here byte by byte at the format's
// offsets) is reported with a line that names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/formats/ezycom/ezycom_fixture.h"

namespace quillon {
namespace {

using testing::Post;
using testing::TempDir;

std::vector<std::string> checkBoard(const TempDir& dir, std::uint16_t board) {
    EzycomMsgBase base;
    base.setBasePath(testing::ezycomId(dir, board));
    base.setAccess(BaseAccess::readOnly);
    EXPECT_EQ(base.openBase(), ErrorCode::none);
    std::vector<std::string> faults;
    EXPECT_EQ(base.checkBase(faults), ErrorCode::none);
    return faults;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// Board 1 with three echomail messages waiting for export (texts "one", "two", "three"),
// and board 2 with one message.
void makeBase(const TempDir& dir) {
    dir.makeDir("AREA1");
    auto one = testing::openEzycom(dir, 1);
    for (const char* line : {"one", "two", "three"}) {
        ASSERT_EQ(testing::postMessage(
                      *one, {.lines = {line}, .mailType = MailType::echo, .echoPending = true}),
                  ErrorCode::none);
    }
    auto two = testing::openEzycom(dir, 2);
    ASSERT_EQ(testing::postMessage(*two, {.to = "Sysop"}), ErrorCode::none);
}

// Overwrites bytes of a file at an offset.
void patch(const TempDir& dir, std::string_view file, std::size_t at, std::string_view bytes) {
    std::string content = dir.readFile(file);
    if (content.size() < at + bytes.size()) content.resize(at + bytes.size(), '\0');
    content.replace(at, bytes.size(), bytes);
    dir.writeFile(file, content);
}

void cut(const TempDir& dir, std::string_view file, std::size_t size) {
    dir.writeFile(file, dir.readFile(file).substr(0, size));
}

TEST(EzycomCheckTest, BoardsQuillonWroteCheckClean) {
    TempDir dir;
    makeBase(dir);
    auto one = testing::openEzycom(dir, 1);
    ASSERT_EQ(testing::postMessage(*one, {.lines = {std::string(20000, 'x')},
                                          .mailType = MailType::net,
                                          .echoPending = true}),
              ErrorCode::none);
    ASSERT_EQ(testing::postMessage(*one, {.received = true}), ErrorCode::none);
    one->seekFirst(2);
    one->readHeader();
    one->deleteMessage();
    EXPECT_EQ(joined(checkBoard(dir, 1)), "");
    EXPECT_EQ(joined(checkBoard(dir, 2)), "");

    EzycomMsgBase created;
    created.setBasePath(testing::ezycomId(dir, 150));
    ASSERT_EQ(created.createBase(0, 0), ErrorCode::none);
    EXPECT_EQ(joined(checkBoard(dir, 150)), "");
}

TEST(EzycomCheckTest, EachDamageIsReported) {
    // Header k (from 0) lies at 186 k; text start at offset 4, text length at 8 of a header.
    // The texts of board 1 are 25, 25 and 27 bytes ("\x01PID: Quillon v1.11\r" is 20, then
    // the line, CR and the zero byte).
    // Fast index entries are 8 bytes: CRC at 0, board at 4, number at 6; board 1's entries
    // are the first three. MsgCount.Bbs holds board b's count at 2 (b - 1).
    struct Case {
        const char* name;
        void (*damage)(const TempDir&);
        const char* reported;
    };
    const Case cases[] = {
        {"headers cut inside a record", [](const TempDir& d) { cut(d, "AREA1/msgh001.bbs", 200); },
         "is not a whole number of 186-byte headers"},
        {"text file emptied", [](const TempDir& d) { cut(d, "AREA1/msgt001.bbs", 0); },
         "does not lie inside the text file"},
        {"text start past the end",
         [](const TempDir& d) {
             patch(d, "AREA1/msgh001.bbs", 186 + 4, std::string("\xff\xff\x00\x00", 4));
         },
         "does not lie inside the text file"},
        {"zero byte overwritten", [](const TempDir& d) { patch(d, "AREA1/msgt001.bbs", 24, "x"); },
         "does not end with its zero byte"},
        {"texts overlap",
         [](const TempDir& d) { patch(d, "AREA1/msgh001.bbs", 186 + 4, std::string(4, '\0')); },
         "overlap"},
        {"count off by one", [](const TempDir& d) { patch(d, "msgcount.bbs", 0, "\x02"); },
         "counts 2 messages, its header file holds 3"},
        {"count file removed",
         [](const TempDir& d) { std::filesystem::remove(d.file("msgcount.bbs")); }, "missing"},
        {"fast index torn", [](const TempDir& d) { cut(d, "msgfast.bbs", 3); },
         "is not a whole number of 8-byte entries"},
        {"fast index entry lost", [](const TempDir& d) { cut(d, "msgfast.bbs", 16); },
         "message 3 of board 1 has no entry"},
        {"fast index entry twice",
         [](const TempDir& d) {
             patch(d, "msgfast.bbs", 8, d.readFile("msgfast.bbs").substr(0, 8));
         },
         "is named twice"},
        {"fast index names a missing message",
         [](const TempDir& d) {
             patch(d, "msgfast.bbs", 32, std::string("\0\0\0\0\x01\0\x04\0", 8));
         },
         "message 4 of board 1 does not exist"},
        {"fast index CRC of another recipient",
         [](const TempDir& d) { patch(d, "msgfast.bbs", 0, std::string(4, '\0')); },
         "carries the CRC of another recipient"},
        {"export flag cleared",
         [](const TempDir& d) { patch(d, "msgexprt.bbs", 0, std::string(1, '\0')); },
         "flag is clear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeBase(dir);
        ASSERT_EQ(joined(checkBoard(dir, 1)), "");
        c.damage(dir);
        const std::string faults = joined(checkBoard(dir, 1));
        EXPECT_NE(faults.find(c.reported), std::string::npos) << faults;
        // Board 2 shares only the base's files with board 1.
        if (std::string_view(c.name).find("fast index") == std::string_view::npos &&
            std::string_view(c.name) != "count file removed") {
            EXPECT_EQ(joined(checkBoard(dir, 2)), "");
        }
    }
}

TEST(EzycomCheckTest, BaseFilesAreTheBoardsAndTheSharedOnes) {
    TempDir dir;
    makeBase(dir);
    EzycomMsgBase base;
    base.setBasePath(testing::ezycomId(dir, 1));
    base.setAccess(BaseAccess::readOnly);
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    EXPECT_EQ(base.baseFiles(),
              (std::vector<std::string>{dir.file("AREA1/msgh001.bbs"),
                                        dir.file("AREA1/msgt001.bbs"), dir.file("msgfast.bbs"),
                                        dir.file("msgexprt.bbs"), dir.file("msgcount.bbs")}));
}

}  // namespace
}  // namespace quillon
