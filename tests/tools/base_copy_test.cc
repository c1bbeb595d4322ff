// quillon-base copy through the real program: 1 000 messages Hudson -> JAM -> Squish ->
// *.MSG come through whole and the source stays byte for byte as it was; what a target
// cannot hold is summarised; a copy into the source itself is refused; a failure half-way
// leaves the target with exactly the messages before the one that failed.
#include "tools/base_copy.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quillon/area.h>
#include <quillon/message.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/integration/crashmail/crashmail_site.h"
#include "tests/library/sample_messages.h"
#include "tests/util/fail_nth.h"
#include "tests/util/peer_check.h"
#include "tests/util/plain_transfers.h"
#include "tests/util/run_program.h"
#include "tests/util/syscall_guard.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramRun;
using testing::TempDir;

ProgramRun copy(const std::string& from, const std::string& to,
                std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"copy", from, to};
    args.insert(args.end(), more.begin(), more.end());
    return testing::runProgram(testing::quillonBaseBinary(), args);
}

// quillon-base with args under a file size limit (ulimit -f); standard output and standard
// error kept apart. The exit code, or 128 + the signal that ended it.
struct SplitRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

SplitRun runLimited(const std::vector<std::string>& args, rlim_t fileSizeBytes,
                    const TempDir& dir) {
    std::vector<std::string> argv = {testing::quillonBaseBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string outFile = dir.file("run.out");
    const std::string errFile = dir.file("run.err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(127);
        }
        ::close_range(3, ~0U, 0);
        ::signal(SIGXFSZ, SIG_DFL);  // the program itself ignores it
        const rlimit limit{fileSizeBytes, fileSizeBytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    SplitRun run;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = testing::readWholeFile(outFile);
    run.err = testing::readWholeFile(errFile);
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return run;
}

// Every file below a directory with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files[entry.path().string()] = testing::readWholeFile(entry.path().string());
        }
    }
    return files;
}

// An area made with the messages in one batched run.
void makeArea(const std::string& id, const std::vector<Message>& messages) {
    auto area = Area::open(id, Area::createIfMissing);
    ASSERT_TRUE(area) << area.error().message();
    ASSERT_TRUE(area->beginBatch());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        ASSERT_TRUE(area->append(messages[i])) << i;
        if (i % 100 == 99) {
            ASSERT_TRUE(area->commitBatch() && area->beginBatch());
        }
    }
    ASSERT_TRUE(area->commitBatch());
}

std::vector<Message> readAll(const std::string& id) {
    std::vector<Message> messages;
    auto area = Area::open(id, Area::readOnly);
    if (!area) {
        ADD_FAILURE() << id << ": " << area.error().message();
        return messages;
    }
    for (const Message& m : area->messages()) messages.push_back(m);
    EXPECT_FALSE(area->walkError().isFailure()) << area->walkError().message();
    return messages;
}

std::vector<std::string> withoutAddressingLines(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (!line.starts_with("INTL ") && !line.starts_with("FMPT ") &&
            !line.starts_with("TOPT ")) {
            kept.push_back(line);
        }
    }
    return kept;
}

// The headers and texts of two readings, message by message in order (numbers aside).
void expectSameMessages(const std::vector<Message>& expected, const std::vector<Message>& got,
                        const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(what + ", message " + std::to_string(i + 1));
        const Message& e = expected[i];
        const Message& g = got[i];
        EXPECT_EQ(g.text, e.text);
        EXPECT_EQ(g.from, e.from);
        EXPECT_EQ(g.to, e.to);
        EXPECT_EQ(g.subject, e.subject);
        EXPECT_EQ(g.written, e.written);
        EXPECT_EQ(g.orig, e.orig);
        EXPECT_EQ(g.dest, e.dest);
        EXPECT_EQ(g.attributes, e.attributes);
        // *.MSG writes INTL from the addresses, which are compared above.
        EXPECT_EQ(withoutAddressingLines(g.controlLines), withoutAddressingLines(e.controlLines));
        if (::testing::Test::HasFailure()) return;
    }
}

std::string lastLine(const std::string& output) {
    const std::vector<std::string> lines = testing::splitLines(output);
    return lines.empty() ? std::string() : lines.back();
}

TEST(BaseCopyTest, ThousandMessagesGoHudsonToJamToSquishToMsgWhole) {
    constexpr int count = 1000;
    TempDir dir;
    const std::string hudson = "H001" + dir.makeDir("hudson") + "/";
    makeArea(hudson, testing::sampleMessages(count));
    {
        auto area = Area::open(hudson, Area::readWrite);
        ASSERT_TRUE(area);
        ASSERT_TRUE(area->setLastRead(0, 17));  // a last-read file the copy must not touch
    }
    const std::vector<Message> original = readAll(hudson);
    ASSERT_EQ(original.size(), std::size_t{count});
    const auto before = snapshot(dir.file("hudson"));

    const std::string chain[] = {hudson, "J" + dir.file("jam/echo"), "S" + dir.file("sq/echo"),
                                 "F" + dir.file("netmail")};
    dir.makeDir("jam");
    dir.makeDir("sq");
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        const auto sourceBefore = snapshot(dir.path());
        const ProgramRun run = copy(chain[i], chain[i + 1]);
        ASSERT_EQ(run.exitCode, 0) << chain[i + 1] << ": " << run.output;
        // The sample messages fit every format: nothing to report but the count.
        EXPECT_EQ(run.output,
                  "1000 messages copied from " + chain[i] + " to " + chain[i + 1] + "\n");
        expectSameMessages(original, readAll(chain[i + 1]), chain[i + 1]);
        // Only the target's files are new; every file there was before is as it was.
        for (const auto& [name, bytes] : sourceBefore) {
            EXPECT_EQ(testing::readWholeFile(name), bytes) << name;
        }
    }
    EXPECT_EQ(snapshot(dir.file("hudson")), before);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Messages with more than the narrower formats hold: long names and subject, seconds,
// every attribute, SEEN-BY and PATH as JAM keeps them, a reply link.
std::vector<Message> wideMessages() {
    using namespace std::chrono;
    std::vector<Message> messages;
    for (int i = 1; i <= 3; ++i) {
        Message m;
        m.from = std::string(50, 'F') + std::to_string(i);
        m.to = "Reader";
        m.subject = std::string(90, 'S');
        m.orig = {2, 280, 1, 7};
        m.dest = {2, 280, 2, 0};
        m.attributes = {Attribute::local, Attribute::isReceipt, Attribute::auditRequest,
                        Attribute::crash};
        m.written = local_days{year{2026} / 3 / 4} + hours{5} + minutes{6} + seconds{7};
        m.controlLines = {"MSGID: 2:280/1.7 " + std::to_string(100 + i), "SEEN-BY: 280/1 2",
                          "PATH: 280/1"};
        if (i > 1) m.replyTo = i - 1;
        m.text = "Text " + std::to_string(i) + "\r";
        messages.push_back(m);
    }
    return messages;
}

// One line per kind of loss, with the number of messages it concerns; SEEN-BY and PATH go
// where the target's readers look for them; reply links follow the numbers in the target.
TEST(BaseCopyTest, WhatATargetCannotHoldIsSummarisedOneLinePerKind) {
    struct Case {
        std::string target;  // '%' for the directory
        std::vector<std::string> losses;
    };
    const Case cases[] = {
        {"J%/jam2", {}},
        {"H001%/hudson/",
         {"3 messages: the sender's name was cut to 35 characters for Hudson",
          "3 messages: the subject was cut to 72 characters for Hudson"}},
        {"S%/sq/echo",
         {"3 messages: the sender's name was cut to 34 characters for Squish",
          "3 messages: the subject was cut to 71 characters for Squish"}},
        {"F%/netmail",
         {"3 messages: the sender's name was cut to 35 characters for Fido *.MSG",
          "3 messages: the subject was cut to 71 characters for Fido *.MSG"}},
        {"E0001%/ezy",
         {"3 messages: the sender's name was cut to 35 characters for Ezycom",
          "3 messages: the subject was cut to 72 characters for Ezycom",
          "3 messages: the attribute auditRequest was not kept (Ezycom has no place for it)"}},
        {"P%/out",
         {"3 messages: the sender's name was cut to 35 characters for type 2+ packets",
          "3 messages: the subject was cut to 71 characters for type 2+ packets",
          "2 messages: the link to the message it answers was not kept"}},
    };
    TempDir dir;
    const std::string jam = "J" + dir.file("wide");
    makeArea(jam, wideMessages());
    for (const char* d : {"hudson", "sq", "out"}) dir.makeDir(d);
    const auto sourceBefore = snapshot(dir.path());
    for (const Case& c : cases) {
        std::string target = c.target;
        target.replace(target.find('%'), 1, dir.path());
        SCOPED_TRACE(target);
        const ProgramRun run = copy(jam, target);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        std::vector<std::string> expected = c.losses;
        expected.push_back("3 messages copied from " + jam + " to " + target);
        EXPECT_EQ(testing::splitLines(run.output), expected);
        if (target[0] == 'P') continue;
        const std::vector<Message> copied = readAll(target);
        ASSERT_EQ(copied.size(), 3u);
        EXPECT_EQ(copied[1].replyTo, copied[0].number);
        EXPECT_EQ(copied[2].replyTo, copied[1].number);
        if (target[0] == 'J') continue;
        EXPECT_EQ(copied[0].text, "Text 1\rSEEN-BY: 280/1 2\r\x01PATH: 280/1\r");
        EXPECT_THAT(copied[0].controlLines, ::testing::Contains("MSGID: 2:280/1.7 101"));
        EXPECT_THAT(copied[0].controlLines, Not(::testing::Contains(HasSubstr("SEEN-BY"))));
    }
    for (const auto& [name, bytes] : sourceBefore) {
        EXPECT_EQ(testing::readWholeFile(name), bytes) << name;
    }
}

// A packet directory the copy fed is one a tosser takes: crashmail tosses it into *.MSG.
TEST(BaseCopyTest, APacketDirectoryTheCopyFeedsIsTossedByCrashmail) {
    if (const std::string why = testing::crashmailMissing(); !why.empty()) GTEST_SKIP() << why;
    testing::CrashmailSite site;
    TempDir dir;
    const std::string jam = "J" + dir.file("net");
    std::vector<Message> messages = testing::sampleMessages(3);
    for (Message& m : messages) {
        m.orig = {2, 250, 10, 0};
        m.dest = {2, 250, 20, 0};
    }
    makeArea(jam, messages);
    const ProgramRun run = copy(jam, "P" + site.path("in"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const ProgramRun tossed = site.toss();
    ASSERT_EQ(tossed.exitCode, 0) << tossed.output << site.log();
    const std::vector<Message> netmail = readAll("F" + site.path("netmail"));
    ASSERT_EQ(netmail.size(), messages.size()) << site.log();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(netmail[i].subject, messages[i].subject);
        EXPECT_EQ(netmail[i].from, messages[i].from);
        EXPECT_EQ(netmail[i].written, messages[i].written);
        // The packed text begins with an empty line, so its control lines are in the text.
        EXPECT_THAT(netmail[i].text, HasSubstr("\x01" + messages[i].controlLines[0] + "\r"));
    }
}

// The export mark is kept by Hudson for echo and net mail only: --mail-type says which.
TEST(BaseCopyTest, MailTypeKeepsTheExportMarkWhereTheFormatTiesItToEchomail) {
    TempDir dir;
    const std::string squish = "S" + dir.file("echo");
    std::vector<Message> messages = testing::sampleMessages(3);
    for (Message& m : messages) m.attributes.set(Attribute::echoPending);
    makeArea(squish, messages);
    const std::string local = "H001" + dir.makeDir("local") + "/";
    const ProgramRun plain = copy(squish, local);
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_THAT(plain.output, HasSubstr("3 messages: the attribute echoPending was not kept "
                                        "(local mail has no export mark; see --mail-type)\n"));
    const std::string echo = "H001" + dir.makeDir("echo") + "/";
    const ProgramRun marked = copy(squish, echo, {"--mail-type", "echo"});
    ASSERT_EQ(marked.exitCode, 0) << marked.output;
    EXPECT_EQ(marked.output, "3 messages copied from " + squish + " to " + echo + "\n");
    for (const Message& m : readAll(echo)) EXPECT_TRUE(m.attributes.has(Attribute::echoPending));
    EXPECT_EQ(copy(squish, echo, {"--mail-type", "bulk"}).exitCode, 1);
}

TEST(BaseCopyTest, ACopyIntoItsOwnBaseIsRefused) {
    TempDir dir;
    const std::string hudsonDir = dir.makeDir("hudson");
    makeArea("H001" + hudsonDir + "/", testing::sampleMessages(5));
    makeArea("J" + dir.file("echo"), testing::sampleMessages(5));
    makeArea("F" + dir.file("netmail"), testing::sampleMessages(5));
    const std::pair<std::string, std::string> pairs[] = {
        {"J" + dir.file("echo"), "J" + dir.file("echo")},
        {"J" + dir.file("echo"), "J" + dir.file("hudson/../echo")},
        {"H001" + hudsonDir + "/", "H001" + hudsonDir},
        // Another board of the same files: the source's files would change.
        {"H001" + hudsonDir + "/", "H002" + hudsonDir + "/"},
        {"F" + dir.file("netmail"), "F" + dir.file("netmail/")},
    };
    const auto before = snapshot(dir.path());
    for (const auto& [from, to] : pairs) {
        SCOPED_TRACE(from + " -> " + to);
        const ProgramRun run = copy(from, to);
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_THAT(run.output, HasSubstr("they are the same base"));
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// The number K in "message K of ...", or 0.
std::int32_t failedMessage(const std::string& err) {
    const std::size_t at = err.find("message ");
    if (at == std::string::npos) return 0;
    return std::atoi(err.c_str() + at + 8);
}

// A target whose file reaches the size limit (ulimit -f) half-way: the copy stops at the
// message that did not fit, every message before it is in the target, it and the ones after
// it are not, and the failure names it on standard error.
TEST(BaseCopyTest, AFullTargetStopsTheCopyAtTheMessageThatDidNotFit) {
    constexpr int count = 1000;
    TempDir dir;
    const std::string hudson = "H001" + dir.makeDir("hudson") + "/";
    makeArea(hudson, testing::sampleMessages(count));
    const std::vector<Message> original = readAll(hudson);
    const auto sourceBefore = snapshot(dir.file("hudson"));
    struct Case {
        std::string target;       // '%' for the target's directory
        std::string growingFile;  // the file in it that fills up
    };
    const Case cases[] = {{"J%/echo", "echo.jdt"}, {"S%/sq", "sq.sqd"}, {"H001%/", "msgtxt.bbs"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto idIn = [&](const std::string& d) {
            std::string id = c.target;
            return id.replace(id.find('%'), 1, d);
        };
        // The size the whole copy gives the file, to set the limit half-way through it.
        const std::string measured = dir.makeDir("measured" + std::to_string(++n));
        ASSERT_EQ(copy(hudson, idIn(measured)).exitCode, 0);
        const auto full = std::filesystem::file_size(measured + "/" + c.growingFile);
        const std::string target = idIn(dir.makeDir("limited" + std::to_string(n)));

        const SplitRun run = runLimited({"copy", hudson, target}, full / 2 + 77, dir);
        EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
        const std::int32_t failed = failedMessage(run.err);
        ASSERT_GT(failed, 1) << run.err;
        ASSERT_LT(failed, count) << run.err;
        EXPECT_THAT(run.err, HasSubstr("message " + std::to_string(failed) + " of " + hudson +
                                       " could not be stored in " + target));
        EXPECT_EQ(lastLine(run.out),
                  std::to_string(failed - 1) + " messages copied from " + hudson + " to " + target);
        const std::vector<Message> before(original.begin(), original.begin() + (failed - 1));
        expectSameMessages(before, readAll(target), target);
    }
    EXPECT_EQ(snapshot(dir.file("hudson")), sourceBefore);
}

// A source message that cannot be read (its JAM header damaged) ends the copy before it:
// the messages before it are in the target, and the failure says where the walk stopped.
TEST(BaseCopyTest, ASourceMessageThatCannotBeReadEndsTheCopyBeforeIt) {
    TempDir dir;
    const std::string jam = "J" + dir.file("echo");
    makeArea(jam, testing::sampleMessages(300));
    const std::vector<Message> original = readAll(jam);
    // Message 150's header signature ("JAM\0"), found through its index entry.
    const std::string index = dir.readFile("echo.jdx");
    const std::size_t entry = 149 * 8;
    ASSERT_GE(index.size(), entry + 8);
    const auto offset =
        static_cast<std::uint32_t>(static_cast<std::uint8_t>(index[entry + 4]) |
                                   static_cast<std::uint8_t>(index[entry + 5]) << 8 |
                                   static_cast<std::uint8_t>(index[entry + 6]) << 16 |
                                   static_cast<std::uint8_t>(index[entry + 7]) << 24);
    std::string headers = dir.readFile("echo.jhr");
    ASSERT_EQ(headers.substr(offset, 3), "JAM");
    headers.replace(offset, 4, "XXXX");
    dir.writeFile("echo.jhr", headers);
    const auto before = snapshot(dir.path());

    const std::string target = "S" + dir.file("copy");
    const SplitRun run = runLimited({"copy", jam, target}, RLIM_INFINITY, dir);
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("the message after 149 of " + jam + " could not be read"));
    EXPECT_EQ(lastLine(run.out), "149 messages copied from " + jam + " to " + target);
    const std::vector<Message> first(original.begin(), original.begin() + 149);
    expectSameMessages(first, readAll(target), target);
    for (const auto& [name, bytes] : before) {
        EXPECT_EQ(testing::readWholeFile(name), bytes) << name;
    }
}

// Makes the index writes of a JAM base numbered first to last (from 1) fail with a full
// disk (ENOSPC): the index entries are written only when a batch or a single message is
// committed.
void failIndexWrites(int first, int last = std::numeric_limits<int>::max()) {
    testing::routePositionedThroughPlain();  // JAM writes its index with pwrite
    auto seen = std::make_shared<int>(0);
    const auto real = platform::syscalls().write;
    platform::syscalls().write = [=](int fd, const void* bytes, size_t n) -> ssize_t {
        char name[64];
        char target[4096];
        std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
        const ssize_t length = ::readlink(name, target, sizeof target - 1);
        if (length > 4 &&
            std::string_view(target, static_cast<std::size_t>(length)).ends_with(".jdx")) {
            ++*seen;
            if (*seen >= first && *seen <= last) {
                errno = ENOSPC;
                return -1;
            }
        }
        return real(fd, bytes, n);
    };
}

struct InProcessRun {
    int exitCode;
    std::string out;
    std::string err;
};

InProcessRun copyInProcess(const std::string& from, const std::string& to) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int exitCode = copyCommand({"copy", from, to}, "quillon-base");
    InProcessRun run{exitCode, ::testing::internal::GetCapturedStdout(), {}};
    run.err = ::testing::internal::GetCapturedStderr();
    return run;
}

// A commit that fails undoes its whole batch; its messages then go in one at a time, and
// when each of them is stored the copy goes on to the end.
TEST(BaseCopyTest, ABatchWhoseCommitFailedIsStoredOneMessageAtATime) {
    TempDir dir;
    const std::string source = "J" + dir.file("source");
    makeArea(source, testing::sampleMessages(250));
    const std::string target = "J" + dir.file("target");
    makeArea(target, {});
    InProcessRun run{};
    {
        testing::SyscallGuard guard;
        failIndexWrites(1, 1);  // the first batch's commit
        run = copyInProcess(source, target);
    }
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(lastLine(run.out), "250 messages copied from " + source + " to " + target);
    expectSameMessages(readAll(source), readAll(target), target);
}

// When the messages of the undone batch fail on their own too, the first of them is the
// message that failed: the target holds the batches before it, exactly.
TEST(BaseCopyTest, AFailedCommitLeavesTheTargetAsItWasBeforeTheBatch) {
    TempDir dir;
    const std::string source = "J" + dir.file("source");
    makeArea(source, testing::sampleMessages(250));
    const std::string target = "J" + dir.file("target");
    makeArea(target, {});
    InProcessRun run{};
    {
        testing::SyscallGuard guard;
        failIndexWrites(2);  // the first batch's commit is the first index write
        run = copyInProcess(source, target);
    }
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("message 101 of " + source + " could not be stored in " +
                                   target + ": No space left on device"));
    EXPECT_EQ(lastLine(run.out), "100 messages copied from " + source + " to " + target);
    const std::vector<Message> original = readAll(source);
    expectSameMessages({original.begin(), original.begin() + 100}, readAll(target), target);
}

// Before each publishing link or rename of a *.MSG file, counted by the names tried (from
// 1): at the nth, another program has just written a message under that name.
void takeTheNthNameFirst(int nth, std::string foreign) {
    auto tried = std::make_shared<std::set<std::string>>();
    const auto takeFirst = [=](const char* to) {
        const std::string name(to);
        if (!name.ends_with(".msg") || !tried->insert(name).second) return;
        if (static_cast<int>(tried->size()) == nth) {
            std::ofstream(name, std::ios::binary) << foreign;
        }
    };
    const auto realLinkat = platform::syscalls().linkat;
    platform::syscalls().linkat = [=](int fromDir, const char* from, int toDir, const char* to,
                                      int flags) {
        takeFirst(to);
        return realLinkat(fromDir, from, toDir, to, flags);
    };
    const auto realRename = platform::syscalls().renameNoReplace;
    platform::syscalls().renameNoReplace = [=](const char* from, const char* to) {
        takeFirst(to);
        return realRename(from, to);
    };
}

// *.MSG has no lock: a tosser that writes n.msg while a batch of the copy is pending takes
// a number the batch meant for one of its messages, which the commit then moves on with the
// ones after it. The copy reads each message back by the number it got, links the later
// batches to those numbers, and names the links of the batch that were written with a
// number that moved.
TEST(BaseCopyTest, ANumberAnotherProgramTakesDuringABatchMovesTheMessageAndIsReadBackRight) {
    TempDir dir;
    const std::string source = "J" + dir.file("source");
    std::vector<Message> messages = testing::sampleMessages(150);
    for (std::size_t i = 1; i < messages.size(); ++i) {
        messages[i].replyTo = static_cast<std::int32_t>(i);  // answers the one before it
    }
    makeArea(source, messages);
    const std::string target = "F" + dir.file("netmail");
    std::string foreign(190, '\0');
    foreign.replace(0, 6, "Tosser");
    foreign += std::string("Tossed during the copy\r") + '\0';
    InProcessRun run{};
    {
        testing::SyscallGuard guard;
        takeTheNthNameFirst(50, foreign);  // the number meant for source message 50
        run = copyInProcess(source, target);
    }
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, Not(HasSubstr("could not be read back")));
    EXPECT_THAT(run.out, Not(HasSubstr("was not kept")));
    // Source messages 51 to 100 answer one of the moved messages of the first batch.
    EXPECT_THAT(run.out, HasSubstr("50 messages: the link to the message it answers leads to "
                                   "another message (another program took that message's "
                                   "number in the target during the copy)"));
    EXPECT_EQ(lastLine(run.out), "150 messages copied from " + source + " to " + target);

    std::vector<Message> copied;
    int foreignSeen = 0;
    for (Message& m : readAll(target)) {
        if (m.from == "Tosser") {
            ++foreignSeen;
            EXPECT_EQ(m.text, "Tossed during the copy\r");
        } else {
            copied.push_back(std::move(m));
        }
    }
    EXPECT_EQ(foreignSeen, 1);
    expectSameMessages(readAll(source), copied, target);
    ASSERT_EQ(copied.size(), 150u);
    for (std::size_t i = 1; i < copied.size(); ++i) {
        if (i >= 50 && i < 100) continue;  // written before their answered message moved
        EXPECT_EQ(copied[i].replyTo, copied[i - 1].number) << i;
    }
}

// On a terminal the count goes on one line as the batches are committed, and the line is
// cleared before the final one; into a file or a pipe there is no such line (the other
// tests).
TEST(BaseCopyTest, ATerminalShowsTheProgressOnOneLine) {
    TempDir dir;
    const std::string hudson = "H001" + dir.makeDir("hudson") + "/";
    makeArea(hudson, testing::sampleMessages(250));
    const std::string target = "J" + dir.file("echo");
    const ProgramRun run =
        testing::runOnTerminal(testing::quillonBaseBinary(), {"copy", hudson, target}, 80);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("\r\xe2\x96\xa0 100 of 250 messages copied\r\xe2\x96\xa0 "
                                      "200 of 250 messages copied\r\xe2\x96\xa0 250 of 250 "
                                      "messages copied\r"));
    EXPECT_THAT(run.output, HasSubstr("\r" + std::string(60, ' ') + "\r250 messages copied from " +
                                      hudson + " to " + target));
}

}  // namespace
}  // namespace quillon
