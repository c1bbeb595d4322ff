// A throw-away crashmail installation for the integration tests: inbound, outbound, a
// *.MSG netmail area, a BAD area and one echo area in a temporary directory, our node
// 2:250/20 and the sending node 2:250/10. crashmail is the arm64 build run by qemu-user
// (the x86 builds misread message headers); see docs/peers.md.
#pragma once

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/util/peer_check.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {

constexpr const char* crashmailBinary = "/usr/bin/crashmail";
constexpr const char* echoTag = "TEST.ECHO";

// Empty when crashmail can be run; otherwise why not (for GTEST_SKIP), a failure too where
// peers are required (tests/util/peer_check.h).
inline std::string crashmailMissing() {
    if (::access(crashmailBinary, X_OK) != 0) {
        return peerMissing(
            "crashmail is not installed (tools/install-peers.sh installs crashmail:arm64)");
    }
    const ProgramRun version = runProgram("qemu-aarch64", {crashmailBinary, "VERSION"}, "", {}, 60);
    if (version.exitCode != 0 || version.output.find("CrashMail") == std::string::npos) {
        return peerMissing(
            "crashmail:arm64 does not run under qemu-aarch64 (qemu-user and libc6:arm64 are "
            "needed): " +
            version.output);
    }
    return {};
}

class CrashmailSite final {
  public:
    // exporting: a configuration for SCAN (routes everything to 2:250/10); otherwise for
    // TOSS (imports everything here).
    explicit CrashmailSite(bool exporting = false) {
        for (const char* d : {"in", "out", "tmp", "netmail", "bad", "echo"}) dir.makeDir(d);
        const std::string d = dir.path();
        std::ostringstream p;
        p << "SYSOP \"Test\"\n"
          << "LOGFILE \"" << d << "/crashmail.log\"\nLOGLEVEL 6\n"
          << "DUPEFILE \"" << d << "/dupes\" 200\nDUPEMODE BAD\n"
          << "INBOUND \"" << d << "/in\"\nOUTBOUND \"" << d << "/out\"\n"
          << "TEMPDIR \"" << d << "/tmp\"\nCREATEPKTDIR \"" << d << "/tmp\"\n"
          << "PACKETDIR \"" << d << "/out\"\nSTATSFILE \"" << d << "/stats\"\n"
          << (exporting ? "" : "NOROUTE\n") << "IMPORTSEENBY\nIMPORTEMPTYNETMAIL\n"
          << "AKA 2:250/20\nDOMAIN \"FidoNet\"\n"
          << "NODE 2:250/10 \"\" \"\" AUTOADD\nNODE 1:100/10 \"\" \"\" AUTOADD\n"
          << "NETMAIL \"NETMAIL\" 2:250/20 MSG \"" << d << "/netmail\"\n"
          << "AREA \"BAD\" 2:250/20 MSG \"" << d << "/bad\"\n"
          << "AREA \"" << echoTag << "\" 2:250/20 MSG \"" << d << "/echo\"\nEXPORT 2:250/10\n";
        if (exporting) p << "ROUTE \"*:*/*.*\" \"2:250/10\" 2:250/20\n";
        dir.writeFile("crashmail.prefs", p.str());
    }

    std::string path(const std::string& sub) const { return dir.file(sub); }
    std::vector<std::string> list(const std::string& sub) const { return dir.list(sub); }
    std::string log() const { return dir.readFile("crashmail.log"); }

    ProgramRun toss() const { return run({"TOSS", "NOSECURITY"}); }
    ProgramRun scan() const { return run({"SCAN"}); }

    const TempDir& root() const { return dir; }

  private:
    ProgramRun run(std::vector<std::string> args) const {
        args.insert(args.begin(), {crashmailBinary, "SETTINGS", dir.file("crashmail.prefs")});
        return runProgram("qemu-aarch64", args, dir.path(), {}, 120);
    }

    TempDir dir;
};

}  // namespace quillon::testing
