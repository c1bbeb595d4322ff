// quillon processes and a peer tosser writing into one JAM base at the same moment: crashmail
// (the arm64 build under qemu-user) tosses a packet of many echomail messages into the area
// while quillon keeps posting. Both sides take the lock on byte 0 of the .jhr file, so every
// message of both must be there once and the base must stay consistent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/stress/area_checks.h"
#include "tests/stress/posting.h"
#include "tests/util/le_bytes.h"
#include "tests/util/peer_check.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::stress {
namespace {

using testing::putLe16;
using testing::TempDir;

constexpr const char* crashmailBinary = "/usr/bin/crashmail";
constexpr const char* echoTag = "STRESS.TEST";
constexpr int tossedMessages = 300;
constexpr int postsPerBatch = 20;
constexpr int quillonWriters = 2;

// Why crashmail cannot be run, or "" (a failure too where peers are required).
std::string crashmailMissing() {
    if (::access(crashmailBinary, X_OK) != 0) {
        return testing::peerMissing(
            "crashmail is not installed (tools/install-peers.sh installs crashmail:arm64)");
    }
    const ProgramRun version =
        testing::runProgram("qemu-aarch64", {crashmailBinary, "VERSION"}, "", {}, 60);
    if (version.output.find("CrashMail") == std::string::npos) {
        return testing::peerMissing(
            "crashmail:arm64 does not run under qemu-aarch64 (qemu-user, libc6:arm64): " +
            version.output);
    }
    return {};
}

// A type 2 packet from 2:250/10 to 2:250/20 with count echomail messages of the area, each
// with its own MSGID and the serial line "Serial toss <n>".
std::string buildPacket(int count) {
    std::string p(pkt::packetHeaderBytes, '\0');
    putLe16(p, pkt::origNodeOffset, 10);
    putLe16(p, pkt::destNodeOffset, 20);
    putLe16(p, pkt::yearOffset, 2024);
    putLe16(p, pkt::monthOffset, 2);
    putLe16(p, pkt::dayOffset, 14);
    putLe16(p, pkt::packetTypeOffset, pkt::packetType);
    putLe16(p, pkt::origNetOffset, 250);
    putLe16(p, pkt::destNetOffset, 250);
    putLe16(p, pkt::origZoneOffset, 2);
    putLe16(p, pkt::destZoneOffset, 2);
    putLe16(p, pkt::origZone2Offset, 2);
    putLe16(p, pkt::destZone2Offset, 2);
    for (int n = 0; n < count; ++n) {
        std::string m(14, '\0');
        putLe16(m, 0, pkt::messageType);
        putLe16(m, 2, 10);
        putLe16(m, 4, 20);
        putLe16(m, 6, 250);
        putLe16(m, 8, 250);
        m += std::string("14 Feb 24  12:00:00") + '\0';
        m += std::string("All") + '\0' + "Tosser" + '\0' + "Tossed " + std::to_string(n) + '\0';
        std::ostringstream text;
        text << "AREA:" << echoTag << "\r\x01MSGID: 2:250/10 " << std::hex << (0x1000 + n)
             << std::dec << "\r" << serialLine("toss", n) << "\rsecond line\r"
             << "SEEN-BY: 250/10\r\x01PATH: 250/10\r";
        m += text.str() + '\0';
        p += m;
    }
    return p + std::string(2, '\0');
}

// crashmail with one JAM echo area at base, tossing everything from 2:250/10.
std::string writeCrashmailConfig(const TempDir& site, const std::string& base) {
    for (const char* d : {"in", "out", "tmp", "netmail", "bad"}) site.makeDir(d);
    const std::string d = site.path();
    std::ostringstream p;
    p << "SYSOP \"Test\"\nLOGFILE \"" << d << "/crashmail.log\"\nLOGLEVEL 6\n"
      << "DUPEFILE \"" << d << "/dupes\" 2000\nDUPEMODE BAD\n"
      << "INBOUND \"" << d << "/in\"\nOUTBOUND \"" << d << "/out\"\n"
      << "TEMPDIR \"" << d << "/tmp\"\nCREATEPKTDIR \"" << d << "/tmp\"\n"
      << "PACKETDIR \"" << d << "/out\"\nSTATSFILE \"" << d << "/stats\"\n"
      << "NOROUTE\nIMPORTSEENBY\nAKA 2:250/20\nDOMAIN \"FidoNet\"\n"
      << "NODE 2:250/10 \"\" \"\" AUTOADD\n"
      << "NETMAIL \"NETMAIL\" 2:250/20 MSG \"" << d << "/netmail\"\n"
      << "AREA \"BAD\" 2:250/20 MSG \"" << d << "/bad\"\n"
      << "AREA \"" << echoTag << "\" 2:250/20 JAM \"" << base << "\"\n";
    return site.writeFile("crashmail.prefs", p.str());
}

TEST(JamPeerStressTest, QuillonAndCrashmailTossIntoOneBaseLoseNothing) {
    if (const std::string why = crashmailMissing(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    TempDir site;
    const std::string base = dir.makeDir("base") + "/news";
    ASSERT_EQ(createArea("J" + base), ErrorCode::none);
    const std::string prefs = writeCrashmailConfig(site, base);
    site.writeFile("in/0000abcd.pkt", buildPacket(tossedMessages));

    // quillon keeps posting batches until the toss is over, so that both write at once.
    std::atomic<bool> tossDone{false};
    ProgramRun toss;
    std::thread tosser([&] {
        toss = testing::runProgram("qemu-aarch64",
                                   {crashmailBinary, "SETTINGS", prefs, "TOSS", "NOSECURITY"},
                                   site.path(), {}, 300);
        tossDone = true;
    });
    std::vector<std::multiset<std::string>> posted(quillonWriters);
    std::vector<std::vector<ProgramRun>> runs(quillonWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < quillonWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int batch = 0; batch < 200 && (batch < 2 || !tossDone); ++batch) {
                const std::string name = "w" + std::to_string(w) + "b" + std::to_string(batch);
                runs[w].push_back(postFiles("J" + base, writePostFiles(dir, name, postsPerBatch)));
                for (int n = 0; n < postsPerBatch; ++n) posted[w].insert(serialLine(name, n));
            }
        });
    }
    tosser.join();
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(toss.exitCode, 0) << toss.output << site.readFile("crashmail.log");

    // crashmail polls for the lock and gives up after about 20 s ("Timeout when trying to
    // lock JAM messagebase"), keeping the packet: two writers posting without pause can hold
    // the lock at every poll on a loaded machine. The packet is then tossed again once the
    // writers are done; its dupe check sets aside (in BAD) what the first toss imported, and
    // also the message it was writing when it gave up, whose MSGID it had already recorded.
    int retosses = 0;
    while (!site.list("in").empty() && retosses < 3 &&
           site.readFile("crashmail.log").find("Timeout when trying to lock JAM messagebase") !=
               std::string::npos) {
        ++retosses;
        toss = testing::runProgram("qemu-aarch64",
                                   {crashmailBinary, "SETTINGS", prefs, "TOSS", "NOSECURITY"},
                                   site.path(), {}, 300);
        EXPECT_EQ(toss.exitCode, 0) << toss.output << site.readFile("crashmail.log");
    }
    RecordProperty("crashmailTossesAfterLockTimeout", retosses);
    EXPECT_TRUE(site.list("in").empty()) << "the packet was not tossed:\n"
                                         << toss.output << site.readFile("crashmail.log");
    std::multiset<std::string> setAside;
    if (retosses == 0) {
        EXPECT_TRUE(site.list("bad").empty()) << site.readFile("crashmail.log");
    } else {
        setAside = linesStartingWith(readArea("F" + site.file("bad")), "Serial ");
    }
    std::multiset<std::string> expected;
    for (int n = 0; n < tossedMessages; ++n) expected.insert(serialLine("toss", n));
    for (int w = 0; w < quillonWriters; ++w) {
        expected.insert(posted[w].begin(), posted[w].end());
        for (const ProgramRun& run : runs[w]) {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(countLines(run, "Message Saved to"), postsPerBatch) << run.output;
        }
    }
    RecordProperty("quillonBatches", static_cast<int>(runs[0].size() + runs[1].size()));

    const ReadBack back = readArea("J" + base);
    ASSERT_TRUE(back.opened);
    const std::multiset<std::string> found = linesStartingWith(back, "Serial ");
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(),
                        std::back_inserter(missing));
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    // Missing may be only a tossed message crashmail set aside, one per lock timeout.
    std::vector<std::string> lost;
    for (const std::string& m : missing) {
        if (!m.starts_with("Serial toss ") || !setAside.count(m)) {
            lost.push_back(m);
        }
    }
    EXPECT_EQ(lost, std::vector<std::string>{}) << site.readFile("crashmail.log");
    EXPECT_LE(missing.size(), static_cast<std::size_t>(retosses)) << site.readFile("crashmail.log");
    RecordProperty("crashmailSetAsideAfterLockTimeout", static_cast<int>(missing.size()));
    for (const std::string& m : setAside) EXPECT_TRUE(m.starts_with("Serial toss ")) << m;
    EXPECT_EQ(back.messages.size(), expected.size() - missing.size());
    EXPECT_EQ(extra, std::vector<std::string>{});
    // crashmail reads the base header once when it opens the area, before it takes the lock
    // for its first message, and writes that copy back with its count raised by one: the
    // posts quillon saved in between are missing from the active count (their messages,
    // index entries and headers are all there). Every other invariant must hold.
    Problems problems;
    for (const std::string& p : checkJam(base)) {
        if (p.starts_with("active count")) {
            RecordProperty("crashmailStaleActiveCount", p);
        } else {
            problems.push_back(p);
        }
    }
    EXPECT_EQ(problems, Problems{});
}

}  // namespace
}  // namespace quillon::stress
