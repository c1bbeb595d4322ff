// quillon-base through the real program: create never overwrites, the reading commands
// create nothing, check, info, list and show report what is stored, --json is UTF-8.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <quillon/area.h>

#include "tests/util/le_bytes.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ProgramRun;
using testing::TempDir;

ProgramRun base(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) {
    return testing::runProgram(testing::quillonBaseBinary(), args, "", env);
}

ProgramRun post(const std::string& area, const std::string& textFile) {
    return testing::runProgram(testing::quillonBinary(),
                               {"/A" + area, "/R" + textFile, "/O2:250/10", "/SHello"});
}

// Every file below dir with its bytes.
std::map<std::string, std::string> snapshot(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (entry.is_regular_file()) {
            files[entry.path().string()] = testing::readWholeFile(entry.path().string());
        }
    }
    return files;
}

struct Area {
    const char* what;
    std::string idInDir;            // appended to the directory
    std::vector<std::string> dirs;  // made first
};

const Area creatable[] = {
    {"JAM", "J%/jam/base", {"jam"}},   {"Squish", "S%/squish/base", {"squish"}},
    {"Ezycom", "E0001%/ezy", {"ezy"}}, {"Hudson", "H001%/hudson", {"hudson"}},
    {"Fido *.MSG", "F%/netmail", {}},  // create makes the directory
};

std::string areaId(const Area& a, const TempDir& dir) {
    std::string id = a.idInDir;
    id.replace(id.find('%'), 1, dir.path());
    return id;
}

TEST(QuillonBaseTest, CreateMakesAnEmptyBaseThatTakesPostsAndNeverOverwritesIt) {
    for (const Area& a : creatable) {
        SCOPED_TRACE(a.what);
        TempDir dir;
        for (const std::string& d : a.dirs) dir.makeDir(d);
        const std::string id = areaId(a, dir);
        const ProgramRun made = base({"create", id});
        EXPECT_EQ(made.exitCode, 0) << made.output;
        EXPECT_EQ(base({"info", id}).exitCode, 0);  // it opens now
        const ProgramRun clean = base({"check", id});
        EXPECT_THAT(clean.exitCode, ::testing::AnyOf(0, 3)) << clean.output;  // 3: no check yet

        const std::string text = dir.writeFile("t.txt", "Hello\n");
        const ProgramRun posted = post(id, text);
        EXPECT_EQ(posted.exitCode, 0) << posted.output;
        const auto before = snapshot(dir);
        const ProgramRun again = base({"create", id});
        EXPECT_EQ(again.exitCode, 4);
        EXPECT_THAT(again.output, HasSubstr("already exists"));
        EXPECT_EQ(snapshot(dir), before);
        const ProgramRun listed = base({"list", id});
        EXPECT_THAT(listed.output, HasSubstr("Subject: Hello\n"));
    }
}

// A post into a base that is not there names the create command; that command alone (no
// directory made by hand) makes a base the next post goes into.
TEST(QuillonBaseTest, TheCreateAFailedPostSuggestsWorksOnItsOwn) {
    for (const Area& a : creatable) {
        SCOPED_TRACE(a.what);
        TempDir dir;
        const std::string id = areaId(a, dir);
        const std::string text = dir.writeFile("t.txt", "Hello\n");
        const ProgramRun refused = post(id, text);
        if (refused.exitCode == 0) continue;  // a format that creates its base on first use
        // A *.MSG area is a directory: a missing one fails the save, not the open, and its
        // reason names the directory instead.
        if (a.idInDir[0] == 'F') {
            EXPECT_THAT(refused.output,
                        HasSubstr("directory " + dir.file("netmail") + " does not exist"));
        } else {
            EXPECT_THAT(refused.output, HasSubstr("quillon-base create " + id));
        }
        const ProgramRun made = base({"create", id});
        EXPECT_EQ(made.exitCode, 0) << made.output;
        const ProgramRun posted = post(id, text);
        EXPECT_EQ(posted.exitCode, 0) << posted.output;
    }
}

// A refusal of the file system names the file in the system's words, with what refuses it
// and the user the tool runs as (an unprivileged account when the test is root).
TEST(QuillonBaseTest, RefusedFilesAreNamedWithTheSystemsWordsAndTheUser) {
    const std::optional<testing::Account> account = testing::unprivilegedAccount();
    if (!account) GTEST_SKIP() << "root cannot run a program as another user here";
    TempDir dir;
    const std::string jam = dir.makeDir("jam");
    const std::string closed = dir.makeDir("closed");
    ASSERT_EQ(base({"create", "J" + jam + "/news"}).exitCode, 0);
    ASSERT_TRUE(testing::handOver(dir.path(), *account));
    ASSERT_EQ(::chmod((jam + "/news.jhr").c_str(), 0200), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
    const std::string byUser = " by user " + account->name + " (DOS error 5)";
    const auto as = [&](const std::vector<std::string>& args) {
        return testing::runProgramAs(*account, testing::quillonBaseBinary(), args);
    };

    for (const char* command : {"list", "info", "check"}) {
        SCOPED_TRACE(command);
        const ProgramRun read = as({command, "J" + jam + "/news"});
        EXPECT_EQ(read.exitCode, 2) << read.output;
        EXPECT_THAT(read.output,
                    HasSubstr("cannot open area J" + jam + "/news: Permission denied: " + jam +
                              "/news.jhr is not readable" + byUser + "\n"));
    }
    const ProgramRun made = as({"create", "J" + closed + "/news"});
    EXPECT_EQ(made.exitCode, 2) << made.output;
    EXPECT_THAT(made.output, AllOf(HasSubstr("cannot create area J" + closed +
                                             "/news: Permission denied: " + closed + "/news."),
                                   HasSubstr(" cannot be made: directory " + closed +
                                             " is not writable" + byUser + "\n")));
    EXPECT_THAT(dir.list("closed"), IsEmpty());
}

TEST(QuillonBaseTest, SquishCreateKeepsTheLimits) {
    TempDir dir;
    const std::string id = "S" + dir.file("limited");
    ASSERT_EQ(base({"create", id, "--max-messages", "500", "--days", "30"}).exitCode, 0);
    const std::string header = dir.readFile("limited.sqd");
    ASSERT_GE(header.size(), 130u);
    // The base header's maximum message count at 124 (32 bits) and days to keep at 128.
    EXPECT_EQ(testing::le32(header, 124), 500u);
    EXPECT_EQ(testing::le16(header, 128), 30);
    EXPECT_EQ(base({"create", id, "--days", "x"}).exitCode, 1);
}

TEST(QuillonBaseTest, ReadingCommandsCreateNothing) {
    const std::vector<std::string> ids = {"J%/base", "S%/base", "E0001%", "H001%", "F%/none"};
    for (const std::string& pattern : ids) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"list"}, {"info"}, {"check"}, {"show", "", "1"}}) {
            SCOPED_TRACE(pattern + " " + command.front());
            TempDir dir;
            std::string id = pattern;
            id.replace(id.find('%'), 1, dir.path());
            std::vector<std::string> args = command;
            if (args.size() == 3) {
                args[1] = id;
            } else {
                args.push_back(id);
            }
            const ProgramRun run = base(args);
            EXPECT_EQ(run.exitCode, 2) << run.output;
            EXPECT_THAT(run.output, HasSubstr("cannot open area"));
            EXPECT_THAT(dir.list(), IsEmpty());
        }
    }
}

TEST(QuillonBaseTest, InfoListShowAndCheckReportWhatIsStored) {
    TempDir dir;
    const std::string id = "J" + dir.file("news");
    ASSERT_EQ(base({"create", id}).exitCode, 0);
    const std::string text = dir.writeFile("t.txt", "Gr\x81\xE1 \"dich\"\n");
    ASSERT_EQ(post(id, text).exitCode, 0);
    ASSERT_EQ(post(id, text).exitCode, 0);

    std::uint64_t size = 0;
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
        size += std::filesystem::file_size(dir.file(std::string("news") + ext));
    }
    const ProgramRun info = base({"info", id});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_THAT(info.output, AllOf(HasSubstr("Messages: 2\n"), HasSubstr("Highest number: 2\n"),
                                   HasSubstr("Size: " + std::to_string(size) + " bytes\n"),
                                   HasSubstr("Last change: 20")));
    const ProgramRun infoJson = base({"info", id, "--json"});
    EXPECT_THAT(
        infoJson.output,
        AllOf(HasSubstr("\"messages\":2,\"highest\":2,\"size\":" + std::to_string(size) + ",")));

    const ProgramRun shown = base({"show", id, "2"}, {{"LC_ALL", "C"}});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_THAT(shown.output,
                AllOf(HasSubstr("Message: 2\n"), HasSubstr("  ^AMSGID: 2:250/10 "),
                      HasSubstr("  Gr\x81\xE1 \"dich\"\n"), Not(HasSubstr("Message: 1\n"))));
    // A UTF-8 terminal gets the characters the CP437 bytes stand for.
    const ProgramRun utf8 = base({"show", id, "2"}, {{"LC_ALL", "C.UTF-8"}});
    EXPECT_THAT(utf8.output, HasSubstr("  Gr\xC3\xBC\xC3\x9F \"dich\"\n"));
    const ProgramRun json = base({"show", id, "1", "--json"}, {{"LC_ALL", "C"}});
    EXPECT_THAT(json.output,
                AllOf(HasSubstr("\"number\":1,"), HasSubstr("\"Gr\xC3\xBC\xC3\x9F \\\"dich\\\"\""),
                      HasSubstr("\"\\u0001PID: Quillon v1.11\"")));
    EXPECT_EQ(base({"show", id, "3"}).exitCode, 4);

    const ProgramRun listed = base({"list", id, "--json"});
    EXPECT_EQ(testing::splitLines(listed.output).size(), 2u);

    const ProgramRun checked = base({"check", id});
    if (checked.exitCode == 3) GTEST_SKIP() << "the JAM format has no check in this build";
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_THAT(checked.output, HasSubstr("no faults found"));
    // A cut index no longer matches the base header's count.
    std::filesystem::resize_file(dir.file("news.jdx"), 8);
    const ProgramRun damaged = base({"check", id, "--json"});
    EXPECT_EQ(damaged.exitCode, 4) << damaged.output;
    EXPECT_THAT(damaged.output, AllOf(HasSubstr("\"clean\":false"), HasSubstr("\"faults\":[\"")));
}

// list shows a stored text as a reader of the base gets it: a line longer than 255 bytes
// wrapped after its last blank that fits (or cut inside a word, the blank the cut stood
// for dropped), LF and soft returns (0x8D) no text, and no empty line after the last CR.
TEST(QuillonBaseTest, ListShowsTheLinesAReaderGets) {
    const std::string full(255, 'x');  // a whole line
    std::string words;                 // 80 times "word ": 51 of them fill the first line
    for (int i = 0; i < 80; ++i) words += "word ";
    std::string firstLine, secondLine;
    for (int i = 0; i < 51; ++i) firstLine += "word ";
    for (int i = 51; i < 80; ++i) secondLine += "word ";
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {std::string(600, 'x') + "\r", {full, full, std::string(90, 'x')}},
        {words + "\r", {firstLine, secondLine}},
        {full + " y\r", {full, "y"}},
        {full + "\r\r", {full, ""}},
        {"a\r\nb\x8d c\n\r\r", {"a", "b c", ""}},
    };
    for (const Area& a : creatable) {
        SCOPED_TRACE(a.what);
        TempDir dir;
        for (const std::string& d : a.dirs) dir.makeDir(d);
        const std::string id = areaId(a, dir);
        {
            auto area = quillon::Area::open(id, quillon::Area::createIfMissing);
            ASSERT_TRUE(area) << area.error().message();
            for (const Case& c : cases) {
                quillon::Message m;
                m.from = "Joe";
                m.to = "All";
                m.text = c.text;
                ASSERT_TRUE(area->append(m));
            }
        }
        const ProgramRun listed = base({"list", id}, {{"LC_ALL", "C"}});
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            std::string shown = "Text:\n";
            for (const std::string& line : cases[i].lines) shown += "  " + line + "\n";
            EXPECT_THAT(listed.output, HasSubstr(shown + "\n")) << "case " << i;
        }
    }
}

// The base as stored: a removed Ezycom message stays until a purge, and list and show give
// it, marked deleted.
TEST(QuillonBaseTest, ListAndShowGiveTheDeletedMessagesAFormatKeeps) {
    TempDir dir;
    const std::string id = "E0001" + dir.path();
    {
        auto area = quillon::Area::open(id, quillon::Area::createIfMissing);
        ASSERT_TRUE(area) << area.error().message();
        for (const char* subject : {"Kept", "Removed"}) {
            quillon::Message m;
            m.subject = subject;
            m.text = "Text\r";
            ASSERT_TRUE(area->append(m));
        }
        ASSERT_TRUE(area->remove(2));
    }
    const ProgramRun listed = base({"list", id});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_THAT(listed.output, HasSubstr("Message: 2\nFrom: \nTo: \nSubject: Removed\n"));
    const ProgramRun shown = base({"show", id, "2", "--json"});
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_THAT(shown.output, HasSubstr("\"attributes\":[\"deleted\"]"));
}

// A packet directory: every packet's header, then its packed messages.
TEST(QuillonBaseTest, ListShowsPacketHeadersAndMessages) {
    TempDir dir;
    const std::string out = dir.makeDir("out");
    const std::string text = dir.writeFile("t.txt", "Gr\x81\xE1\n");
    dir.writeFile("link.cfg", "PACKET_PASSWORD LINKPW\r\n");
    ASSERT_EQ(testing::runProgram(testing::quillonBinary(),
                                  {"/Clink.cfg", "/AP" + out, "/R" + text, "/O2:250/10",
                                   "/D2:250/20", "/YE", "/NTEST.ECHO", "/SFirst"},
                                  dir.path())
                  .exitCode,
              0);
    const ProgramRun json = base({"list", "P" + out, "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.output;
    const std::vector<std::string> lines = testing::splitLines(json.output);
    ASSERT_EQ(lines.size(), 2u) << json.output;
    EXPECT_THAT(lines[0],
                AllOf(HasSubstr("\"orig\":\"2:250/10\""), HasSubstr("\"dest\":\"2:250/20\""),
                      HasSubstr("\"password\":\"LINKPW\""), HasSubstr("\"typeTwoPlus\":true")));
    EXPECT_THAT(lines[1], AllOf(HasSubstr("\"subject\":\"First\""), HasSubstr("\"AREA:TEST.ECHO\""),
                                HasSubstr("\"Gr\xC3\xBC\xC3\x9F\"")));

    const std::string packet = out + "/" + dir.list("out").front();
    const ProgramRun plain = base({"list", "P" + packet}, {{"LC_ALL", "C"}});
    EXPECT_THAT(plain.output,
                AllOf(HasSubstr("Packet: " + packet + "\n"), HasSubstr("Password: LINKPW\n"),
                      HasSubstr("Subject: First\n"), HasSubstr("  Gr\x81\xE1\n")));
    // A packet cut inside its message is reported, after what could be read.
    dir.writeFile("cut.pkt", dir.readFile("out/" + dir.list("out").front()).substr(0, 100));
    const ProgramRun cut = base({"list", "P" + dir.file("cut.pkt")});
    EXPECT_EQ(cut.exitCode, 2);
    EXPECT_THAT(cut.output, AllOf(HasSubstr("Packet: "), HasSubstr("ends without its end mark")));
    EXPECT_EQ(base({"list", "P" + dir.file("missing.pkt")}).exitCode, 2);
}

TEST(QuillonBaseTest, UsageHelpAndVersion) {
    const ProgramRun help = base({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.output, AllOf(HasSubstr("create AREA-ID"), HasSubstr("check AREA-ID"),
                                   HasSubstr("show AREA-ID N")));
    EXPECT_EQ(base({"-h"}).exitCode, 0);
    const ProgramRun version = base({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_THAT(version.output, HasSubstr("1.11"));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"list"},
                                               {"frobnicate", "J/x"},
                                               {"show", "J/x"},
                                               {"show", "J/x", "two"},
                                               {"list", "J/x", "--xml"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(base(args).exitCode, 1);
    }
    EXPECT_EQ(base({"list", "Q/none"}).exitCode, 2);
}

}  // namespace
}  // namespace quillon
