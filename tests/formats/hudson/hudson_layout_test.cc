// The Hudson layout pinned with the numbers of the format's description, never with the
// product's own constants: record sizes and field offsets of the files, the attribute bits
// of a net mail waiting for export with its NETMAIL.BBS entry, the point control lines (no
// INTL line), and the lock bytes held by an independent process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "formats/hudson/hudson_msg_base.h"
#include "platform/syscalls.h"
#include "tests/formats/hudson/hudson_test_util.h"

namespace quillon {
namespace {

using testing::boardPath;
using testing::le16;
using testing::post;
using testing::TempDir;

int byteAt(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]);
}

// A length-prefixed text field at the offset.
std::string textAt(const std::string& bytes, std::size_t at) {
    return bytes.substr(at + 1, static_cast<std::uint8_t>(bytes[at]));
}

// A point-to-point net mail as the driver stores a /YN post: Sent clear, marked for export.
void postNetmail(const std::string& path) {
    HudsonMsgBase base;
    base.setBasePath(path);
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    base.beginNewMessage();
    base.setToName("Joe");
    base.setFromName("Sysop");
    base.setSubject("Routed");
    base.setOrigAddress({2, 250, 10, 5});
    base.setDestAddress({3, 633, 20, 7});
    base.appendLine("Hello");
    base.setDate("12-24-26");
    base.setTime("21:30");
    base.setLocal(true);
    base.setSent(false);
    base.setEchoPending(true);
    base.setMailType(MailType::net);
    ASSERT_EQ(base.writeMessage(), ErrorCode::none);
    ASSERT_EQ(base.closeBase(), ErrorCode::none);
}

TEST(HudsonLayoutTest, NetmailWaitingForExportAsTheRecordsHoldIt) {
    TempDir dir;
    ASSERT_EQ(post(boardPath(dir, 9), {.text = "first\r"}), ErrorCode::none);
    postNetmail(boardPath(dir, 9));

    const std::string headers = dir.readFile("msghdr.bbs");
    ASSERT_EQ(headers.size(), 2u * 187);
    const std::string h = headers.substr(187);
    EXPECT_EQ(le16(h, 0), 2);   // msgNum
    EXPECT_EQ(le16(h, 8), 1);   // startBlock: after the first message's one block
    EXPECT_EQ(le16(h, 10), 1);  // blockCount
    EXPECT_EQ(le16(h, 12), 633);
    EXPECT_EQ(le16(h, 14), 20);
    EXPECT_EQ(le16(h, 16), 250);
    EXPECT_EQ(le16(h, 18), 10);
    EXPECT_EQ(byteAt(h, 20), 3);  // destination zone
    EXPECT_EQ(byteAt(h, 21), 2);  // origin zone
    // Local (0x40), net mail (0x04), net mail awaiting export (0x02).
    EXPECT_EQ(byteAt(h, 24), 0x46);
    EXPECT_EQ(byteAt(h, 25), 0x00);  // not sent yet
    EXPECT_EQ(byteAt(h, 26), 9);     // board
    EXPECT_EQ(textAt(h, 27), "21:30");
    EXPECT_EQ(textAt(h, 33), "12-24-26");
    EXPECT_EQ(textAt(h, 42), "Joe");
    EXPECT_EQ(textAt(h, 78), "Sysop");
    EXPECT_EQ(textAt(h, 114), "Routed");

    // The export list names header record 1 (records count from 0).
    EXPECT_EQ(dir.readFile("netmail.bbs"), std::string("\x01\x00", 2));
    EXPECT_EQ(dir.readFile("msgidx.bbs"), std::string("\x01\x00\x09\x02\x00\x09", 6));
    const std::string names = dir.readFile("msgtoidx.bbs");
    ASSERT_EQ(names.size(), 2u * 36);
    EXPECT_EQ(textAt(names, 36), "Joe");

    // Points travel as FMPT and TOPT lines; zones are in the header, so there is no INTL line
    // (which would carry zone:net/node only).
    const std::string text = dir.readFile("msgtxt.bbs");
    ASSERT_EQ(text.size(), 2u * 256);
    const std::string body = textAt(text, 256);
    EXPECT_EQ(body,
              "\x01"
              "FMPT 5\r\x01"
              "TOPT 7\rHello\r");
    EXPECT_EQ(body.find("INTL"), std::string::npos);

    const std::string info = dir.readFile("msginfo.bbs");
    ASSERT_EQ(info.size(), 406u);
    EXPECT_EQ(le16(info, 0), 1);          // lowest
    EXPECT_EQ(le16(info, 2), 2);          // highest
    EXPECT_EQ(le16(info, 4), 2);          // active
    EXPECT_EQ(le16(info, 6 + 2 * 8), 2);  // board 9
}

// Another process holding only byte 406 (as DOS writers lock) or only byte 407 (as the Linux
// programs lock) keeps Quillon out; the failure names the info file.
TEST(HudsonLayoutTest, EitherDocumentedLockByteHeldElsewhereRefusesTheWrite) {
    for (const off_t lockedByte : {406, 407}) {
        SCOPED_TRACE(lockedByte);
        TempDir dir;
        ASSERT_EQ(post(boardPath(dir, 1), {.text = "one\r"}), ErrorCode::none);
        int ready[2];
        int release[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = ::open(dir.file("msginfo.bbs").c_str(), O_RDWR);
            struct flock range {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_start = lockedByte;
            range.l_len = 1;
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char done = 0;
            (void)!::read(release[0], &done, 1);
            ::_exit(0);
        }
        char ok = 0;
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        ASSERT_EQ(ok, 'y');

        HudsonMsgBase base;
        base.setBasePath(boardPath(dir, 1));
        ASSERT_EQ(base.openBase(), ErrorCode::none);
        base.beginNewMessage();
        base.appendLine("refused");
        platform::syscalls().sleep = [](long) {};
        EXPECT_EQ(base.writeMessage(), ErrorCode::accessDenied);
        platform::restoreSyscalls();
        EXPECT_EQ(base.lastFailure().code, ErrorCode::lockViolation);
        EXPECT_EQ(base.lastFailure().file, dir.file("msginfo.bbs"));
        EXPECT_EQ(base.closeBase(), ErrorCode::none);

        (void)!::write(release[1], "x", 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
        EXPECT_EQ(testing::readBoard(boardPath(dir, 1)).size(), 1u);
    }
}

}  // namespace
}  // namespace quillon
