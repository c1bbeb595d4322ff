// MSGIDs never repeat, as a downlink's dupe checker sees it: eight quillon processes post 200
// echomail messages each at the same moment into the *.MSG echo area of crashmail node
// 2:250/10; its scan packs them for 2:250/20, whose crashmail tosses the packets with its
// dupe check on and must take every message. Tossing the same packets once more shows that
// the check is on: then every message is a dupe.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/crashmail/crashmail_site.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::ProgramRun;
using testing::TempDir;

constexpr int processes = 8;
constexpr int postsEach = 200;
constexpr int allPosts = processes * postsEach;

// One crashmail node in a temporary directory with a *.MSG echo area TEST.ECHO linked to
// the other node, and a dupe file large enough for every message of the test.
class EchoNode final {
  public:
    EchoNode(const std::string& aka, const std::string& link) {
        for (const char* d : {"in", "out", "tmp", "netmail", "bad", "echo"}) dir.makeDir(d);
        const std::string d = dir.path();
        std::ostringstream p;
        p << "SYSOP \"Test\"\nLOGFILE \"" << d << "/crashmail.log\"\nLOGLEVEL 3\n"
          << "DUPEFILE \"" << d << "/dupes\" 10000\nDUPEMODE BAD\n"
          << "INBOUND \"" << d << "/in\"\nOUTBOUND \"" << d << "/out\"\n"
          << "TEMPDIR \"" << d << "/tmp\"\nCREATEPKTDIR \"" << d << "/tmp\"\n"
          << "PACKETDIR \"" << d << "/out\"\nSTATSFILE \"" << d << "/stats\"\n"
          << "IMPORTSEENBY\nAKA " << aka << "\nDOMAIN \"FidoNet\"\n"
          << "NODE " << link << " \"\" \"\" AUTOADD\n"
          << "NETMAIL \"NETMAIL\" " << aka << " MSG \"" << d << "/netmail\"\n"
          << "AREA \"BAD\" " << aka << " MSG \"" << d << "/bad\"\n"
          << "AREA \"" << testing::echoTag << "\" " << aka << " MSG \"" << d << "/echo\"\n"
          << "EXPORT " << link << "\nROUTE \"*:*/*.*\" \"" << link << "\" " << aka << "\n";
        dir.writeFile("crashmail.prefs", p.str());
    }
    std::string path(const std::string& sub) const { return dir.file(sub); }
    std::vector<std::string> list(const std::string& sub) const { return dir.list(sub); }
    std::string log() const { return dir.readFile("crashmail.log"); }
    ProgramRun run(const std::vector<std::string>& command) const {
        std::vector<std::string> args = {testing::crashmailBinary, "SETTINGS",
                                         dir.file("crashmail.prefs")};
        args.insert(args.end(), command.begin(), command.end());
        return testing::runProgram("qemu-aarch64", args, dir.path(), {}, 1200);
    }

  private:
    TempDir dir;
};

// *.msg files of a directory (crashmail's 1.msg high-water mark left out).
std::size_t messagesIn(const std::string& dir) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        n += entry.path().extension() == ".msg" && entry.path().filename() != "1.msg";
    }
    return n;
}

std::set<std::string> msgIdsIn(const std::string& dir) {
    const std::regex msgId("\x01MSGID: 2:250/10 [0-9a-f]{8}\r");
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string bytes = testing::readWholeFile(entry.path());
        for (std::sregex_iterator m(bytes.begin(), bytes.end(), msgId), end; m != end; ++m) {
            ids.insert(m->str());
        }
    }
    return ids;
}

TEST(CrashmailMsgIdTest, DupeCheckingDownlinkTakesEveryConcurrentPost) {
    if (const std::string why = testing::crashmailMissing(); !why.empty()) GTEST_SKIP() << why;
    const EchoNode uplink("2:250/10", "2:250/20");
    const EchoNode downlink("2:250/20", "2:250/10");
    TempDir work;
    const std::map<std::string, std::string> env = {{"QUILLON_SERIAL_FILE", work.file("serial")}};
    for (int p = 0; p < processes; ++p) {
        for (int n = 0; n < postsEach; ++n) {
            work.writeFile(
                "texts" + std::to_string(p) + "/t" + std::to_string(n) + ".txt",
                "Post " + std::to_string(n) + " of writer " + std::to_string(p) + "\r\n");
        }
    }
    std::vector<ProgramRun> runs(processes);
    std::vector<std::thread> threads;
    for (int p = 0; p < processes; ++p) {
        threads.emplace_back([&, p] {
            runs[p] = testing::runProgram(
                testing::quillonBinary(),
                {"/AF" + uplink.path("echo"),
                 "/R" + work.file("texts" + std::to_string(p)) + "/*.txt", "/O2:250/10", "/YE",
                 std::string("/N") + testing::echoTag, "/FWriter", "/SConcurrent"},
                "", env, 600);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const ProgramRun& r : runs) ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(messagesIn(uplink.path("echo")), std::size_t{allPosts});
    ASSERT_EQ(msgIdsIn(uplink.path("echo")).size(), std::size_t{allPosts});

    const ProgramRun scan = uplink.run({"SCAN"});
    ASSERT_EQ(scan.exitCode, 0) << scan.output;
    std::vector<std::string> packets;
    for (const std::string& name : uplink.list("out")) {
        if (name.ends_with(".pkt")) packets.push_back(name);
    }
    ASSERT_FALSE(packets.empty()) << uplink.log();
    const auto deliver = [&] {
        for (const std::string& name : packets) {
            std::filesystem::copy_file(uplink.path("out/" + name), downlink.path("in/" + name));
        }
    };

    deliver();
    const ProgramRun toss = downlink.run({"TOSS", "NOSECURITY"});
    ASSERT_EQ(toss.exitCode, 0) << toss.output;
    EXPECT_EQ(messagesIn(downlink.path("bad")), 0u) << downlink.log();
    EXPECT_EQ(messagesIn(downlink.path("echo")), std::size_t{allPosts}) << downlink.log();
    EXPECT_EQ(msgIdsIn(downlink.path("echo")), msgIdsIn(uplink.path("echo")));

    // The same packets again: the downlink's dupe check is on and now refuses every one.
    deliver();
    const ProgramRun again = downlink.run({"TOSS", "NOSECURITY"});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(messagesIn(downlink.path("bad")), std::size_t{allPosts}) << downlink.log();
    EXPECT_EQ(messagesIn(downlink.path("echo")), std::size_t{allPosts});
}

}  // namespace
}  // namespace quillon
