// The posting sequence, call by call, against a recording MessageBase under a test letter.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/driver/in_process.h"
#include "tests/driver/recording_base.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsSubsetOf;
using testing::Recording;
using testing::runInProcess;
using testing::TempDir;

// Runs the posting driver inside the test process and checks which calls it makes on a message
// base, in which order, and what it prints. Each test passes command-line options and a registry
// to runInProcess; the registry hands out RecordingBase objects, which log each call as a text
// line into the fixture's Recording. Tests that need a failure set the results in that Recording,
// or replace a system call, before the run. The log, the printed lines and the exit code are then
// compared with literal values, so a deliberate change of wording or call order has to be made
// here too.
const std::string banner =
    "Quillon v1.11 - Message Base Posting Tool for JAM/HUDSON/FIDO/EZYCOM/SQUISH/PKT";

// Holds what one run needs. The registered factories keep a reference to recording, so recording
// is declared before registry and outlives it, and a copied Fixture would still log into the
// original. Calls pile up over runs, which is why a second scenario takes a new Fixture.
struct Fixture {
    TempDir dir;
    Recording recording;
    FormatRegistry registry;
    Fixture() {
        // Both letters log into the same Recording. P also takes over the entry of the real format
        // with that letter, which brings the packet behaviour and its words; X serves the tests
        // that need nothing of a real format.
        testing::registerRecording(registry, 'X', recording);
        testing::registerRecording(registry, 'P', recording);
    }
    // Compares whole log lines, so the argument has to include the parentheses and any value:
    // "openBase()" counts, "openBase" never does.
    std::size_t count(std::string_view call) const {
        return static_cast<std::size_t>(
            std::count(recording.calls.begin(), recording.calls.end(), std::string(call)));
    }
};

TEST(PostingSequenceTest, TextFileMessageIsBuiltInTheFixedOrder) {
    Fixture f;
    // The bytes mix CR LF, a lone CR and a lone LF, and hold an empty line. A \x01 at the start of
    // a line makes it a kludge, while the one inside "x\x01y" stays ordinary text, so the last
    // line arrives through appendLine.
    const std::string text = f.dir.writeFile("news.txt", "Hello\r\n\r\n\x01KLUDGE: 1\rx\x01y\n");
    const std::string config = f.dir.writeFile("q.cfg", "ORIGIN_LINE My BBS\n");
    const auto run = runInProcess({"/AX/srv/base", "/O2:250/10", "/D1:100/1", "/TSysop_Name", "/MP",
                                   "/C" + config, "/R" + text},
                                  f.registry);
    EXPECT_EQ(run.exitCode, 0);
    // ElementsAre wants the complete log, so an added, missing or moved call fails. The underscore
    // of /TSysop_Name arrives as a space, and the origin line from the config file follows the
    // attributes, together with its "---" line and the /O address in brackets.
    EXPECT_THAT(
        f.recording.calls,
        ElementsAre("setBasePath(/srv/base)", "openBase()", "beginNewMessage()",
                    "setToName(Sysop Name)", "setFromName(Quillon v1.11)",
                    "setSubject(Quillon v1.11 Automatic Message Post)", "setOrigAddress(2:250/10)",
                    "setDestAddress(1:100/1)", "appendKludge(^AMSGID: 2:250/10 1d2f6b61)",
                    "appendKludge(^APID: Quillon v1.11)", "appendLine(Hello)", "appendLine()",
                    "appendKludge(^AKLUDGE: 1)", "appendLine(x^Ay)", "setPrivate(1)",
                    "setDate(09-10-94)", "setTime(13:26:00)", "setLocal(1)", "setEchoPending(0)",
                    "setSent(1)", "setCrash(0)", "setFileRequest(0)", "setFileAttach(0)",
                    "setKillSent(0)", "setReceiptRequest(0)", "setMailType(0)", "appendLine(---)",
                    "appendLine( * Origin: My BBS (2:250/10))", "writeMessage()", "closeBase()",
                    "destroy()"));
    // The saved line ends in "to " with its trailing space, because letter X has no words for its
    // target; trimming that space would break the comparison.
    EXPECT_THAT(run.lines, ElementsAre("", banner, "■ Reading Config File: " + config,
                                       "■ Posting: " + text, "■ Message Saved to "));
}

TEST(PostingSequenceTest, PacketModeSetsProductFieldsAndAreaLine) {
    Fixture f;
    // The lower-case p has to find the format registered as 'P'. No /O or /D is given, so both
    // addresses are expected as 0:0/0 and no MSGID kludge appears in the list.
    const auto run = runInProcess({"/Ap/srv/out", "/NFIDO_TEST", "/YN"}, f.registry);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(
        f.recording.calls,
        ElementsAre(
            "setBasePath(/srv/out)", "openBase()", "beginNewMessage()", "setToName(All)",
            "setFromName(Quillon v1.11)", "setSubject(Quillon v1.11 Automatic Message Post)",
            "setPacketRevision(1.11)", "setPacketCapability(1)", "setPacketProductCode(254)",
            "appendKludge(^AAREA:FIDO_TEST)", "setOrigAddress(0:0/0)", "setDestAddress(0:0/0)",
            "appendKludge(^APID: Quillon v1.11)", "setPrivate(0)", "setDate(09-10-94)",
            "setTime(13:26:00)", "setLocal(1)", "setEchoPending(1)", "setSent(0)", "setCrash(0)",
            "setFileRequest(0)", "setFileAttach(0)", "setKillSent(0)", "setReceiptRequest(0)",
            "setMailType(2)", "writeMessage()", "closeBase()", "destroy()"));
    // Without a text file there is no "Posting" line; a netmail without /D says so.
    EXPECT_THAT(run.lines,
                ElementsAre("", banner,
                            "■ Warning: a netmail (/YN) without a destination address: give it "
                            "with /D or TO_ADDRESS",
                            "■ Message Saved to PKT File (Area: FIDO_TEST): /srv/out"));
}

TEST(PostingSequenceTest, FlagsBecomeAttributes) {
    Fixture f;
    // The six capitals after /M stand against the six attributes expected as 1. Exit code 0 shows
    // that the x at the end does not stop the run. /YE gives mail type 1 with echo pending and not
    // sent, where the run without /Y above has type 0, not pending and sent.
    const auto run = runInProcess({"/AX", "/MPCRAKEx", "/YE"}, f.registry);
    EXPECT_EQ(run.exitCode, 0);
    // Checks only that these calls occur; their order and the other calls are left to the tests
    // that compare the whole log.
    EXPECT_THAT(
        (std::vector<std::string>{"setPrivate(1)", "setEchoPending(1)", "setSent(0)", "setCrash(1)",
                                  "setFileRequest(1)", "setFileAttach(1)", "setKillSent(1)",
                                  "setReceiptRequest(1)", "setMailType(1)"}),
        IsSubsetOf(f.recording.calls));
}

TEST(PostingSequenceTest, EveryMatchIsItsOwnMessageWithAUniqueSerial) {
    Fixture f;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) f.dir.writeFile(name, "text\r\n");
    f.dir.writeFile("d.doc", "not matched\r\n");
    // The pattern is in capitals and the files are not, so matching must ignore case. The expected
    // output also fixes the order of the posts: a, b, c.
    const auto run =
        runInProcess({"/AX/base", "/O2:250/10", "/R" + f.dir.file("*.TXT")}, f.registry);
    EXPECT_EQ(run.exitCode, 0);
    // One base for the run: opened before the first message, closed after the last.
    EXPECT_EQ(f.count("openBase()"), 1u);
    EXPECT_EQ(f.count("beginNewMessage()"), 3u);
    EXPECT_EQ(f.count("writeMessage()"), 3u);
    EXPECT_EQ(f.count("destroy()"), 1u);
    // Index 0 is setBasePath, so the open is the second call of the run.
    EXPECT_EQ(f.recording.calls.at(1), "openBase()");
    EXPECT_THAT(std::vector<std::string>(f.recording.calls.end() - 3, f.recording.calls.end()),
                ElementsAre("writeMessage()", "closeBase()", "destroy()"));
    // The fixed clock gives the same reading every time; the serials still differ.
    for (const char* serial : {"1d2f6b61", "1d2f6b62", "1d2f6b63"}) {
        // The first message takes 1d2f6b61 and each later one the next number, up to 1d2f6b63 for
        // the third.
        EXPECT_THAT(f.recording.calls,
                    Contains(std::string("appendKludge(^AMSGID: 2:250/10 ") + serial + ")"));
    }
    EXPECT_THAT(run.lines, ElementsAre("", banner, "■ Posting: " + f.dir.file("a.txt"),
                                       "■ Message Saved to ", "■ Posting: " + f.dir.file("b.txt"),
                                       "■ Message Saved to ", "■ Posting: " + f.dir.file("c.txt"),
                                       "■ Message Saved to ", "■ 3 of 3 messages saved"));
}

TEST(PostingSequenceTest, TextFileLinesEndAtCrCrLfAndLoneLf) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // CR LF counts as one line end, so no empty line appears between "two" and "three", and "four"
    // counts although nothing ends it. A line holds at most 255 characters: 300 are split into 255
    // and 45, with nothing lost.
    const Case cases[] = {
        {"one\ntwo\r\nthree\rfour", {"one", "two", "three", "four"}},
        {"\x1a", {}},  // only a Ctrl-Z: the control lines alone
        {std::string(300, 'a') + "\n", {std::string(255, 'a'), std::string(45, 'a')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        Fixture f;
        const std::string text = f.dir.writeFile("t.txt", c.bytes);
        ASSERT_EQ(runInProcess({"/AX", "/R" + text}, f.registry).exitCode, 0);
        std::vector<std::string> appended;
        for (const std::string& call : f.recording.calls) {
            // The prefix "appendLine(" has 11 characters and the closing bracket is one more,
            // hence size minus 12: "appendLine(one)" has 15 characters and yields the 3 of "one".
            // No origin line is configured here, so the calls left are the text's own lines.
            if (call.starts_with("appendLine("))
                appended.push_back(call.substr(11, call.size() - 12));
        }
        EXPECT_THAT(appended, ElementsAreArray(c.lines));
    }
}

TEST(PostingSequenceTest, SavedMessageErasesItsTextFile) {
    Fixture f;
    const std::string text = f.dir.writeFile("t.txt", "bye\r\n");
    const auto run = runInProcess({"/AX", "/E", "/R" + text}, f.registry);
    EXPECT_EQ(run.exitCode, 0);
    // The erase is reported after the save. The text was the only file in the directory, so the
    // empty list below proves that it is gone.
    EXPECT_THAT(run.lines, ElementsAre("", banner, "■ Posting: " + text, "■ Message Saved to ",
                                       "■ Erasing " + text));
    EXPECT_THAT(f.dir.list(), ElementsAre());
}

TEST(PostingSequenceTest, FailedPostsKeepTheTextFileAndEndWithCode5) {
    struct Case {
        const char* what;
        ErrorCode openResult;
        ErrorCode writeResult;
        std::vector<std::string> lines;  // after the banner; %s is the text file
    };
    // A failed write comes after the "Posting" line, but a base that does not open is reported
    // without one, and its message shows the area with its letter, X/base.
    const Case cases[] = {
        {"writeMessage fails",
         ErrorCode::none,
         ErrorCode::diskFull,
         {"■ Posting: %s", "■ Error saving message", "■ Reason: disk full (DOS error 101)"}},
        {"base does not open",
         ErrorCode::lockViolation,
         ErrorCode::none,
         {"Unable to open msg base: X/base",
          "■ Reason: lock violation (another program holds the lock) (DOS error 33)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.recording.openResult = c.openResult;
        f.recording.writeResult = c.writeResult;
        const std::string text = f.dir.writeFile("t.txt", "keep\r\n");
        // /E asks for the text to be erased, so the t.txt found afterwards shows that a failed
        // post overrides the option.
        const auto run = runInProcess({"/AX/base", "/E", "/R" + text}, f.registry);
        EXPECT_EQ(run.exitCode, 5);
        std::vector<std::string> expected = {"", banner};
        for (std::string line : c.lines) {
            // The line is a copy, since the cases are const. Only the first %s is replaced, so an
            // expected line can name the text file once.
            if (const auto at = line.find("%s"); at != std::string::npos) line.replace(at, 2, text);
            expected.push_back(line);
        }
        EXPECT_THAT(run.lines, ElementsAreArray(expected));
        EXPECT_THAT(f.dir.list(), ElementsAre("t.txt"));
        // The base is destroyed exactly once even when it never opened.
        EXPECT_EQ(f.count("destroy()"), 1u);
    }
}

// A message that was not saved closes the run's base; the next message opens it again, as
// does the message after a base that did not open.
TEST(PostingSequenceTest, FailedMessageClosesTheBaseAndTheNextOpensItAgain) {
    Fixture f;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) f.dir.writeFile(name, "x\r\n");
    int writes = 0;
    // RecordingBase runs this hook inside writeMessage before it reads writeResult, so the hook
    // decides the result of the very write it runs in. It sets none again for the other writes;
    // otherwise c.txt and d.txt would fail after b.txt.
    f.recording.onWrite = [&] {
        ++writes;
        f.recording.writeResult = writes == 2 ? ErrorCode::diskFull : ErrorCode::none;
    };
    const auto run = runInProcess({"/AX/base", "/R" + f.dir.file("*.txt")}, f.registry);
    EXPECT_EQ(run.exitCode, 5);
    std::vector<std::string> opens;
    for (const std::string& call : f.recording.calls) {
        if (call == "openBase()" || call == "writeMessage()" || call == "closeBase()") {
            opens.push_back(call);
        }
    }
    // Read in pairs: a is saved and b fails, which closes the base; c opens it again, and d shares
    // that base until the end of the run.
    EXPECT_THAT(opens,
                ElementsAre("openBase()", "writeMessage()", "writeMessage()", "closeBase()",
                            "openBase()", "writeMessage()", "writeMessage()", "closeBase()"));
    EXPECT_THAT(run.lines,
                ElementsAre("", banner, "■ Posting: " + f.dir.file("a.txt"), "■ Message Saved to ",
                            "■ Posting: " + f.dir.file("b.txt"), "■ Error saving message",
                            "■ Reason: disk full (DOS error 101)",
                            "■ Posting: " + f.dir.file("c.txt"), "■ Message Saved to ",
                            "■ Posting: " + f.dir.file("d.txt"), "■ Message Saved to ",
                            "■ 3 of 4 messages saved", "■ Not saved: " + f.dir.file("b.txt")));

    // A new fixture starts with an empty log. Its openResult stays at lockViolation, so each of
    // the two messages tries its own open and neither gets as far as a write.
    Fixture g;
    for (const char* name : {"a.txt", "b.txt"}) g.dir.writeFile(name, "x\r\n");
    g.recording.openResult = ErrorCode::lockViolation;
    const auto refused = runInProcess({"/AX/base", "/R" + g.dir.file("*.txt")}, g.registry);
    EXPECT_EQ(refused.exitCode, 5);
    EXPECT_EQ(g.count("openBase()"), 2u);
    EXPECT_EQ(g.count("writeMessage()"), 0u);
}

TEST(PostingSequenceTest, TextFileThatCannotBeOpenedIsReportedAndTheRunGoesOn) {
    Fixture f;
    const std::string first = f.dir.writeFile("a.txt", "one\r\n");
    const std::string second = f.dir.writeFile("b.txt", "two\r\n");
    // The second file disappears after the scan found it (before it is read: the texts of a
    // batch are read ahead of their posts).
    testing::SyscallGuard guard;
    platform::Syscalls& table = platform::syscalls();
    // The capture copies the present function into real before the assignment replaces it; without
    // that copy the lambda would have nothing to pass other paths on to. The file itself stays on
    // disk, so the scan for *.txt still finds it and only opening it fails.
    table.open = [real = table.open, &second](const char* path, int flags, mode_t mode) {
        // The comma expression sets errno and then returns -1, as a failing open does; the reason
        // line expected below is made from that ENOENT.
        if (second == path) return errno = ENOENT, -1;
        return real(path, flags, mode);
    };
    const auto run = runInProcess({"/AX", "/R" + f.dir.file("*.txt")}, f.registry);
    EXPECT_EQ(run.exitCode, 5);
    // The unreadable text gets no "Posting" line, yet it counts in "1 of 2" and is named as not
    // saved. The message before it stays saved, but the run still ends with code 5.
    EXPECT_THAT(run.lines, ElementsAre("", banner, "■ Posting: " + first, "■ Message Saved to ",
                                       "Unable to open msg text file: " + second,
                                       "■ Reason: No such file or directory: " + second +
                                           " (DOS error 2)",
                                       "■ 1 of 2 messages saved", "■ Not saved: " + second));
    EXPECT_EQ(f.count("openBase()"), 1u);
}

TEST(PostingSequenceTest, FailedPostWithoutTextEndsWithCode5) {
    Fixture f;
    f.recording.writeResult = ErrorCode::accessDenied;
    // Without /R there is no file to name, so neither a "Posting" line nor a list of unsaved files
    // is expected, only the error and its reason.
    const auto run = runInProcess({"/AX"}, f.registry);
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_THAT(run.lines, ElementsAre("", banner, "■ Error saving message",
                                       "■ Reason: access denied (DOS error 5)"));
}

}  // namespace
}  // namespace quillon
