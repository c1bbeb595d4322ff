// Netmail leaves the system: the real quillon binary stores a /YN post with Sent clear and
// with the export mark of its format, keeps local mail as sent and echomail as before. The
// bits are read from the files' bytes at the offsets the format documents give.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "msgbase/format_registry.h"
#include "tests/util/le_bytes.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::le16;
using testing::le32;
using testing::ProgramRun;
using testing::readWholeFile;
using testing::TempDir;

// The file of dir whose name folds to name ("" when there is none).
std::string readFolded(const std::string& dir, std::string name) {
    const auto fold = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    name = fold(name);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (fold(entry.path().filename().string()) == name) return readWholeFile(entry.path());
    }
    return {};
}

struct Stored {
    bool sent = false;
    bool exportMark = false;  // only where the format has one
};

// Each format's first message, read from the bytes.
Stored readJam(const std::string& dir) {
    // .jhr: 1024-byte base header, then the message header with Attribute at offset 52:
    // 0x10 sent. JAM keeps no export mark of its own.
    const std::string jhr = readFolded(dir, "area.jhr");
    EXPECT_GE(jhr.size(), 1024u + 56) << "no message header";
    return {.sent = (le32(jhr, 1024 + 52) & 0x10) != 0};
}

Stored readSquish(const std::string& dir) {
    // .sqd: 256-byte base header, 28-byte frame header, then the XMSG with its attribute
    // word first: 0x8 sent, 0x10000 scanned (clear while the tosser still has to export it).
    const std::string sqd = readFolded(dir, "area.sqd");
    EXPECT_GE(sqd.size(), 256u + 28 + 4) << "no message frame";
    const std::uint32_t attr = le32(sqd, 256 + 28);
    return {.sent = (attr & 0x8) != 0, .exportMark = (attr & 0x10000) == 0};
}

Stored readFido(const std::string& dir) {
    // The first message is 2.msg (1.msg is the tossers' high-water mark): the attribute word
    // at offset 186, 0x0008 sent.
    const std::string msg = readFolded(dir, "2.msg");
    EXPECT_GE(msg.size(), 190u) << "no 2.msg";
    return {.sent = (le16(msg, 186) & 0x0008) != 0};
}

Stored readPacket(const std::string& dir) {
    // The packet's only file: 58-byte packet header, then the packed message with its
    // attribute word at offset 10 (0x0008 sent).
    std::string bytes;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        bytes = readWholeFile(entry.path());
    }
    EXPECT_GE(bytes.size(), 58u + 12) << "no packed message";
    return {.sent = (le16(bytes, 58 + 10) & 0x0008) != 0};
}

// Hudson: msghdr.bbs record 0, MsgAttr at offset 24 (0x02 net pending, 0x20 echo pending),
// NetAttr at 25 (0x02 sent); the export lists ECHOMAIL.BBS and NETMAIL.BBS hold 16-bit
// record numbers.
struct HudsonStored {
    Stored stored;
    std::uint8_t msgAttr = 0;
    std::string echoList, netList;
};
HudsonStored readHudson(const std::string& dir) {
    const std::string hdr = readFolded(dir, "msghdr.bbs");
    HudsonStored h;
    h.msgAttr = static_cast<std::uint8_t>(hdr.at(24));
    h.stored.sent = (hdr.at(25) & 0x02) != 0;
    h.echoList = readFolded(dir, "echomail.bbs");
    h.netList = readFolded(dir, "netmail.bbs");
    h.stored.exportMark = !h.echoList.empty() || !h.netList.empty();
    return h;
}

// Ezycom board 1: AREA1/MsgH001.BBS, MsgAttr at offset 30 (0x02 net pending, 0x20 echo
// pending), NetAttr at 31 (0x02 sent); MsgExprt.Bbs holds one byte per board, 1 when mail
// waits for export.
struct EzycomStored {
    Stored stored;
    std::uint8_t msgAttr = 0;
};
EzycomStored readEzycom(const std::string& dir) {
    const std::string hdr = readFolded(dir + "/AREA1", "msgh001.bbs");
    const std::string flags = readFolded(dir, "msgexprt.bbs");
    EzycomStored e;
    e.msgAttr = static_cast<std::uint8_t>(hdr.at(30));
    e.stored.sent = (hdr.at(31) & 0x02) != 0;
    e.stored.exportMark = !flags.empty() && flags[0] == 1;
    return e;
}

struct TypeCase {
    const char* options;  // the /Y options of the post
    bool sent;            // local mail only
    bool exported;        // marked for export where the format has a mark
};
const TypeCase typeCases[] = {
    {"/YN", false, true}, {"/YE", false, true},     {"", true, false},
    {"/YL", true, false}, {"/YE /YN", false, true},  // echomail's flag stays: still mail to be sent
};

std::vector<std::string> optionsOf(const TypeCase& c) {
    std::vector<std::string> split;
    std::string word;
    for (const char ch : std::string(c.options) + " ") {
        if (ch != ' ') {
            word += ch;
        } else if (!word.empty()) {
            split.push_back(word);
            word.clear();
        }
    }
    return split;
}

// JAM and Squish bases are made by their tossers; the tests make them through the library.
void createBase(const std::string& areaId) {
    FormatRegistry registry;
    ASSERT_EQ(registerAllFormats(registry), ErrorCode::none);
    AreaHandle handle;
    ASSERT_TRUE(quillon::createArea(handle, registry, areaId));
    ASSERT_EQ(handle.get().createBase(0, 0), ErrorCode::none);
}

ProgramRun postWith(const std::string& areaId, const TypeCase& c) {
    std::vector<std::string> args = {"/A" + areaId, "/O2:250/10", "/D2:250/20", "/TSysop",
                                     "/NTEST.ECHO"};
    for (const std::string& o : optionsOf(c)) args.push_back(o);
    return testing::runProgram(testing::quillonBinary(), args);
}

TEST(NetmailExportTest, SentAndExportMarkFollowTheMailTypeInEveryFormat) {
    for (const TypeCase& c : typeCases) {
        SCOPED_TRACE(std::string("options \"") + c.options + "\"");
        TempDir dir;
        const std::string jam = dir.makeDir("jam"), squish = dir.makeDir("squish");
        const std::string fido = dir.makeDir("fido"), packet = dir.makeDir("pkt");
        for (const std::string& id :
             {"J" + jam + "/area", "S" + squish + "/area", "F" + fido, "P" + packet}) {
            SCOPED_TRACE(id);
            if (id[0] == 'J' || id[0] == 'S') createBase(id);
            const ProgramRun run = postWith(id, c);
            ASSERT_EQ(run.exitCode, 0) << run.output;
        }
        const Stored squishStored = readSquish(squish);
        for (const Stored& s : {readJam(jam), squishStored, readFido(fido), readPacket(packet)}) {
            EXPECT_EQ(s.sent, c.sent);
        }
        EXPECT_EQ(squishStored.exportMark, c.exported);
    }
}

TEST(NetmailExportTest, HudsonNetmailGoesOnTheNetmailExportList) {
    for (const TypeCase& c : typeCases) {
        SCOPED_TRACE(std::string("options \"") + c.options + "\"");
        TempDir dir;
        const std::string hudson = dir.makeDir("hudson");
        const ProgramRun run = postWith("H001" + hudson, c);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const HudsonStored h = readHudson(hudson);
        EXPECT_EQ(h.stored.sent, c.sent);
        const bool net = std::string(c.options).ends_with("/YN");
        const bool echo = c.exported && !net;
        // One entry, record number 0, on the list of the message's type.
        EXPECT_EQ(h.netList, net ? std::string(2, '\0') : std::string());
        EXPECT_EQ(h.echoList, echo ? std::string(2, '\0') : std::string());
        EXPECT_EQ((h.msgAttr & 0x02) != 0, net);   // net pending
        EXPECT_EQ((h.msgAttr & 0x20) != 0, echo);  // echo pending
    }
}

TEST(NetmailExportTest, EzycomNetmailSetsTheBoardsExportFlag) {
    for (const TypeCase& c : typeCases) {
        SCOPED_TRACE(std::string("options \"") + c.options + "\"");
        TempDir dir;
        const std::string ezycom = dir.makeDir("ezycom");
        dir.makeDir("ezycom/AREA1");
        const ProgramRun run = postWith("E0001" + ezycom, c);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const EzycomStored e = readEzycom(ezycom);
        EXPECT_EQ(e.stored.sent, c.sent);
        EXPECT_EQ(e.stored.exportMark, c.exported);
        const bool net = std::string(c.options).ends_with("/YN");
        EXPECT_EQ((e.msgAttr & 0x02) != 0, net);                 // net pending
        EXPECT_EQ((e.msgAttr & 0x20) != 0, c.exported && !net);  // echo pending
    }
}

}  // namespace
}  // namespace quillon
