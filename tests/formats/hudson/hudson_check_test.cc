// The sysop's side of a Hudson base: createBase makes the empty base and never overwrites
// one, checkBase reports every kind of damage with a line naming the file and passes every
// base the writer leaves, baseFiles lists what exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/hudson/hudson_msg_base.h"
#include "tests/formats/hudson/hudson_test_util.h"

namespace quillon {
namespace {

using testing::boardPath;
using testing::post;
using testing::Post;
using testing::TempDir;

// Compared whole with a directory listing, so the order counts and an extra file fails too. The
// export lists are absent because creating a base makes none.
const std::vector<std::string> lowerBaseFiles = {"msghdr.bbs", "msgidx.bbs", "msginfo.bbs",
                                                 "msgtoidx.bbs", "msgtxt.bbs"};

// Opens read-only, so the check sees the files as they lie and no writer repairs them first. A
// base that refuses to open yields one made-up line, which keeps it from passing as a base without
// faults.
std::vector<std::string> faultsOf(const std::string& path) {
    HudsonMsgBase base;
    base.setBasePath(path);
    base.setAccess(BaseAccess::readOnly);
    if (base.openBase() != ErrorCode::none) return {"does not open"};
    std::vector<std::string> faults;
    // Damage is returned through the vector, not the error code, so a faulty base still gives none
    // here. ASSERT_EQ cannot be used in a function that returns a value.
    EXPECT_EQ(base.checkBase(faults), ErrorCode::none);
    EXPECT_EQ(base.closeBase(), ErrorCode::none);
    return faults;
}

TEST(HudsonCheckTest, CreateBaseMakesTheEmptyBaseOnceAndItsDirectory) {
    TempDir dir;
    const std::string path = "001" + dir.file("msgbase");
    HudsonMsgBase base;
    base.setBasePath(path);
    ASSERT_EQ(base.createBase(0, 0), ErrorCode::none);
    EXPECT_EQ(dir.list("msgbase"), lowerBaseFiles);
    const std::string info = dir.readFile("msgbase/msginfo.bbs");
    // Three two-byte fields (lowest number, highest number, active count) and 200 two-byte board
    // counts: 6 + 400 = 406.
    ASSERT_EQ(info.size(), 406u);
    EXPECT_EQ(info.substr(0, 2), std::string("\x01\x00", 2));  // lowest number 1
    EXPECT_EQ(info.find_first_not_of('\0', 2), std::string::npos);
    for (const char* name : {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"}) {
        EXPECT_EQ(dir.readFile(std::string("msgbase/") + name), "") << name;
    }
    EXPECT_EQ(faultsOf(path), std::vector<std::string>{});

    // Gives the base bytes to lose: a second createBase that truncated the files would change the
    // headers compared below.
    ASSERT_EQ(post(path, {.text = "kept\r"}), ErrorCode::none);
    const std::string headers = dir.readFile("msgbase/msghdr.bbs");
    HudsonMsgBase again;
    again.setBasePath(path);
    EXPECT_EQ(again.createBase(0, 0), ErrorCode::fileExists);
    EXPECT_EQ(again.lastFailure().code, ErrorCode::fileExists);
    EXPECT_EQ(dir.readFile("msgbase/msghdr.bbs"), headers);
    EXPECT_EQ(testing::readBoard(path).size(), 1u);

    // One stray base file is enough to refuse.
    TempDir partial;
    // The upper-case name shows that the refusal does not depend on the lower-case spelling
    // createBase itself uses.
    partial.writeFile("MSGTXT.BBS", "text");
    HudsonMsgBase stray;
    stray.setBasePath(boardPath(partial, 1));
    EXPECT_EQ(stray.createBase(0, 0), ErrorCode::fileExists);
    EXPECT_EQ(partial.list(), std::vector<std::string>{"MSGTXT.BBS"});
}

TEST(HudsonCheckTest, BasesTheWriterLeavesCheckClean) {
    TempDir dir;
    for (int i = 0; i < 3; ++i) {
        // Boards 1, 2, 1 get texts of 0, 300 and 600 characters, so an empty text and texts of
        // several blocks are both checked.
        ASSERT_EQ(
            post(boardPath(dir, 1 + i % 2),
                 {.text = std::string(300 * i, 'x'), .type = MailType::echo, .echoPending = true}),
            ErrorCode::none);
        ASSERT_EQ(post(boardPath(dir, 5), {.type = MailType::net, .echoPending = true}),
                  ErrorCode::none);
    }
    HudsonMsgBase base;
    base.setBasePath(boardPath(dir, 1));
    ASSERT_EQ(base.openBase(), ErrorCode::none);
    // Message 1 is the empty echo message on board 1. It must be found and its header read before
    // the deletion, and the check must then accept what deleting a message with an export entry
    // leaves.
    base.seekFirst(1);
    ASSERT_TRUE(base.seekFound());
    base.readHeader();
    base.deleteMessage();
    ASSERT_EQ(base.closeBase(), ErrorCode::none);
    EXPECT_EQ(faultsOf(boardPath(dir, 1)), std::vector<std::string>{});

    // Only the path is set: baseFiles works without opening the base. Both export lists are
    // expected because echo and net messages were posted as pending.
    HudsonMsgBase files;
    files.setBasePath(boardPath(dir, 1));
    std::vector<std::string> expected;
    for (const char* name : {"msginfo.bbs", "msghdr.bbs", "msgtxt.bbs", "msgidx.bbs",
                             "msgtoidx.bbs", "echomail.bbs", "netmail.bbs"}) {
        expected.push_back(dir.file(name));
    }
    EXPECT_EQ(files.baseFiles(), expected);
}

// Each kind of damage, made in a clean base of three messages (board 1, records 0 to 2),
// gives at least one fault line that names the damaged file and says what is wrong.
TEST(HudsonCheckTest, EveryKindOfDamageIsReportedWithItsFile) {
    struct Case {
        const char* what;
        const char* file;
        std::size_t offset;  // where the bytes go; npos appends, 0 with cut set truncates
        std::string bytes;
        const char* reported;  // a piece of the fault line
        bool cut = false;
    };
    const std::size_t append = std::string::npos;
    const Case cases[] = {
        {"header file cut", "msghdr.bbs", 200, "", "not a whole number", true},
        {"index record missing", "msgidx.bbs", 6, "", "2 index records for 3 headers", true},
        {"text file emptied", "msgtxt.bbs", 0, "", "pass the end of the text file", true},
        {"index number changed", "msgidx.bbs", 3, std::string("\x09\x00", 2),
         "does not match the header"},
        {"second text starts in the first", "msghdr.bbs", 187 + 8, std::string("\x00\x00", 2),
         "overlap"},
        {"number used twice", "msghdr.bbs", 187, std::string("\x01\x00", 2), "used twice"},
        {"board 0", "msghdr.bbs", 26, std::string("\x00", 1), "board 0"},
        {"active count off", "msginfo.bbs", 4, std::string("\x07\x00", 2), "active count 7"},
        {"board count off", "msginfo.bbs", 6, std::string("\x00\x00", 2), "board 1 count 0"},
        {"highest number too low", "msginfo.bbs", 2, std::string("\x01\x00", 2),
         "highest number 1"},
        {"export entry past the headers", "echomail.bbs", append, std::string("\x09\x00", 2),
         "past the 3 headers"},
        // Export entries are header record numbers counted from 0: with three headers,
        // record 3 is the first that does not exist.
        {"export entry at the header count", "echomail.bbs", append, std::string("\x03\x00", 2),
         "names header record 3, past the 3 headers"},
        {"net export entry at the header count", "netmail.bbs", append,
         std::string("\x03\x00", 2), "names header record 3, past the 3 headers"},
        {"name not the recipient", "msgtoidx.bbs", 1, "Z", "is not the header's recipient"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(
                post(boardPath(dir, 1),
                     {.text = std::string(400, 't'), .type = MailType::echo, .echoPending = true}),
                ErrorCode::none);
        }
        ASSERT_EQ(faultsOf(boardPath(dir, 1)), std::vector<std::string>{});
        std::string bytes = dir.readFile(c.file);
        if (c.cut) {
            bytes.resize(c.offset);
        } else if (c.offset == append) {
            bytes += c.bytes;
        } else {
            bytes.replace(c.offset, c.bytes.size(), c.bytes);
        }
        dir.writeFile(c.file, bytes);
        const std::vector<std::string> faults = faultsOf(boardPath(dir, 1));
        SCOPED_TRACE(::testing::PrintToString(faults));
        bool named = false;
        for (const std::string& line : faults) {
            named = named || (line.find(c.reported) != std::string::npos &&
                              line.find(dir.file(c.file)) != std::string::npos);
        }
        EXPECT_TRUE(named);
    }
}


// What a kill while a base is being made can leave: the info file first (empty, half written
// or whole), then the four data files, all of them empty. Opened for reading, such a base is
// the empty base the next writer completes: it lists nothing, changes nothing, and its check
// names each missing file and a short info record. The next post completes it.
TEST(HudsonCheckTest, ACreationCutShortReadsAsEmptyAndNamesWhatTheNextWriterCompletes) {
    struct Case {
        const char* what;
        std::size_t infoBytes;
        std::vector<std::string> dataFiles;  // present, empty
    };
    const Case cases[] = {
        {"empty info file", 0, {}},
        {"half an info record", 203, {}},
        {"whole info record", 406, {}},
        {"two data files", 406, {"msgidx.bbs", "msgtoidx.bbs"}},
        {"all but the text file", 406, {"msgidx.bbs", "msgtoidx.bbs", "msghdr.bbs"}},
        {"data files beside an empty info file", 0,
         {"msgidx.bbs", "msgtoidx.bbs", "msghdr.bbs", "msgtxt.bbs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // An info record as creation writes it: lowest number 1, all else 0.
        std::string info(406, '\0');
        info[0] = 1;
        dir.writeFile("msginfo.bbs", info.substr(0, c.infoBytes));
        for (const std::string& name : c.dataFiles) dir.writeFile(name, "");
        const std::vector<std::string> names = dir.list();

        HudsonMsgBase base;
        base.setBasePath(boardPath(dir, 1));
        base.setAccess(BaseAccess::readOnly);
        ASSERT_EQ(base.openBase(), ErrorCode::none);
        base.seekFirst(1);
        EXPECT_FALSE(base.seekFound());
        base.seekFirstTo("All", "");
        EXPECT_FALSE(base.seekToFound());
        EXPECT_EQ(base.getHighMsgNum(), 0);
        // A reader that asks for a record anyway gets no text (and no crash).
        base.setPosition(0);
        base.readHeader();
        EXPECT_EQ(testing::readText(base), "");
        std::vector<std::string> faults;
        EXPECT_EQ(base.checkBase(faults), ErrorCode::none);
        EXPECT_EQ(base.closeBase(), ErrorCode::none);
        EXPECT_EQ(dir.list(), names);
        for (const std::string& name : names) {
            EXPECT_EQ(dir.readFile(name).size(), name == "msginfo.bbs" ? c.infoBytes : 0u);
        }

        SCOPED_TRACE(::testing::PrintToString(faults));
        std::vector<std::string> named;
        for (const char* file :
             {"msginfo.bbs", "msghdr.bbs", "msgtxt.bbs", "msgidx.bbs", "msgtoidx.bbs"}) {
            const bool missing = std::string(file) != "msginfo.bbs" &&
                                 std::find(c.dataFiles.begin(), c.dataFiles.end(), file) ==
                                     c.dataFiles.end();
            const bool short_ = std::string(file) == "msginfo.bbs" && c.infoBytes != 406;
            if (missing || short_) named.push_back(file);
        }
        ASSERT_EQ(faults.size(), named.size());
        for (std::size_t i = 0; i < faults.size(); ++i) {
            EXPECT_EQ(faults[i].rfind(dir.file(named[i]) + ": ", 0), 0u);
            EXPECT_NE(faults[i].find("the next writer"), std::string::npos);
        }

        ASSERT_EQ(post(boardPath(dir, 1), {.text = "first\r"}), ErrorCode::none);
        EXPECT_EQ(faultsOf(boardPath(dir, 1)), std::vector<std::string>{});
        const std::vector<testing::Stored> stored = testing::readBoard(boardPath(dir, 1));
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].msgNum, 1);
    }
}

// Files that a creation of ours never leaves stay refused: data files without an info file,
// and a data file with bytes beside a missing one.
TEST(HudsonCheckTest, FilesNoCreationOfOursLeavesStayRefused) {
    for (const bool withInfo : {false, true}) {
        SCOPED_TRACE(withInfo ? "info file there" : "no info file");
        TempDir dir;
        if (withInfo) dir.writeFile("msginfo.bbs", std::string(406, '\0'));
        dir.writeFile("msghdr.bbs", withInfo ? std::string(187, 'h') : "");
        dir.writeFile("msgidx.bbs", "");
        HudsonMsgBase base;
        base.setBasePath(boardPath(dir, 1));
        base.setAccess(BaseAccess::readOnly);
        EXPECT_EQ(base.openBase(), static_cast<ErrorCode>(5000));
    }
}

}  // namespace
}  // namespace quillon
