// HudsonMsgBase lifecycle: board numbers, automatic creation, the completeness check, the
// spelling of new files, the base lock.
#include "formats/hudson/hudson_msg_base.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "tests/formats/hudson/hudson_test_util.h"

namespace quillon {
namespace {

using testing::boardPath;
using testing::post;
using testing::Post;
using testing::TempDir;

// The names stand in alphabetical order because tests compare the whole list with dir.list(). An
// additional file in the directory, such as lastread.bbs, therefore fails them just as a missing
// one does.
const std::vector<std::string> lowerBaseFiles = {"msghdr.bbs", "msgidx.bbs", "msginfo.bbs",
                                                 "msgtoidx.bbs", "msgtxt.bbs"};

TEST(HudsonMsgBaseTest, OpenInEmptyDirectoryCreatesAnEmptyBaseInLowerCase) {
    TempDir dir;
    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 1));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    // An empty base reports highest 0 and lowest 1, so a loop from low to high runs zero times.
    EXPECT_EQ(base.getHighMsgNum(), 0);
    EXPECT_EQ(base.getLowMsgNum(), 1);
    EXPECT_FALSE(base.baseExists());
    EXPECT_EQ(base.closeBase(), ErrorCode::none);

    // The listing is taken after the close, with no message written, so it shows what an open and
    // a close leave on their own.
    EXPECT_EQ(dir.list(), lowerBaseFiles);
    const std::string info = dir.readFile("msginfo.bbs");
    ASSERT_EQ(info.size(), 406u);
    EXPECT_EQ(info.substr(0, 2), std::string("\x01\x00", 2));
    // The first word, 1, is the lowest message number. The other 404 bytes are the highest number,
    // the active count and one word for each of 200 boards (2 + 2 + 400), and all of them must be
    // zero.
    EXPECT_EQ(info.find_first_not_of('\0', 2), std::string::npos);
    for (const char* name : {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"}) {
        EXPECT_EQ(dir.readFile(name), "") << name;
    }
}

TEST(HudsonMsgBaseTest, BoardOutsideOneToTwoHundredFailsBeforeAnyFileIsTouched) {
    // Each text takes the place of the three digits with something out of range or not a number.
    // The empty one leaves the first characters of the directory path where the board number is
    // expected.
    for (const char* board : {"000", "201", "999", "abc", "-01", ""}) {
        SCOPED_TRACE(board);
        TempDir dir;
        HudsonMsgBase base;
        base.setBasePath(board + dir.path());
        EXPECT_EQ(base.openBase(), badBoardNumber);
        EXPECT_TRUE(dir.list().empty());
    }
    // The edges are boards.
    for (int board : {1, 200}) {
        TempDir dir;
        EXPECT_EQ(post(boardPath(dir, board), {}), ErrorCode::none) << board;
        // boardActive counts from 0 while boards count from 1: board 1 is entry 0 and board 200 is
        // entry 199, the last word of the record.
        EXPECT_EQ(testing::storedInfo(dir).boardActive[board - 1], 1);
    }
}

TEST(HudsonMsgBaseTest, IncompleteBasesAreRefusedUntouched) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
    };
    const std::string info(406, '\0');
    // The contents are filler, only the sizes matter. substr(187) below leaves one header record,
    // which goes with one 3-byte index entry and one 36-byte name record to make a single message.
    const std::string twoHeaders(2 * 187, 'h');
    // An info file one byte too long is refused even beside empty data files. One byte too short
    // is refused here because a message is present; beside empty data files the next test expects
    // it to be completed.
    const Case cases[] = {
        {"only a header file", {{"MSGHDR.BBS", ""}}},
        {"info file of 407 bytes",
         {{"msginfo.bbs", info + "x"},
          {"msghdr.bbs", ""},
          {"msgtxt.bbs", ""},
          {"msgidx.bbs", ""},
          {"msgtoidx.bbs", ""}}},
        {"info file of 405 bytes beside a message",
         {{"msginfo.bbs", info.substr(1)},
          {"msghdr.bbs", twoHeaders.substr(187)},
          {"msgtxt.bbs", ""},
          {"msgidx.bbs", "iii"},
          {"msgtoidx.bbs", std::string(36, 'n')}}},
        {"name file missing beside a message",
         {{"msginfo.bbs", info},
          {"msghdr.bbs", twoHeaders.substr(187)},
          {"msgtxt.bbs", ""},
          {"msgidx.bbs", "iii"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& [name, bytes] : c.files) dir.writeFile(name, bytes);
        const std::vector<std::string> before = dir.list();
        HudsonMsgBase base;
        base.setBasePath(boardPath(dir, 1));
        EXPECT_EQ(base.openBase(), baseIncomplete);
        // The listing would reveal a file that was added or removed, the byte comparison below a
        // file that was changed in place; "untouched" needs both.
        EXPECT_EQ(dir.list(), before);
        for (const auto& [name, bytes] : c.files) EXPECT_EQ(dir.readFile(name), bytes) << name;
    }
}

// The states a creation leaves when it is cut short (the info file first, empty or whole,
// then the empty data files) are completed, not refused.
TEST(HudsonMsgBaseTest, EmptyBaseHalfCreatedIsCompleted) {
    const HudsonInfoBytes fresh = encodeHudsonInfo(HudsonInfo{});
    const std::string info(fresh.begin(), fresh.end());
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
    };
    const Case cases[] = {
        {"info record and one data file", {{"msginfo.bbs", info}, {"msgidx.bbs", ""}}},
        {"empty info file", {{"msginfo.bbs", ""}}},
        {"info file cut at 405 bytes",
         {{"msginfo.bbs", info.substr(0, 405)},
          {"msghdr.bbs", ""},
          {"msgtxt.bbs", ""},
          {"msgidx.bbs", ""},
          {"msgtoidx.bbs", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& [name, bytes] : c.files) dir.writeFile(name, bytes);
        // A post opens, writes and closes, so the completed base must also accept a message, not
        // merely open.
        ASSERT_EQ(post(boardPath(dir, 1), {}), ErrorCode::none);
        EXPECT_EQ(dir.list(), lowerBaseFiles);
        EXPECT_EQ(testing::readBoard(boardPath(dir, 1)).size(), 1u);
        // Both counters at 1 show that counting started from an empty record, also where the info
        // file was empty or cut short.
        EXPECT_EQ(testing::storedInfo(dir).highMsg, 1);
        EXPECT_EQ(testing::storedInfo(dir).totalActive, 1);
    }
}

TEST(HudsonMsgBaseTest, SetBasePathTakesBoardAndDirectory) {
    // C:\RA\MSGBASE style directories map through QUILLON_DRIVE_<X>; a relative directory
    // is enough to show the split.
    TempDir dir;
    dir.makeDir("MsgBase");
    HudsonMsgBase base;
    base.setBasePath("012" + dir.path() + "/MsgBase");
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    base.beginNewMessage();
    ASSERT_EQ(base.writeMessage(), ErrorCode::none);
    // The leading zero is only padding: "012" is decimal 12, not octal 10.
    EXPECT_EQ(base.getBoardNum(), 12);
    ASSERT_EQ(base.closeBase(), ErrorCode::none);
    EXPECT_EQ(dir.list("MsgBase"), lowerBaseFiles);
}

TEST(HudsonMsgBaseTest, NewFilesFollowAnUpperCaseBase) {
    TempDir dir;
    const HudsonInfoBytes info = encodeHudsonInfo(HudsonInfo{});
    dir.writeFile("MSGINFO.BBS", std::string(info.begin(), info.end()));
    for (const char* name : {"MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"}) {
        dir.writeFile(name, "");
    }
    // The post is marked as pending echo mail because that makes the base write ECHOMAIL.BBS, a
    // file that was not planted above.
    ASSERT_EQ(post(boardPath(dir, 3), {.type = MailType::echo, .echoPending = true}),
              ErrorCode::none);
    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 3));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    // Storing a last-read number creates the second new file, LASTREAD.BBS.
    base.setLastRead(0, 1);
    ASSERT_EQ(base.closeBase(), ErrorCode::none);
    // Five names were planted and two were created. A lower-case twin of any of them would appear
    // as an extra entry and break the comparison.
    EXPECT_EQ(dir.list(),
              (std::vector<std::string>{"ECHOMAIL.BBS", "LASTREAD.BBS", "MSGHDR.BBS", "MSGIDX.BBS",
                                        "MSGINFO.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"}));
    EXPECT_EQ(testing::readBoard(boardPath(dir, 3)).size(), 1u);
}

// With the DOS spellings kept (MSGINFO.BBS, LastRead.Bbs), a base whose files are on disk
// in lower case, as the Linux programs write it, is still found, read and extended.
TEST(HudsonMsgBaseTest, DosSpellingsFindALowerCaseBase) {
    TempDir dir;
    // This post runs before the variable is set, so the base is created under its lower-case
    // names.
    ASSERT_EQ(post(boardPath(dir, 5), {.text = "from a linux tosser\r"}), ErrorCode::none);
    ::setenv("QUILLON_NAME_CASE", "dos", 1);
    // The results are kept and checked only after the variable is cleared. A fatal assertion in
    // between would leave the function early and let the DOS setting leak into later tests of the
    // process.
    const ErrorCode second = post(boardPath(dir, 5), {.text = "second\r"});
    const std::vector<testing::Stored> read = testing::readBoard(boardPath(dir, 5));
    ::unsetenv("QUILLON_NAME_CASE");
    EXPECT_EQ(second, ErrorCode::none);
    // The unchanged list shows that the second post did not start another set of files in upper
    // case beside the first.
    EXPECT_EQ(dir.list(), lowerBaseFiles);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].text, "from a linux tosser\r");
    EXPECT_EQ(read[1].msgNum, 2);
}

TEST(HudsonMsgBaseTest, LockCoversBytes406And407OfTheInfoFile) {
    TempDir dir;
    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 1));
    ASSERT_EQ(base.openBase(), ErrorCode::none);

    std::vector<std::pair<long, long>> ranges;
    platform::Syscalls& calls = platform::syscalls();
    // The real function is copied before it is replaced. The replacement forwards to this copy;
    // calling through the table would make it call itself without end.
    const auto realLock = calls.fcntlLock;
    calls.fcntlLock = [&](int fd, int command, struct flock* range) {
        // Only requests for a write lock are recorded, so the release in unlockBase passes through
        // without adding an entry.
        if (range->l_type == F_WRLCK) ranges.emplace_back(range->l_start, range->l_len);
        return realLock(fd, command, range);
    };
    EXPECT_TRUE(base.lockBase());
    EXPECT_TRUE(base.unlockBase());
    // The replacement holds references to ranges and realLock, so it has to be gone before this
    // function returns.
    platform::restoreSyscalls();
    // A single request must cover both bytes: start 406, length 2. The info record fills bytes 0
    // to 405, so the lock lies just past its end and covers none of its data.
    EXPECT_EQ(ranges, (std::vector<std::pair<long, long>>{{406, 2}}));
    EXPECT_EQ(base.closeBase(), ErrorCode::none);
}

TEST(HudsonMsgBaseTest, RefusedLockRefusesTheMessageAndWritesNothing) {
    TempDir dir;
    ASSERT_EQ(post(boardPath(dir, 1), {}), ErrorCode::none);
    const std::string headersBefore = dir.readFile("msghdr.bbs");

    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 1));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    base.beginNewMessage();
    base.appendLine("never stored");
    platform::Syscalls& calls = platform::syscalls();
    const auto realLock = calls.fcntlLock;
    calls.fcntlLock = [&](int fd, int command, struct flock* range) {
        // Other requests, such as a release, still reach the real function; only taking the lock
        // fails.
        if (range->l_type != F_WRLCK) return realLock(fd, command, range);
        errno = EAGAIN;  // someone else holds it, for every one of the retries
        return -1;
    };
    // Sleeping does nothing here, so the retries pass without real waiting.
    calls.sleep = [](long) {};
    EXPECT_EQ(base.writeMessage(), lockNotHad);
    platform::restoreSyscalls();
    EXPECT_EQ(base.closeBase(), ErrorCode::none);
    EXPECT_EQ(dir.readFile("msghdr.bbs"), headersBefore);
    // The highest number is still the 1 of the first post, so the refused message neither added a
    // header nor used up a number.
    EXPECT_EQ(testing::storedInfo(dir).highMsg, 1);
}

// Two objects of one process do exclude each other (open-file-description locks), so a
// second writer waits for the first instead of sharing its number.
TEST(HudsonMsgBaseTest, SecondObjectCannotTakeAHeldLock) {
    TempDir dir;
    HudsonMsgBase first;
    HudsonMsgBase second;
    first.setBasePath(boardPath(dir, 1));
    // The boards differ but the directory is the same. All boards share one msginfo.bbs, so the
    // lock guards the whole base and not a single board.
    second.setBasePath(boardPath(dir, 2));
    ASSERT_EQ(first.openBase(), ErrorCode::none);
    ASSERT_EQ(second.openBase(), ErrorCode::none);
    ASSERT_TRUE(first.lockBase());
    platform::syscalls().sleep = [](long) {};
    EXPECT_FALSE(second.lockBase());
    platform::restoreSyscalls();
    EXPECT_TRUE(first.unlockBase());
    // Taking the lock now succeeds, which ties the refusal above to the first object holding it.
    EXPECT_TRUE(second.lockBase());
    EXPECT_TRUE(second.unlockBase());
}

}  // namespace
}  // namespace quillon
