// quillon-base through the real program: create never overwrites, the reading commands
// create nothing, check, info, list and show report what is stored, --json is UTF-8, usage
// and failure lines go to standard error.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quillon/area.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// Runs quillon-base and quillon as separate processes and judges them by exit code, printed text
// and the files they leave. Areas are named by an id that starts with a format letter and contains
// a path, here inside a temporary directory made for the test. Messages get in through quillon,
// and quillon-base then creates, lists, shows or checks what is stored. The expected exit codes
// are 0 for success, 1 for a bad command line, 2 for an area or packet that cannot be opened or
// read, 3 for a format without a check, and 4 for a refused create, a message that is not there or
// faults found.
ProgramRun base(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) {
    return testing::runProgram(testing::quillonBaseBinary(), args, "", env);
}

struct SplitRun {
    int exitCode;
    std::string out;
    std::string err;
};

// quillon-base in dir with its standard error kept apart (dir/base.err).
SplitRun baseSplit(const TempDir& dir, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> shellArgs = {"-c", "\"$0\" \"$@\" 2>base.err",
                                          testing::quillonBaseBinary()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    const ProgramRun run = testing::runProgram("/bin/sh", shellArgs, dir.path(), env);
    return {run.exitCode, run.output, dir.readFile("base.err")};
}

// The subject and the address are fixed because the tests look for them later: "Hello" in the
// listing and 2:250/10 in the MSGID line.
ProgramRun post(const std::string& area, const std::string& textFile) {
    return testing::runProgram(testing::quillonBinary(),
                               {"/A" + area, "/R" + textFile, "/O2:250/10", "/SHello"});
}

// Every file below dir with its bytes.
std::map<std::string, std::string> snapshot(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        // Directories are passed over, so comparing two snapshots shows files added, removed or
        // changed, but not a new empty directory.
        if (entry.is_regular_file()) {
            files[entry.path().string()] = testing::readWholeFile(entry.path().string());
        }
    }
    return files;
}

// One format to try. The '%' in idInDir marks where the temporary directory goes; for Ezycom and
// Hudson a number stands between the letter and the path. Only the first test makes dirs
// beforehand, while the suggested-create test leaves that to the program.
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
    // Every id needs its '%': without one, find gives npos and replace throws std::out_of_range.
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
        const ProgramRun listed = base({"list", id, "--long"});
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
            // The whole id has to appear in the hint, so that the command can be run just as
            // printed.
            EXPECT_THAT(refused.output, HasSubstr("quillon-base create " + id));
        }
        // No directory from a.dirs was made here, so create has to make whatever the path needs.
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
            // A new directory for each command, so a file found at the end can be blamed on that
            // command alone.
            TempDir dir;
            std::string id = pattern;
            id.replace(id.find('%'), 1, dir.path());
            std::vector<std::string> args = command;
            // Only show has three parts; its empty middle one is a place for the id, which must
            // come before the message number. The other commands take the id at the end.
            if (args.size() == 3) {
                args[1] = id;
            } else {
                args.push_back(id);
            }
            const ProgramRun run = base(args);
            EXPECT_EQ(run.exitCode, 2) << run.output;
            EXPECT_THAT(run.output, HasSubstr("cannot open area"));
            // A failed open must leave nothing behind, neither base files nor the directory of the
            // *.MSG area.
            EXPECT_THAT(dir.list(), IsEmpty());
        }
    }
}

TEST(QuillonBaseTest, InfoListShowAndCheckReportWhatIsStored) {
    TempDir dir;
    const std::string id = "J" + dir.file("news");
    ASSERT_EQ(base({"create", id}).exitCode, 0);
    // 0x81 and 0xE1 are u umlaut and sharp s in CP437, which makes any conversion visible. The
    // quotation marks test the escaping in JSON.
    const std::string text = dir.writeFile("t.txt", "Gr\x81\xE1 \"dich\"\n");
    ASSERT_EQ(post(id, text).exitCode, 0);
    ASSERT_EQ(post(id, text).exitCode, 0);

    // The reported size is the sum of the four files of the JAM base, so it is added up here after
    // both posts and compared with the plain and the JSON output.
    std::uint64_t size = 0;
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
        size += std::filesystem::file_size(dir.file(std::string("news") + ext));
    }
    const ProgramRun info = base({"info", id});
    EXPECT_EQ(info.exitCode, 0);
    // The time of the posts is not known in advance, so only the century of the last change is
    // matched.
    EXPECT_THAT(info.output, AllOf(HasSubstr("Messages: 2\n"), HasSubstr("Highest number: 2\n"),
                                   HasSubstr("Size: " + std::to_string(size) + " bytes\n"),
                                   HasSubstr("Last change: 20")));
    const ProgramRun infoJson = base({"info", id, "--json"});
    EXPECT_THAT(
        infoJson.output,
        AllOf(HasSubstr("\"messages\":2,\"highest\":2,\"size\":" + std::to_string(size) + ",")));

    // In the C locale the stored bytes come out unconverted, and the control byte 1 before a
    // kludge line is printed as "^A".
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
    // The area opens but has only two messages, hence 4 and not the 2 of an area that cannot be
    // opened.
    EXPECT_EQ(base({"show", id, "3"}).exitCode, 4);

    const ProgramRun listed = base({"list", id, "--json"});
    // JSON output has one line for each message, so two posts give two lines.
    EXPECT_EQ(testing::splitLines(listed.output).size(), 2u);

    const ProgramRun checked = base({"check", id});
    // The skip leaves the test at once, so the damaged-index part below does not run either.
    if (checked.exitCode == 3) GTEST_SKIP() << "the JAM format has no check in this build";
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_THAT(checked.output, HasSubstr("no faults found"));
    // A cut index no longer matches the base header's count.
    std::filesystem::resize_file(dir.file("news.jdx"), 8);
    // A JAM index entry takes 8 bytes. The two messages had 16, so the 8 that remain cover one
    // message while the header still counts two.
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
        const ProgramRun listed = base({"list", id, "--long"}, {{"LC_ALL", "C"}});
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
    const ProgramRun listed = base({"list", id, "--long"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_THAT(listed.output, HasSubstr("Message: 2\nFrom: \nTo: \nSubject: Removed\n"));
    EXPECT_THAT(base({"list", id}).output, HasSubstr("  Removed                         Del\n"));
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
    const ProgramRun plain = base({"list", "P" + packet, "--long"}, {{"LC_ALL", "C"}});
    EXPECT_THAT(plain.output,
                AllOf(HasSubstr("Packet: " + packet + "\n"), HasSubstr("Password: LINKPW\n"),
                      HasSubstr("Subject: First\n"), HasSubstr("  Gr\x81\xE1\n")));
    // A packet cut inside its message is reported, after what could be read.
    dir.writeFile("cut.pkt", dir.readFile("out/" + dir.list("out").front()).substr(0, 100));
    const ProgramRun cut = base({"list", "P" + dir.file("cut.pkt"), "--long"});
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
    // No area exists at J/x, so trying to open it would give 2. Expecting 1 means each of these
    // command lines is refused before that.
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
    // The command line is well formed here. An unknown format letter counts as an area that cannot
    // be opened, not as wrong usage.
    EXPECT_EQ(base({"list", "Q/none"}).exitCode, 2);
}

// One message as a sysop reads a listing: a private message written 2027-01-03 13:35:20 with
// a recipient and a subject longer than their columns.
void appendListed(const std::string& id) {
    using namespace std::chrono;
    auto area = quillon::Area::open(id, quillon::Area::createIfMissing);
    ASSERT_TRUE(area) << area.error().message();
    quillon::Message m;
    m.from = "Joe Sysop";
    m.to = "Somebody With A Long Name";
    m.subject =
        "Gr\x81\xE1"
        "e and a subject longer than thirty columns";
    m.attributes = quillon::Attributes{quillon::Attribute::privateMail};
    m.written = local_days{year{2027} / 1 / 3} + hours{13} + minutes{35} + seconds{20};
    m.text = "Text\r";
    ASSERT_TRUE(area->append(m));
}

TEST(QuillonBaseTest, ListShowsOneLineAMessageWithItsIsoDate) {
    for (const Area& a : creatable) {
        SCOPED_TRACE(a.what);
        TempDir dir;
        for (const std::string& d : a.dirs) dir.makeDir(d);
        const std::string id = areaId(a, dir);
        appendListed(id);
        const std::string number = a.idInDir[0] == 'F' ? "2" : "1";  // *.MSG starts at 2
        // The fields cut to their columns with a mark, never inside a character.
        const SplitRun plain = baseSplit(dir, {"list", id}, {{"LC_ALL", "C"}});
        EXPECT_EQ(plain.exitCode, 0) << plain.err;
        EXPECT_EQ(plain.out, number +
                                 "  2027-01-03 13:35  Joe Sysop           Somebody With A L~  "
                                 "Gr\x81\xE1"
                                 "e and a subject longer th~  Pvt\n");
        EXPECT_EQ(plain.err, "");
        const SplitRun utf8 = baseSplit(dir, {"list", id}, {{"LC_ALL", "C.UTF-8"}});
        EXPECT_THAT(utf8.out, HasSubstr("  Somebody With A L\xE2\x80\xA6  Gr\xC3\xBC\xC3\x9F"
                                        "e and a subject longer th\xE2\x80\xA6  Pvt\n"));

        const SplitRun block = baseSplit(dir, {"list", id, "--long"}, {{"LC_ALL", "C"}});
        EXPECT_THAT(block.out, AllOf(HasSubstr("Message: " + number + "\nFrom: Joe Sysop\n"),
                                     HasSubstr("Attributes: private\nText:\n  Text\n")));
        // The stored texts stay beside the ISO form (the formats give hours and minutes).
        const SplitRun json = baseSplit(dir, {"list", id, "--json"});
        EXPECT_THAT(json.out, AllOf(HasSubstr("\"date\":\"01-03-27\",\"time\":\"13:35\","
                                              "\"writtenIso\":\"2027-01-03T13:35\","),
                                    HasSubstr("\"attributes\":[\"private\"]")));
    }
}

// The display columns of a line: its UTF-8 characters (every byte is one in the C locale).
std::size_t displayColumns(const std::string& line, bool utf8) {
    if (!utf8) return line.size();
    std::size_t columns = 0;
    for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return columns;
}

// On a terminal narrower than the line, list narrows the subject first, then to and from, and
// keeps number, date and flags whole, so that a message stays one line; on a wide one, with
// a window that gives no size, and into a file, the columns are the fixed ones.
TEST(QuillonBaseTest, ListFitsAMessageOnOneLineOfTheTerminal) {
    TempDir dir;
    const std::string id = "J" + dir.file("echo");
    appendListed(id);
    {
        auto area = quillon::Area::open(id, quillon::Area::readWrite);
        ASSERT_TRUE(area) << area.error().message();
        quillon::Message m;
        m.from = "A Sender Whose Name Is Longer Than Its Column";
        m.to = "All";
        m.subject = "Short";
        m.attributes = quillon::Attributes{quillon::Attribute::sent, quillon::Attribute::local};
        m.written = std::chrono::local_days{std::chrono::year{2027} / 1 / 3} +
                    std::chrono::hours{13} + std::chrono::minutes{35};
        m.text = "Text\r";
        ASSERT_TRUE(area->append(m));
        // More flags than the line leaves room for: this line alone gives up more columns.
        m.subject = "A subject wi\x01th a control character, cut around it";
        m.attributes = quillon::Attributes{quillon::Attribute::privateMail,
                                           quillon::Attribute::crash, quillon::Attribute::sent,
                                           quillon::Attribute::killSent, quillon::Attribute::local};
        ASSERT_TRUE(area->append(m));
    }
    for (const std::string locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const bool utf8 = locale != "C";
        const SplitRun file = baseSplit(dir, {"list", id}, {{"LC_ALL", locale}});
        ASSERT_EQ(file.exitCode, 0) << file.err;
        const std::vector<std::string> fixed = testing::splitLines(file.out);
        ASSERT_EQ(fixed.size(), 3u);
        EXPECT_GT(displayColumns(fixed[0], utf8), 80u);

        auto onTerminal = [&](unsigned short columns, const std::string& variable) {
            const ProgramRun run = testing::runOnTerminal(
                testing::quillonBaseBinary(), {"list", id}, columns,
                {{"LC_ALL", locale}, {"COLUMNS", variable}, {"NO_COLOR", "1"}});
            EXPECT_EQ(run.exitCode, 0) << run.output;
            return testing::splitLines(run.output);
        };
        const std::vector<std::string> narrow = onTerminal(80, "");
        ASSERT_EQ(narrow.size(), 3u);
        for (std::size_t i = 0; i < narrow.size(); ++i) {
            EXPECT_LE(displayColumns(narrow[i], utf8), 80u) << narrow[i];
            EXPECT_EQ(narrow[i].substr(0, 21), std::to_string(i + 1) + "  2027-01-03 13:35  ")
                << narrow[i];
        }
        const std::string mark = utf8 ? "\xE2\x80\xA6" : "~";
        const std::string subject = utf8 ? "Gr\xC3\xBC\xC3\x9F"
                                           "e and a sub"
                                         : "Gr\x81\xE1"
                                           "e and a sub";
        const std::string blanks(2, ' ');
        EXPECT_EQ(narrow[0], "1  2027-01-03 13:35  Joe Sysop" + std::string(6, ' ') + blanks +
                                 "Somebody With " + mark + blanks + subject + mark + "  Pvt");
        EXPECT_THAT(narrow[1],
                    HasSubstr("  A Sender Whose" + mark + blanks + "All" + std::string(12, ' ') +
                              blanks + "Short" + std::string(11, ' ') + "  Snt Loc"));
        // A line with more flags gives up more columns, to the subject's last; the control
        // character takes two and is never split.
        EXPECT_EQ(narrow[2], "3  2027-01-03 13:35  A Sender " + mark + blanks + "All" +
                                 std::string(7, ' ') + blanks + "A subject wi" + mark + " " +
                                 blanks + "Pvt Cra Snt K/s Loc");
        EXPECT_EQ(onTerminal(0, "80"), narrow);

        EXPECT_EQ(onTerminal(200, ""), fixed);
        EXPECT_EQ(onTerminal(200, "80"), fixed);
        EXPECT_EQ(onTerminal(0, ""), fixed);
        EXPECT_EQ(onTerminal(0, "eighty"), fixed);
        EXPECT_EQ(baseSplit(dir, {"list", id}, {{"LC_ALL", locale}, {"COLUMNS", "80"}}).out,
                  file.out);
    }
}

TEST(QuillonBaseTest, InfoShowsWhatTheFormatKeepsOfTheBase) {
    TempDir dir;
    const std::string text = dir.writeFile("t.txt", "Hello\n");
    struct Case {
        const char* what;
        std::string id;
        std::vector<std::string> createOptions;
        std::vector<std::string> posts;  // areas posted into, one message each
        std::vector<std::string> lines;
        std::vector<std::string> json;
    };
    const std::string squish = "S" + dir.file("limited");
    const std::string jam = "J" + dir.file("news");
    const std::string hudson = "H001" + dir.makeDir("hudson");
    const std::string fido = "F" + dir.file("netmail");
    const Case cases[] = {
        {"Squish",
         squish,
         {"--max-messages", "500", "--days", "30"},
         {squish},
         {"Max messages: 500\n", "Skip messages: 0\n", "Keep days: 30\n"},
         {"\"maxMessages\":500,\"skipMessages\":0,\"keepDays\":30,"}},
        {"JAM",
         jam,
         {},
         {jam, jam},
         {"Modification counter: 2\n", "First number: 1\n", "Created: 20"},
         {"\"created\":\"20", "\"modCounter\":2,\"baseNumber\":1"}},
        {"Hudson",
         hudson,
         {},
         {hudson, hudson, "H007" + dir.path() + "/hudson"},
         {"Boards in use: 1 (2), 7 (1)\n"},
         {"\"boardsInUse\":{\"1\":2,\"7\":1}"}},
        {"Fido *.MSG",
         fido,
         {},
         {fido},
         {"High-water mark (1.MSG): none\n"},
         {"\"highWater\":null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> create = {"create", c.id};
        create.insert(create.end(), c.createOptions.begin(), c.createOptions.end());
        ASSERT_EQ(base(create).exitCode, 0);
        for (const std::string& area : c.posts) ASSERT_EQ(post(area, text).exitCode, 0);
        const SplitRun info = baseSplit(dir, {"info", c.id});
        EXPECT_EQ(info.exitCode, 0) << info.err;
        for (const std::string& line : c.lines) EXPECT_THAT(info.out, HasSubstr(line));
        const SplitRun json = baseSplit(dir, {"info", c.id, "--json"});
        for (const std::string& part : c.json) EXPECT_THAT(json.out, HasSubstr(part));
    }
    // The tossers that keep a high-water mark in a *.MSG area keep it in 1.MSG's reply field.
    std::string highWater(190, '\0');
    highWater[184] = 3;
    dir.writeFile("netmail/1.msg", highWater);
    EXPECT_THAT(base({"info", fido}).output, HasSubstr("High-water mark (1.MSG): 3\n"));
    EXPECT_THAT(base({"info", fido, "--json"}).output, HasSubstr("\"highWater\":3"));
}

// A base with messages that cannot be read: list shows the others, says on standard error
// how many it skipped, and exits 4.
TEST(QuillonBaseTest, ListShowsWhatItCanReadAndCountsWhatItSkipped) {
    struct Case {
        const char* what;
        std::string idInDir;
        std::string file;   // below the directory
        std::size_t at;     // the second message's record or entry there, and its field
        std::string bytes;  // written there
        std::string named;  // how the skipped line names the second message
    };
    const Case cases[] = {
        // A JAM index entry's header offset inside the header file where no header starts:
        // the header gives no number.
        {"JAM", "J%/news", "news.jdx", 8 + 4, std::string("\x08\x04\0\0", 4),
         "a message after number 1"},
        // A Squish index entry that names no frame of the chain.
        {"Squish", "S%/news", "news.sqi", 12, std::string("\x2c\x01\0\0", 4), "message 2"},
        // A Hudson header whose text starts past the end of MSGTXT.BBS (start block 32767,
        // one block).
        {"Hudson", "H001%", "msghdr.bbs", 187 + 8, std::string("\xff\x7f\x01\0", 4),
         "message 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string id = c.idInDir;
        id.replace(id.find('%'), 1, dir.path());
        for (int i = 0; i < 3; ++i) appendListed(id);
        std::string damaged = dir.readFile(c.file);
        ASSERT_GE(damaged.size(), c.at + c.bytes.size());
        damaged.replace(c.at, c.bytes.size(), c.bytes);
        dir.writeFile(c.file, damaged);

        const SplitRun listed = baseSplit(dir, {"list", id}, {{"LC_ALL", "C"}});
        EXPECT_EQ(listed.exitCode, 4) << listed.err;
        ASSERT_EQ(testing::splitLines(listed.out).size(), 2u) << listed.out;
        EXPECT_EQ(testing::splitLines(listed.out)[0].substr(0, 3), "1  ");
        EXPECT_EQ(testing::splitLines(listed.out)[1].substr(0, 3), "3  ");
        EXPECT_THAT(listed.err,
                    AllOf(HasSubstr(c.named + " of " + id + " cannot be read: "),
                          HasSubstr("1 message of " + id + " could not be read and was skipped")));
        const SplitRun json = baseSplit(dir, {"list", id, "--json"});
        EXPECT_EQ(json.exitCode, 4);
        EXPECT_EQ(testing::splitLines(json.out).size(), 2u);
        ASSERT_EQ(testing::splitLines(json.err).size(), 1u) << json.err;
        EXPECT_THAT(json.err, AllOf(HasSubstr("{\"error\":"), HasSubstr("\"code\":4"),
                                    HasSubstr("\"skipped\":1,\"unreadable\":[{\"number\":")));
    }
}

TEST(QuillonBaseTest, CreateTakesAnEmptyDirectoryAndRefusesOneWithMessages) {
    TempDir dir;
    const std::string fido = "F" + dir.makeDir("netmail");
    const ProgramRun made = base({"create", fido});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    EXPECT_THAT(made.output, HasSubstr("Created Fido area " + fido));
    const std::string text = dir.writeFile("t.txt", "Hello\n");
    ASSERT_EQ(post(fido, text).exitCode, 0);
    const auto before = snapshot(dir);
    const ProgramRun again = base({"create", fido});
    EXPECT_EQ(again.exitCode, 4) << again.output;
    EXPECT_THAT(again.output, HasSubstr("already exists"));
    EXPECT_EQ(snapshot(dir), before);
    // A JAM or Squish identifier ending in a separator names no base's files.
    for (const std::string letter : {"J", "S"}) {
        const std::string id = letter + dir.makeDir(letter + "dir") + "/";
        const ProgramRun refused = base({"create", id});
        EXPECT_EQ(refused.exitCode, 2) << refused.output;
        EXPECT_THAT(refused.output, HasSubstr("names a directory"));
        EXPECT_THAT(dir.list(letter + "dir"), IsEmpty());
    }
}

TEST(QuillonBaseTest, UsageAndFailuresGoToStandardErrorAsJsonWithJson) {
    TempDir dir;
    const SplitRun usage = baseSplit(dir, {"list"});
    EXPECT_EQ(usage.exitCode, 1);
    EXPECT_EQ(usage.out, "");
    EXPECT_THAT(usage.err, HasSubstr("usage: quillon-base COMMAND AREA-ID"));
    const SplitRun help = baseSplit(dir, {"--help"});
    EXPECT_THAT(help.out, HasSubstr("usage: quillon-base"));
    EXPECT_EQ(help.err, "");

    const std::string missing = "J" + dir.file("missing");
    const SplitRun plain = baseSplit(dir, {"info", missing});
    EXPECT_EQ(plain.exitCode, 2);
    EXPECT_EQ(plain.out, "");
    EXPECT_THAT(plain.err, HasSubstr("quillon-base: cannot open area " + missing + ": "));
    const SplitRun json = baseSplit(dir, {"list", missing, "--json"});
    EXPECT_EQ(json.exitCode, 2);
    EXPECT_EQ(json.out, "");
    ASSERT_EQ(testing::splitLines(json.err).size(), 1u) << json.err;
    EXPECT_THAT(json.err, AllOf(::testing::StartsWith("{\"error\":\"cannot open area "),
                                HasSubstr(",\"area\":\"" + missing + "\",\"code\":2}\n")));
    const SplitRun jsonUsage = baseSplit(dir, {"show", missing, "--json"});
    EXPECT_EQ(jsonUsage.exitCode, 1);
    EXPECT_THAT(jsonUsage.err,
                AllOf(::testing::StartsWith("{\"error\":\"usage: "), HasSubstr("\"code\":1}")));
}

}  // namespace
}  // namespace quillon
