// FidoMsgBase, writing: header bytes, control lines, numbering and file names on disk.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "formats/fido/fido_msg_base.h"
#include "formats/fido/fido_records.h"
#include "platform/syscalls.h"
#include "tests/formats/fido/fido_fixture.h"
#include "tests/util/le_bytes.h"
#include "tests/util/syscall_guard.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::le16;
using testing::le32;
using testing::MessageFields;
using testing::TempDir;

// One message through the writing side; returns the new file's bytes ("" when not saved).
std::string postOne(const TempDir& dir, const MessageFields& fields, std::string* name = nullptr) {
    FidoMsgBase base;
    base.setBasePath(dir.path());
    EXPECT_EQ(base.openBase(), ErrorCode::none);
    const ErrorCode e = testing::postMessage(base, fields);
    EXPECT_EQ(e, ErrorCode::none);
    const std::string file = std::to_string(base.getMsgNum()) + ".msg";
    base.destroy();
    if (name) *name = file;
    return e == ErrorCode::none ? dir.readFile(file) : "";
}

TEST(FidoMsgBaseTest, WritesEveryHeaderFieldAtItsOffset) {
    TempDir dir;
    MessageFields fields;
    fields.to = std::string(40, 'T');  // cut to 35 characters
    fields.from = "Sysop";
    fields.subject = "Hello there";
    fields.isPrivate = true;
    fields.lines = {"line one", "", "line three"};
    std::string name;
    const std::string b = postOne(dir, fields, &name);
    ASSERT_EQ(name, "2.msg");  // an empty directory starts at 2
    ASSERT_GE(b.size(), 190u);

    EXPECT_EQ(b.substr(0, 6), std::string("Sysop\0", 6));
    EXPECT_EQ(b.substr(36, 36), std::string(35, 'T') + '\0');
    EXPECT_EQ(b.substr(72, 12), std::string("Hello there\0", 12));
    EXPECT_EQ(b.substr(144, 20), std::string("04 Jul 94  09:05:30\0", 20));
    EXPECT_EQ(le16(b, 164), 0);    // times read
    EXPECT_EQ(le16(b, 166), 20);   // destination node
    EXPECT_EQ(le16(b, 168), 10);   // origin node
    EXPECT_EQ(le16(b, 170), 0);    // cost
    EXPECT_EQ(le16(b, 172), 250);  // origin net
    EXPECT_EQ(le16(b, 174), 250);  // destination net
    // Date written: 1994-07-04 09:05, seconds 0, time word first.
    EXPECT_EQ(le32(b, 176), (((1994u - 1980) << 9 | 7 << 5 | 4) << 16) | (9u << 11 | 5 << 5));
    EXPECT_NE(le32(b, 180), 0u);  // date arrived: the moment of writing
    EXPECT_EQ(le16(b, 184), 0);
    EXPECT_EQ(le16(b, 186), 0x0001 | 0x0100 | 0x0008);  // private, local, sent
    EXPECT_EQ(le16(b, 188), 0);
    // Both zones set: the INTL line comes first; the text ends with the last CR, no NUL.
    EXPECT_EQ(b.substr(190), "\x01INTL 2:250/20 2:250/10\rline one\r\rline three\r");
}

TEST(FidoMsgBaseTest, AddressSettersWriteZoneAndPointLines) {
    struct Case {
        FidoAddress orig, dest;
        std::string text;
    };
    const Case cases[] = {
        // INTL names zone:net/node of both ends only; points are in TOPT and FMPT.
        {{2, 250, 0, 0}, {2, 250, 100, 5}, "\x01TOPT 5\r\x01INTL 2:250/100 2:250/0\r"},
        {{1, 2, 3, 4},
         {1, 5, 6, 0},
         "\x01"
         "FMPT 4\r\x01INTL 1:5/6 1:2/3\r"},
        {{0, 250, 10, 0}, {0, 250, 20, 0}, ""},  // no zones: no INTL
        {{0, 250, 10, 0}, {2, 250, 20, 0}, ""},  // only the destination has one
        {{0, 250, 10, 3},
         {0, 250, 20, 7},
         "\x01"
         "FMPT 3\r\x01TOPT 7\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(formatAddress(c.orig) + " -> " + formatAddress(c.dest));
        TempDir dir;
        MessageFields fields;
        fields.orig = c.orig;
        fields.dest = c.dest;
        EXPECT_EQ(postOne(dir, fields).substr(190), c.text);
    }
}

TEST(FidoMsgBaseTest, PointLineAfterUnfinishedTextStartsANewLine) {
    TempDir dir;
    FidoMsgBase base;
    base.setBasePath(dir.path());
    base.beginNewMessage();
    base.appendText("no line end");
    base.setOrigAddress({2, 250, 10, 1});
    base.setDate("07-04-94");
    base.setTime("09:05");
    ASSERT_EQ(base.writeMessage(), ErrorCode::none);
    const std::string b = dir.readFile("2.msg");
    EXPECT_EQ(b.substr(190),
              "no line end\r\x01"
              "FMPT 1\r");
    EXPECT_EQ(b.substr(155, 9), std::string("09:05:00\0", 9));
}

TEST(FidoMsgBaseTest, DateFieldAndDateWrittenFollowTheTexts) {
    struct Case {
        std::string date, time, field;
        std::uint16_t year, month;
    };
    const Case cases[] = {
        {"07-04-94", "09:05:30", "04 Jul 94  09:05:30", 1994, 7},
        {"12-31-05", "23:59", "31 Dec 05  23:59:00", 2005, 12},
        {"13-04-94", "00:00:00", "04 ??? 94  00:00:00", 1994, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date + " " + c.time);
        TempDir dir;
        MessageFields fields;
        fields.date = c.date;
        fields.time = c.time;
        const std::string b = postOne(dir, fields);
        EXPECT_EQ(b.substr(144, 20), c.field + '\0');
        const std::uint16_t date = le16(b, 178);
        EXPECT_EQ((date >> 9) + 1980, c.year);
        EXPECT_EQ((date >> 5) & 0x0F, c.month & 0x0F);
    }
}

TEST(FidoMsgBaseTest, AttributeSettersChangeOnlyTheirBit) {
    TempDir dir;
    FidoMsgBase base;
    base.setBasePath(dir.path());
    base.beginNewMessage();
    base.setCrash(true);
    base.setCrash(true);
    base.setKillSent(false);  // was clear: stays clear
    base.setAuditRequest(true);
    base.setIsReceipt(true);
    base.setIsReceipt(false);
    base.setFileRequest(true);
    ASSERT_EQ(base.writeMessage(), ErrorCode::none);
    EXPECT_EQ(le16(dir.readFile("2.msg"), 186), 0x0002 | 0x4000 | 0x0800);
}

TEST(FidoMsgBaseTest, NumberFollowsTheHighestAndTheDirectorysNameCase) {
    struct Case {
        std::vector<std::string> existing;
        std::string created;
    };
    const Case cases[] = {
        {{}, "2.msg"},
        {{"2.MSG", "9.MSG"}, "10.MSG"},              // upper-case area stays upper case
        {{"1.msg", "7.msg", "NOTES.MSG"}, "8.msg"},  // names that are no number are ignored
        {{"2.msg", "AAAA0001.TMP"}, "3.msg"},        // a work file is not counted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.existing));
        TempDir dir;
        for (const std::string& f : c.existing) dir.writeFile(f, testing::buildMsgFile({}));
        std::string name;
        postOne(dir, MessageFields{}, &name);
        std::vector<std::string> expected = c.existing;
        expected.push_back(c.created);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.list(), expected);
    }
}

TEST(FidoMsgBaseTest, NumberIsAboveEveryMsgNameOfAnyKindOrCase) {
    // The number scan keeps no names, only figures: a directory, a second spelling or a
    // higher number in upper case beside lower-case messages still takes its number.
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> directories;
        std::string created;
    };
    const Case cases[] = {
        {{}, {"2.msg"}, "3.msg"},
        {{"1.msg", "3.msg"}, {"9.MSG"}, "10.msg"},
        {{"4.msg", "4.MSG"}, {}, "5.MSG"},  // of two spellings the first in byte order
        {{"5.msg", "12.Msg"}, {}, "13.msg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.files) + ::testing::PrintToString(c.directories));
        TempDir dir;
        for (const std::string& f : c.files) dir.writeFile(f, testing::buildMsgFile({}));
        for (const std::string& d : c.directories) dir.makeDir(d);
        std::string name;
        postOne(dir, MessageFields{}, &name);
        std::vector<std::string> expected = c.files;
        expected.insert(expected.end(), c.directories.begin(), c.directories.end());
        expected.push_back(c.created);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.list(), expected);
    }
}

TEST(FidoMsgBaseTest, NumberTakenBetweenScanAndRenameGoesToTheNextFree) {
    // Another writer publishes message 2 between our scan and our rename.
    TempDir dir;
    testing::SyscallGuard guard;
    bool published = false;
    const auto real = platform::syscalls();
    const auto otherWriter = [&](const char* to) {
        if (published) return;
        published = true;
        dir.writeFile(std::string(to).substr(dir.path().size() + 1), testing::buildMsgFile({}));
    };
    platform::syscalls().renameNoReplace = [&, real](const char* from, const char* to) {
        otherWriter(to);
        return real.renameNoReplace(from, to);
    };
    platform::syscalls().linkat = [&, real](int fromDir, const char* from, int toDir,
                                            const char* to, int flags) {
        otherWriter(to);
        return real.linkat(fromDir, from, toDir, to, flags);
    };
    FidoMsgBase base;
    base.setBasePath(dir.path());
    ASSERT_EQ(testing::postMessage(base, MessageFields{}), ErrorCode::none);
    EXPECT_TRUE(published);
    EXPECT_EQ(base.getMsgNum(), 3);
    base.destroy();
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"2.msg", "3.msg"}));
}

TEST(FidoMsgBaseTest, NumberAbove65535IsRefusedAndLeavesNoFile) {
    TempDir dir;
    dir.writeFile("65535.msg", testing::buildMsgFile({}));
    FidoMsgBase base;
    base.setBasePath(dir.path());
    EXPECT_EQ(testing::postMessage(base, MessageFields{}), fido::noFreeMsgNum);
    base.destroy();
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"65535.msg"}));
}

// How the post into a read-only directory went, as the child reports it in its exit code.
enum ReadOnlyPost : int {
    refusedAndEmpty = 0,  // not saved, and nothing left in the directory
    saved = 1,
    leftFiles = 2,
    noReadOnlyDirectory = 3,  // the directory could not be made read-only
};

// Makes dir read-only for this process, whoever it runs as: a read-only bind mount in a
// mount namespace of its own for root (which writes into any directory whatever its mode),
// else the mode 0555 (or, for a root that cannot mount, the mode and an unprivileged user).
bool makeReadOnlyForMe(const std::string& dir) {
    if (::geteuid() != 0) return ::chmod(dir.c_str(), 0555) == 0;
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) {
        return true;
    }
    constexpr uid_t nobody = 65534;
    return ::chmod(dir.c_str(), 0555) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
           ::setresuid(nobody, nobody, nobody) == 0;
}

TEST(FidoMsgBaseTest, MissingOrReadOnlyDirectoryIsNotSavedAndLeavesNothing) {
    TempDir dir;
    {
        FidoMsgBase base;
        base.setBasePath(dir.file("missing"));
        EXPECT_NE(testing::postMessage(base, MessageFields{}), ErrorCode::none);
        EXPECT_EQ(base.getErrorCode(), fido::noWorkName);
    }
    EXPECT_TRUE(dir.list().empty());

    // The read-only half runs in a child, which may change its mounts or its user freely.
    const std::string locked = dir.makeDir("locked");
    ::chmod(dir.path().c_str(), 0755);  // an unprivileged child must reach the directory
    const pid_t child = ::fork();
    if (child == 0) {
        if (!makeReadOnlyForMe(locked)) ::_exit(noReadOnlyDirectory);
        FidoMsgBase base;
        base.setBasePath(locked);
        const ErrorCode e = testing::postMessage(base, MessageFields{});
        base.destroy();
        if (e == ErrorCode::none) ::_exit(saved);
        ::_exit(dir.list("locked").empty() ? refusedAndEmpty : leftFiles);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), noReadOnlyDirectory) << "could not make the directory read-only";
    EXPECT_NE(WEXITSTATUS(status), saved) << "a post into a read-only directory was saved";
    EXPECT_EQ(WEXITSTATUS(status), refusedAndEmpty);
    EXPECT_TRUE(dir.list("locked").empty());
}

TEST(FidoMsgBaseTest, LongTextReachesTheFileWhole) {
    // Longer than the collecting buffer, so the text reaches the file in several writes.
    TempDir dir;
    MessageFields fields;
    fields.orig = {0, 250, 10, 0};
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        fields.lines.push_back("line " + std::to_string(i) + std::string(i % 70, 'x'));
        expected += fields.lines.back() + '\r';
    }
    const std::string b = postOne(dir, fields);
    EXPECT_EQ(b.substr(0, 6), std::string("Sysop\0", 6));
    EXPECT_EQ(b.substr(190), expected);
}

TEST(FidoMsgBaseTest, SecondMessageOfOneObjectStartsClean) {
    TempDir dir;
    FidoMsgBase base;
    base.setBasePath(dir.path());
    MessageFields first;
    first.subject = "A long first subject";
    first.lines = {"first"};
    ASSERT_EQ(testing::postMessage(base, first), ErrorCode::none);
    MessageFields second;
    second.subject = "B";
    second.orig = {0, 1, 1, 0};
    second.lines = {"second"};
    ASSERT_EQ(testing::postMessage(base, second), ErrorCode::none);
    base.destroy();
    const std::string b = dir.readFile("3.msg");
    EXPECT_EQ(b.substr(72, 21), std::string("B\0", 2) + std::string(19, '\0'));
    EXPECT_EQ(b.substr(190), "second\r");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"2.msg", "3.msg"}));
}

}  // namespace
}  // namespace quillon
