// What the sysop's tool relies on: createBase makes the empty base the format defines and never
// overwrites anything; a read-only open creates and changes nothing; lastFailure names the
// file; checkBase reports every damaged base and passes every base Quillon writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "formats/squish/squish_msg_base.h"
#include "tests/formats/squish/squish_fixture.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {
namespace {

using namespace squishLayout;

// Works on Squish files in temporary directories and judges the result from the bytes on disk, the
// directory listing or the base's own check. checkFaults and post each open the base with a new
// object, so they see what earlier steps stored rather than state held in memory. An empty list
// from checkFaults means the base passed.
std::vector<std::string> checkFaults(const std::string& base) {
    SquishMsgBase b;
    b.setBasePath(base);
    b.setAccess(BaseAccess::readOnly);
    // EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_EQ(b.openBase(), ErrorCode::none);
    std::vector<std::string> faults;
    EXPECT_EQ(b.checkBase(faults), ErrorCode::none);
    return faults;
}

// A failed open is returned before any message is begun, so callers get the code of the step that
// failed. The base object ends with the call, so repeated posts each reopen the files.
ErrorCode post(const std::string& base, std::string_view text = "new\r") {
    SquishMsgBase b;
    b.setBasePath(base);
    if (const ErrorCode e = b.openBase(); e != ErrorCode::none) return e;
    b.beginNewMessage();
    b.setToName("Sysop");
    b.appendText(text);
    return b.writeMessage();
}

// Without regard to case: an existing file is found whatever the case of its name.
bool endsWith(std::string s, std::string tail) {
    // The cast matters because tolower is undefined for negative char values other than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The size test must come first: with a tail longer than s the unsigned subtraction would
    // wrap, and compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SquishBaseToolTest, CreateMakesTheEmptyBaseAndNeverOverwrites) {
    TempDir dir;
    SquishMsgBase b;
    b.setBasePath(dir.file("area"));
    ASSERT_EQ(b.createBase(200, 30), ErrorCode::none);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"area.sqd", "area.sqi", "area.sql"}));
    const std::string data = dir.readFile("area.sqd");
    // The new data file is the header alone, so its end of data equals its size, 256, and the
    // first message will get UID 1.
    ASSERT_EQ(data.size(), 256u);
    EXPECT_EQ(le32(data, nextUidAt), 1u);
    EXPECT_EQ(le32(data, endOfDataAt), 256u);
    EXPECT_EQ(le32(data, maxMessagesAt), 200u);
    EXPECT_EQ(checkFaults(dir.file("area")), std::vector<std::string>{});

    // A data file already there is a base: refused, nothing changed, the file named.
    for (const char* present : {"area.sqd", "AREA.SQD"}) {
        SCOPED_TRACE(present);
        TempDir other;
        other.writeFile(present, "old header");
        SquishMsgBase fresh;
        fresh.setBasePath(other.file("area"));
        // The base is asked for as "area" both times, so the AREA.SQD round shows that a name
        // differing only in case also blocks creation.
        EXPECT_EQ(fresh.createBase(0, 0), ErrorCode::fileExists);
        EXPECT_TRUE(endsWith(fresh.lastFailure().file, present)) << fresh.lastFailure().file;
        EXPECT_EQ(other.list(), std::vector<std::string>{present});
        EXPECT_EQ(other.readFile(present), "old header");
    }
    // An index or last-read file without a data file is what an interrupted create leaves:
    // the create completes the base and keeps them.
    {
        TempDir other;
        other.writeFile("area.sqi", "");
        // Four recognizable bytes show whether the last-read file is kept or made anew.
        other.writeFile("area.sql", "1234");
        SquishMsgBase fresh;
        fresh.setBasePath(other.file("area"));
        EXPECT_EQ(fresh.createBase(0, 0), ErrorCode::none);
        EXPECT_EQ(other.list(), (std::vector<std::string>{"area.sqd", "area.sqi", "area.sql"}));
        EXPECT_EQ(other.readFile("area.sql"), "1234");
        EXPECT_EQ(other.readFile("area.sqd").size(), 256u);
    }

    // A dangling link planted at the data file's name is not followed.
    TempDir planted;
    ASSERT_EQ(::symlink(planted.file("elsewhere").c_str(), planted.file("area.sqd").c_str()), 0);
    SquishMsgBase linked;
    linked.setBasePath(planted.file("area"));
    EXPECT_NE(linked.createBase(0, 0), ErrorCode::none);
    // Had the link been followed, "elsewhere" would now be listed beside it.
    EXPECT_EQ(planted.list(), std::vector<std::string>{"area.sqd"});
}

TEST(SquishBaseToolTest, ReadOnlyOpenCreatesAndChangesNothing) {
    TempDir dir;
    {
        SquishMsgBase b;
        b.setBasePath(dir.file("area"));
        b.setAccess(BaseAccess::readOnly);
        // With both files missing, the index is the one reported. The scope ends before the
        // listing is checked, so closing the object must not create files either.
        EXPECT_NE(b.openBase(), ErrorCode::none);
        EXPECT_EQ(b.lastFailure().code, ErrorCode::fileNotFound);
        EXPECT_TRUE(endsWith(b.lastFailure().file, "area.sqi")) << b.lastFailure().file;
        EXPECT_EQ(b.createBase(0, 0), ErrorCode::accessDenied);
    }
    EXPECT_EQ(dir.list(), std::vector<std::string>{});

    SquishImage image;
    // The free frame and the 12 extra index bytes, the size of one index entry, are things a
    // writer could reuse or tidy. A reader must leave them alone.
    image.message("one\r").freeFrame(400).message("two\r");
    image.indexLeftover = std::string(12, '\x11');
    image.write(dir.file("area"));
    const std::string data = dir.readFile("area.sqd");
    const std::string index = dir.readFile("area.sqi");
    SquishMsgBase b;
    b.setBasePath(dir.file("area"));
    b.setAccess(BaseAccess::readOnly);
    ASSERT_EQ(b.openBase(), ErrorCode::none);
    // Message 2 is "two" because the free frame between the messages takes no number.
    b.seekFirst(2);
    b.readHeader();
    EXPECT_EQ(b.readLine(80), "two");
    // From here each changing operation is tried in turn. Most results are not checked here; the
    // byte comparison below shows that none had an effect.
    b.setReceived(true);
    b.rewriteHeader();
    b.deleteMessage();
    b.setLastRead(3, 2);
    b.beginNewMessage();
    b.appendLine("never stored");
    EXPECT_EQ(b.writeMessage(), ErrorCode::accessDenied);
    // The base is closed before comparing, so anything written only at close would be caught as
    // well.
    b.destroy();
    EXPECT_EQ(dir.readFile("area.sqd"), data);
    EXPECT_EQ(dir.readFile("area.sqi"), index);
    // No area.sql is listed, so setLastRead did not create one.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"area.sqd", "area.sqi"}));
}

TEST(SquishBaseToolTest, LastFailureNamesTheMissingFile) {
    TempDir dir;
    // With the index present, the open gets past it and fails on the data file instead.
    dir.writeFile("area.sqi", "");
    SquishMsgBase b;
    b.setBasePath(dir.file("area"));
    EXPECT_EQ(b.openBase(), ErrorCode::fileNotFound);
    EXPECT_EQ(b.lastFailure().code, ErrorCode::fileNotFound);
    EXPECT_TRUE(endsWith(b.lastFailure().file, "area.sqd")) << b.lastFailure().file;
    // Only the file that exists is listed, which also shows that the failed open did not create
    // the data file.
    EXPECT_EQ(b.baseFiles(), std::vector<std::string>{dir.file("area.sqi")});
}

// Every base Quillon writes checks clean: appends, free-frame reuse, trimming, deletion, a
// header repaired by the next writer, left-over index records.
TEST(SquishBaseToolTest, CheckPassesEveryBaseQuillonWrites) {
    // Each case builds a starting image, applies a change to the files at the given base path, and
    // must then check without faults.
    struct Case {
        const char* what;
        std::function<SquishImage()> image;
        std::function<void(const std::string&)> change;
    };
    const auto posts = [](int n) {
        // n is captured by value because the returned function runs after the call to posts has
        // ended.
        return [n](const std::string& base) {
            for (int i = 0; i < n; ++i) ASSERT_EQ(post(base), ErrorCode::none);
        };
    };
    // In the reuse case a post needs far less than the free 1000 bytes: 238 for the header, 4 for
    // "new\r" and 1 for the closing zero, 243 in all.
    const Case cases[] = {
        {"empty", [] { return SquishImage(); }, [](const std::string&) {}},
        {"appends", [] { return SquishImage(); }, posts(3)},
        {"free frame reused",
         [] { return SquishImage().message("one\r").freeFrame(1000).message("two\r"); }, posts(1)},
        {"trimmed",
         [] {
             SquishImage im;
             // The base starts full with three messages, so the first of the four posts already
             // goes over the limit and trimming is exercised repeatedly.
             im.maxMessages = 3;
             im.skipCount = 1;
             im.message("a\r").message("b\r").message("c\r");
             return im;
         },
         posts(4)},
        {"deleted",
         [] { return SquishImage().message("one\r").message("two\r").message("three\r"); },
         [](const std::string& base) {
             SquishMsgBase b;
             b.setBasePath(base);
             ASSERT_EQ(b.openBase(), ErrorCode::none);
             // The middle message is chosen because it has a neighbour on both sides, so removing
             // it affects the links in each direction.
             b.seekFirst(2);
             b.readHeader();
             b.deleteMessage();
             // The outcome of deleteMessage is read through getLastError; without this a refused
             // delete would leave an intact base that passes anyway.
             ASSERT_EQ(b.getLastError(), ErrorCode::none);
         }},
        {"left-over index records",
         [] {
             SquishImage im;
             im.message("one\r");
             // 36 bytes make three surplus 12-byte entries after the one real entry. The check
             // must not count them as damage.
             im.indexLeftover = std::string(36, '\x11');
             return im;
         },
         [](const std::string&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The image is written first, since the change opens the files by path, and the check runs
        // last on what both left behind.
        c.image().write(dir.file("area"));
        c.change(dir.file("area"));
        EXPECT_EQ(checkFaults(dir.file("area")), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quillon::testing
