// crashmail as the writer of seed bases.
#include "tests/fuzz/peer_seeds.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "msgbase/area_handle.h"
#include "tests/fuzz/format_target.h"
#include "tests/util/run_program.h"

namespace quillon::fuzz {

namespace {

// The arm64 build under qemu-user: the x86 builds misread JAM headers (docs/peers.md).
constexpr const char* crashmailBinary = "/usr/bin/crashmail";
// The packet messages and the AREA line of the preferences both use this tag; it is what ties the
// tossed echomail to the JAM base.
constexpr const char* echoTag = "FUZZ.ECHO";
constexpr int tossTimeoutSeconds = 120;

// Returns -1 when the base does not open, which can never equal the expected count, so a base that
// cannot be opened fails the check after the toss.
int countMessages(const std::string& areaId) {
    AreaHandle area;
    if (!openArea(area, allFormats(), areaId)) return -1;
    int count = 0;
    for (area.get().seekFirst(1); area.get().seekFound(); area.get().seekNext()) ++count;
    (void)closeArea(area);
    return count;
}

// tossed stays false on every early return, so a half-built site never becomes a seed.
struct TossedSite {
    std::string jam;      // directory of the JAM base "base"
    std::string netmail;  // *.MSG directory
    bool tossed = false;
};

// Two Quillon messages in each base, then a packet of four (two echomail, two netmail)
// that crashmail tosses into them.
TossedSite tossIntoQuillonBases() {
    TossedSite site;
    const std::string root = freshSeedDirectory();
    for (const char* d : {"in", "out", "tmp", "bad", "jam", "netmail"}) {
        ::mkdir((root + "/" + d).c_str(), 0755);
    }
    site.jam = root + "/jam";
    site.netmail = root + "/netmail";
    SampleMessage first;
    first.orig = {2, 250, 20, 0};
    SampleMessage second = first;
    second.lines = sampleLines(7);
    if (!writeSampleArea("J" + site.jam + "/base", true, {first, second}) ||
        !writeSampleArea("F" + site.netmail, true, {first, second})) {
        return site;
    }

    // Each turn opens the packet area, posts one message and closes it. Messages 0 and 2 are
    // echomail with the area tag, 1 and 3 are netmail, so each base gains two.
    for (int i = 0; i < 4; ++i) {
        AreaHandle packet;
        if (!openArea(packet, allFormats(), "P" + root + "/in")) return site;
        SampleMessage m;
        m.subject = "Tossed " + std::to_string(i);
        m.lines = sampleLines(2 + i);
        // The id differs for each message, from 43968 to 43971 in decimal, so that no two of the
        // four share a MSGID while the preferences turn on a dupe check.
        m.controlLines = {"\x01MSGID: 2:250/10 " + std::to_string(0xabc0 + i)};
        if (i % 2 == 0) {
            m.areaTag = echoTag;
            m.type = MailType::echo;
        } else {
            m.type = MailType::net;
            m.to = "Sysop";
        }
        packet.get().setPacketRevision(1, 11);
        if (postSample(packet.get(), m) != ErrorCode::none) return site;
        (void)closeArea(packet);
    }

    // The paths and the address must agree with the steps above: INBOUND is where the packets were
    // written, the NETMAIL and echo AREA lines name the two bases already filled, and 2:250/20 is
    // the origin of their sample messages.
    std::ostringstream p;
    p << "SYSOP \"Fuzz\"\nLOGFILE \"" << root << "/crashmail.log\"\nLOGLEVEL 3\n"
      << "DUPEFILE \"" << root << "/dupes\" 200\nDUPEMODE BAD\n"
      << "INBOUND \"" << root << "/in\"\nOUTBOUND \"" << root << "/out\"\n"
      << "TEMPDIR \"" << root << "/tmp\"\nCREATEPKTDIR \"" << root << "/tmp\"\n"
      << "PACKETDIR \"" << root << "/out\"\nSTATSFILE \"" << root << "/stats\"\n"
      << "NOROUTE\nIMPORTSEENBY\nIMPORTEMPTYNETMAIL\nAKA 2:250/20\nDOMAIN \"FidoNet\"\n"
      << "NODE 2:250/10 \"\" \"\" AUTOADD\n"
      << "NETMAIL \"NETMAIL\" 2:250/20 MSG \"" << site.netmail << "\"\n"
      << "AREA \"BAD\" 2:250/20 MSG \"" << root << "/bad\"\n"
      << "AREA \"" << echoTag << "\" 2:250/20 JAM \"" << site.jam << "/base\"\nEXPORT 2:250/10\n";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before crashmail starts and reads it.
    std::ofstream(root + "/crashmail.prefs") << p.str();
    const testing::ProgramRun toss = testing::runProgram(
        "qemu-aarch64",
        {crashmailBinary, "SETTINGS", root + "/crashmail.prefs", "TOSS", "NOSECURITY"}, root, {},
        tossTimeoutSeconds);
    // Both bases must hold their two messages and two tossed ones.
    site.tossed = toss.exitCode == 0 && countMessages("J" + site.jam + "/base") == 4 &&
                  countMessages("F" + site.netmail) == 4;
    // A failed toss is reported with the program's output and its log, on standard error because
    // the mutation driver sends standard output to /dev/null. The target then goes on with its
    // other seeds.
    if (!site.tossed) {
        std::ifstream logFile(root + "/crashmail.log");
        const std::string log((std::istreambuf_iterator<char>(logFile)),
                              std::istreambuf_iterator<char>());
        std::fprintf(stderr, "fuzz: crashmail did not toss (exit %d); no peer seeds\n%s\n%s\n",
                     toss.exitCode, toss.output.c_str(), log.c_str());
    }
    return site;
}

}  // namespace

std::vector<std::string> crashmailSeeds(char letter) {
    // Checked before the static below, so that without the program no bases are built; the empty
    // list leaves the caller with its own seeds.
    if (::access(crashmailBinary, X_OK) != 0) {
        std::fprintf(stderr, "fuzz: crashmail is not installed; no peer seeds\n");
        return {};
    }
    // The toss runs once per process and its result is kept, a failure included: a second call
    // neither tosses nor tries again. Both letters take their files from this one site.
    static const TossedSite site = tossIntoQuillonBases();
    if (!site.tossed) return {};
    if (letter == 'J') return {containerOf(site.jam, {})};
    if (letter == 'F') return {containerOf(site.netmail, {})};
    return {};
}

}  // namespace quillon::fuzz
