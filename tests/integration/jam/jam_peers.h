// The peers of the JAM integration tests and what they need: a private network namespace
// with loopback only, jamnntpd servers on throw-away configurations (each on a port of its
// own, its standard error kept for the failure output) with an NNTP client,
// a crashmail site with one JAM echo area, a type 2 packet reader, and a consistency check
// of a JAM base. See docs/peers.md for why these builds.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <quillon/message.h>

#include "formats/jam/jam_msg_base.h"
#include "support/retried_file_io.h"
#include "tests/formats/jam/jam_fixture.h"
#include "tests/util/peer_check.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon::testing {

constexpr const char* jamnntpdBinary = "/usr/sbin/jamnntpd";
constexpr const char* crashmailBinary = "/usr/bin/crashmail";
// The port of the first jamnntpd of a process; each further one takes the next.
constexpr int firstNntpPort = 5119;
constexpr const char* groupTag = "TEST.AREA";
constexpr const char* groupAka = "2:9999/9999";

// Why jamnntpd cannot be run, or "" (a failure too where peers are required).
inline std::string jamnntpdMissing() {
    if (::access(jamnntpdBinary, X_OK) != 0) {
        return peerMissing(
            "jamnntpd is not installed (tools/install-peers.sh installs jamnntpd:i386)");
    }
    return {};
}

// Why crashmail cannot be run, or "" (a failure too where peers are required).
inline std::string crashmailMissing() {
    if (::access(crashmailBinary, X_OK) != 0) {
        return peerMissing(
            "crashmail is not installed (tools/install-peers.sh installs crashmail:arm64)");
    }
    const ProgramRun version = runProgram("qemu-aarch64", {crashmailBinary, "VERSION"}, "", {}, 60);
    if (version.output.find("CrashMail") == std::string::npos) {
        return peerMissing(
            "crashmail:arm64 does not run under qemu-aarch64 (qemu-user, libc6:arm64): " +
            version.output);
    }
    return {};
}

// Moves this test process into a network namespace of its own with only loopback up, so
// that jamnntpd (which binds every interface) is reachable from nowhere else, and no other
// test's server holds its ports. Empty on success, else why not (a failure too where peers
// are required).
inline std::string enterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) {
        return peerMissing("cannot make a private network namespace (unshare -n needs root): " +
                           std::string(std::strerror(errno)));
    }
    const ProgramRun up = runProgram("ip", {"link", "set", "lo", "up"}, "", {}, 30);
    if (up.exitCode != 0) return peerMissing("ip link set lo up failed: " + up.output);
    return {};
}

// A JAM base made by our own createBase (a peer-made one comes from crashmail).
inline void createJamBase(const std::string& path) {
    JamMsgBase base;
    base.setBasePath(path);
    ASSERT_EQ(base.createBase(0, 0), ErrorCode::none) << path;
}

// Posts the text file with build/quillon as echomail from John Doe at 2:9999/9999.
inline ProgramRun postWithQuillon(const std::string& areaId, const std::string& textFile,
                                  const std::string& subject,
                                  const std::map<std::string, std::string>& env = {}) {
    return runProgram(quillonBinary(),
                      {"/A" + areaId, "/R" + textFile, "/FJohn_Doe", "/TAll", "/S" + subject,
                       "/O2:9999/9999", "/YE"},
                      "", env, 120);
}

// One NNTP connection; every wait is bounded by the socket timeout.
class NntpClient final {
  public:
    explicit NntpClient(int port) {
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                fd = s;
                break;
            }
            ::close(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (fd < 0) return;
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        greeting = readLine();
    }
    NntpClient(const NntpClient&) = delete;
    NntpClient& operator=(const NntpClient&) = delete;
    // Says QUIT and waits for the answer: jamnntpd writes some of a post (the index entry)
    // only when it closes the base at the end of the session.
    ~NntpClient() {
        if (fd < 0) return;
        if (!closed) (void)command("QUIT");
        ::close(fd);
    }

    bool isConnected() const { return fd >= 0 && greeting.starts_with("200"); }

    // Sends one command line and returns the status line.
    std::string command(const std::string& line) {
        send(line + "\r\n");
        return readLine();
    }
    bool login() {
        return command("AUTHINFO USER verify/showto=off,flowed=on").starts_with("381") &&
               command("AUTHINFO PASS verify").starts_with("281");
    }
    // The lines of a multi-line answer up to the lone ".", dot-stuffing undone.
    std::vector<std::string> readBlock() {
        std::vector<std::string> lines;
        for (int guard = 0; guard < 100000; ++guard) {
            std::string line = readLine();
            if (line == "." || (line.empty() && closed)) break;
            if (line.starts_with("..")) line.erase(0, 1);
            lines.push_back(std::move(line));
        }
        return lines;
    }
    // Posts an article (header lines, a blank line, body lines); the final status line.
    std::string post(const std::vector<std::string>& article) {
        if (!command("POST").starts_with("340")) return "POST refused";
        std::string bytes;
        for (const std::string& line : article)
            bytes += (line.starts_with(".") ? "." : "") + line + "\r\n";
        send(bytes + ".\r\n");
        return readLine();
    }

    std::string greeting;

  private:
    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // One line without its CR LF; empty (and closed set) when the connection ends or times out.
    std::string readLine() {
        for (;;) {
            const std::size_t end = pending.find("\r\n");
            if (end != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                return line;
            }
            char buffer[4096];
            const ssize_t n = fd >= 0 ? ::recv(fd, buffer, sizeof buffer, 0) : -1;
            if (n <= 0) {
                closed = true;
                return {};
            }
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int fd = -1;
    bool closed = false;
    std::string pending;
};

struct Article {
    std::map<std::string, std::string> headers;
    std::vector<std::string> body;
};

// The article as the reader gets it: headers up to the blank line, then the body (with the
// space-stuffing of format=flowed undone; the test lines have no trailing blanks).
inline Article fetchArticle(NntpClient& nntp, int number) {
    Article article;
    if (!nntp.command("ARTICLE " + std::to_string(number)).starts_with("220")) return article;
    bool inBody = false;
    for (std::string& line : nntp.readBlock()) {
        if (!inBody && line.empty()) {
            inBody = true;
        } else if (inBody) {
            if (article.headers["Content-Type"].find("format=flowed") != std::string::npos &&
                line.starts_with(" ")) {
                line.erase(0, 1);
            }
            article.body.push_back(std::move(line));
        } else if (const std::size_t colon = line.find(": "); colon != std::string::npos) {
            article.headers[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    return article;
}

// jamnntpd serving one JAM base as TEST.AREA on a temporary configuration; stopped (and
// reaped) by the destructor. Run it only inside enterPrivateNetwork(). Each server of the
// process listens on a port no earlier one used: a stopped server's port stays taken while
// its connections linger in TIME-WAIT, and jamnntpd does not reuse such an address.
class JamNntpd final {
  public:
    explicit JamNntpd(const std::string& basePath) : listenPort(nextPort()) {
        dir.writeFile("groups", std::string(groupTag) + " A " + groupAka + " " + basePath + "\n");
        dir.writeFile("allow", "127.0.0.1 * *\n");
        dir.writeFile("users", "verify verify * * \"*\"\n");
        dir.writeFile("xlat", "read * unknown-8bit\npost * \"\"\n");
        const std::vector<std::string> args = {jamnntpdBinary,
                                               "-p",
                                               std::to_string(listenPort),
                                               "-g",
                                               dir.file("groups"),
                                               "-a",
                                               dir.file("allow"),
                                               "-u",
                                               dir.file("users"),
                                               "-x",
                                               dir.file("xlat"),
                                               "-l",
                                               dir.file("log"),
                                               "-noecholog",
                                               "-noencode",
                                               "-def_flowed",
                                               "on",
                                               "-def_showto",
                                               "off",
                                               "-max",
                                               "10"};
        const std::string output = dir.file("output");
        pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDONLY);
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    JamNntpd(const JamNntpd&) = delete;
    JamNntpd& operator=(const JamNntpd&) = delete;
    ~JamNntpd() {
        if (pid <= 0 || hasEnded()) return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (hasEnded()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    int port() const { return listenPort; }

    // What to show when the server cannot be reached or misbehaves: its log, what it wrote
    // to its standard output and error, and how it ended if it did.
    std::string log() {
        std::string text = "jamnntpd on port " + std::to_string(listenPort);
        if (hasEnded()) {
            text += WIFEXITED(endStatus)
                        ? " exited with status " + std::to_string(WEXITSTATUS(endStatus))
                        : " was ended by signal " + std::to_string(WTERMSIG(endStatus));
        } else {
            text += " is running";
        }
        return text + "\n--- log ---\n" + dir.readFile("log") + "\n--- output ---\n" +
               dir.readFile("output");
    }

  private:
    static int nextPort() {
        static int port = firstNntpPort;
        return port++;
    }
    bool hasEnded() {
        if (ended) return true;
        if (pid > 0 && ::waitpid(pid, &endStatus, WNOHANG) == pid) ended = true;
        return ended;
    }

    TempDir dir;
    int listenPort;
    pid_t pid = -1;
    bool ended = false;
    int endStatus = 0;
};

// A crashmail site with one JAM echo area TEST.ECHO at <root>/echo/test, our node
// 2:9999/9999, everything routed to 2:9999/1 when scanning.
class CrashmailJamSite final {
  public:
    CrashmailJamSite() {
        for (const char* d : {"in", "out", "tmp", "netmail", "bad", "echo"}) dir.makeDir(d);
        const std::string d = dir.path();
        std::ostringstream p;
        p << "SYSOP \"Test\"\nLOGFILE \"" << d << "/crashmail.log\"\nLOGLEVEL 6\n"
          << "DUPEFILE \"" << d << "/dupes\" 200\nDUPEMODE BAD\n"
          << "INBOUND \"" << d << "/in\"\nOUTBOUND \"" << d << "/out\"\n"
          << "TEMPDIR \"" << d << "/tmp\"\nCREATEPKTDIR \"" << d << "/tmp\"\n"
          << "PACKETDIR \"" << d << "/out\"\nSTATSFILE \"" << d << "/stats\"\n"
          << "AKA 2:9999/9999\nDOMAIN \"FidoNet\"\nNODE 2:9999/1 \"\" \"\" AUTOADD\n"
          << "NETMAIL \"NETMAIL\" 2:9999/9999 MSG \"" << d << "/netmail\"\n"
          << "AREA \"BAD\" 2:9999/9999 MSG \"" << d << "/bad\"\n"
          << "AREA \"TEST.ECHO\" 2:9999/9999 JAM \"" << d << "/echo/test\"\n"
          << "EXPORT 2:9999/1\nROUTE \"*:*/*.*\" \"2:9999/1\" 2:9999/9999\n";
        dir.writeFile("crashmail.prefs", p.str());
    }
    std::string basePath() const { return dir.file("echo/test"); }
    std::string file(const std::string& sub) const { return dir.file(sub); }
    std::vector<std::string> list(const std::string& sub) const { return dir.list(sub); }
    std::string log() const { return dir.readFile("crashmail.log"); }
    ProgramRun scan() const {
        return runProgram("qemu-aarch64",
                          {crashmailBinary, "SETTINGS", dir.file("crashmail.prefs"), "SCAN"},
                          dir.path(), {}, 120);
    }

  private:
    TempDir dir;
};

// The messages of a type 2 packet, read here byte by byte (not by our packet reader): the
// names, subject and the whole text (control lines and all; lines() splits it at CR).
inline std::vector<Message> readPacket(const std::string& bytes) {
    std::vector<Message> messages;
    std::size_t at = 58;  // packet header
    const auto cString = [&](std::size_t limit) {
        const std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos || end - at > limit) {
            at = bytes.size();
            return std::string();
        }
        std::string s = bytes.substr(at, end - at);
        at = end + 1;
        return s;
    };
    while (at + 14 <= bytes.size() && bytes[at] == 2 && bytes[at + 1] == 0) {
        at += 14;  // type, nodes, nets, attribute, cost
        Message m;
        (void)cString(20);  // date
        m.to = cString(36);
        m.from = cString(36);
        m.subject = cString(72);
        m.text = cString(1 << 20);
        messages.push_back(std::move(m));
    }
    return messages;
}

// Every index entry names a complete header with its own number, texts do not overlap,
// and the counters agree with the messages. Returns the subjects in number order.
inline std::vector<std::string> expectConsistentBase(const std::string& path) {
    const std::string jhr = readWholeFile(path + ".jhr");
    const std::string jdx = readWholeFile(path + ".jdx");
    const std::string jdt = readWholeFile(path + ".jdt");
    EXPECT_EQ(jdx.size() % 8, 0u);
    const std::uint32_t base = le32(jhr, 20);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> texts;
    for (std::size_t k = 0; k * 8 + 8 <= jdx.size(); ++k) {
        const std::uint32_t offset = le32(jdx, k * 8 + 4);
        SCOPED_TRACE("entry " + std::to_string(k));
        EXPECT_GE(offset, 1024u);
        EXPECT_LE(offset + 76u, jhr.size());
        if (offset + 76u > jhr.size()) continue;
        EXPECT_EQ(jhr.substr(offset, 4), std::string("JAM\0", 4));
        EXPECT_EQ(le32(jhr, offset + 48), base + k);
        EXPECT_LE(offset + 76u + le32(jhr, offset + 8), jhr.size());
        texts.emplace_back(le32(jhr, offset + 60), le32(jhr, offset + 64));
    }
    std::sort(texts.begin(), texts.end());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_LE(texts[i].first + std::uint64_t{texts[i].second}, jdt.size());
        if (i + 1 < texts.size()) {
            EXPECT_LE(texts[i].first + std::uint64_t{texts[i].second}, texts[i + 1].first);
        }
    }
    EXPECT_EQ(le32(jhr, 12), jdx.size() / 8);  // active: nothing was deleted
    EXPECT_GE(le32(jhr, 8), jdx.size() / 8);   // modification counter

    std::vector<std::string> subjects;
    JamMsgBase reader;
    reader.setAccess(BaseAccess::readOnly);
    reader.setBasePath(path);
    EXPECT_EQ(reader.openBase(), ErrorCode::none);
    // Every base the peers and Quillon write checks clean.
    std::vector<std::string> faults;
    EXPECT_EQ(reader.checkBase(faults), ErrorCode::none);
    EXPECT_TRUE(faults.empty()) << faults.front();
    reader.seekFirst(0);
    for (int guard = 0; guard < 100000 && reader.seekFound(); ++guard) {
        reader.readHeader();
        EXPECT_EQ(reader.getLastError(), ErrorCode::none);
        subjects.push_back(reader.getSubject());
        reader.seekNext();
    }
    return subjects;
}

}  // namespace quillon::testing
