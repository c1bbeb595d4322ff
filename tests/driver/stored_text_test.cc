// Texts and fields that used to come back other than they were posted, in each of the six
// formats, through the real quillon and quillon-base:
// - NUL bytes were stored raw, and every reader that stops at a NUL (a packet's text, a *.MSG
//   file, an Ezycom text) lost the rest of the message; they are now dropped.
// - `quillon-base list` showed an empty line after every stored line of exactly 255
//   characters (the line reader left its CR to be read as a line of its own).
// - With /XUTF-8, names and subjects were cut by the formats at their widths in bytes and
//   text lines split at 255 bytes, inside a character: the stored fields were not UTF-8.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/charset.h"
#include "formats/pkt/packet_reader.h"
#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "msgbase/format_registry.h"
#include "msgbase/message_base.h"
#include "tests/driver/in_process.h"
#include "tests/driver/recording_base.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::ProgramRun;
using testing::TempDir;
using namespace std::string_literals;

struct Format {
    const char* name;
    const char* idInDir;  // "%" stands for the test's directory
    bool created;         // made by quillon-base create (else a directory is enough)
};

const Format formats[] = {
    {"JAM", "J%/jam", true},
    {"Squish", "S%/squish", true},
    {"Hudson", "H001%/hudson", true},
    {"Ezycom", "E0001%/ezycom", true},
    {"Fido *.MSG", "F%/netmail", true},
    {"Packets", "P%/packets", false},
};

// The format's area in dir, ready for the first post.
std::string makeArea(const Format& f, const TempDir& dir) {
    std::string id = f.idInDir;
    id.replace(id.find('%'), 1, dir.path());
    if (f.created) {
        for (const char* sub : {"jam", "squish", "hudson", "ezycom"}) {
            if (id.find(std::string("/") + sub) != std::string::npos) dir.makeDir(sub);
        }
        const ProgramRun made = testing::runProgram(testing::quillonBaseBinary(), {"create", id});
        EXPECT_EQ(made.exitCode, 0) << made.output;
    } else {
        dir.makeDir("packets");
    }
    return id;
}

ProgramRun post(const std::string& areaId, const std::string& textFile,
                const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"/A" + areaId, "/R" + textFile, "/O2:250/10", "/D2:250/20"};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::runProgram(testing::quillonBinary(), args);
}

// The text lines of every message `quillon-base list --long` shows, as it shows them:
// indented by two blanks after "Text:" up to the empty line, from the line after the last
// control line (a packet's text begins with a CR of its own before its first control line).
std::vector<std::vector<std::string>> listedTexts(const std::string& areaId) {
    const ProgramRun listed =
        testing::runProgram(testing::quillonBaseBinary(), {"list", areaId, "--long"}, "",
                            {{"LC_ALL", "C"}});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    std::vector<std::vector<std::string>> texts;
    bool inText = false;
    for (const std::string& line : testing::splitLines(listed.output)) {
        if (line == "Text:") {
            texts.emplace_back();
            inText = true;
        } else if (line.empty()) {
            inText = false;
        } else if (inText && line.starts_with("  ^A")) {
            texts.back().clear();
        } else if (inText) {
            texts.back().push_back(line.substr(2));
        }
    }
    return texts;
}

TEST(StoredTextTest, NulBytesAreDroppedAndTheTextReadsBackWhole) {
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        const std::string id = makeArea(f, dir);
        const std::string text =
            dir.writeFile("t.txt", "One\0 line\r\n\0\0Two\r\nThree\0\r\n\0\r\nFive\0"s);
        // A NUL in a configuration value reaches the subject the same way.
        const std::string config = dir.writeFile("q.cfg", "SUBJECT Sub\0ject\r\n"s);
        const ProgramRun posted = post(id, text, {"/C" + config, "/K" + dir.file("run.log")});
        ASSERT_EQ(posted.exitCode, 0) << posted.output;
        // Said once for the text and once for the fields, on the console and in the log.
        for (const std::string& lines : {posted.output, dir.readFile("run.log")}) {
            EXPECT_THAT(lines, HasSubstr("Warning: 6 NUL bytes dropped from the text " + text));
            EXPECT_THAT(lines, HasSubstr("Warning: NUL bytes dropped from the subject"));
        }
        EXPECT_THAT(listedTexts(id),
                    ElementsAre(ElementsAre("One line", "Two", "Three", "", "Five")));
        const ProgramRun listed = testing::runProgram(testing::quillonBaseBinary(), {"list", id, "--long"});
        EXPECT_THAT(listed.output, HasSubstr("Subject: Subject\n"));
    }
}

TEST(StoredTextTest, LineOfExactly255CharactersReadsBackAsOneLine) {
    // Without blanks, and with blanks (where a wrap would have cut it after the last one).
    const std::string word(255, 'w');
    std::string words;
    while (words.size() < 255) words += words.size() % 10 == 9 ? ' ' : 'b';
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        const std::string id = makeArea(f, dir);
        const std::string text = dir.writeFile("t.txt", word + "\r\n" + words + "\r\nlast\r\n");
        const ProgramRun posted = post(id, text);
        ASSERT_EQ(posted.exitCode, 0) << posted.output;
        EXPECT_THAT(listedTexts(id), ElementsAre(ElementsAre(word, words, "last")));
    }
}

struct StoredMessage {
    std::string toName, fromName, subject;
    std::vector<std::string> lines;  // control lines included
};

// The one message of the area as stored: through the reading side of the format, or the
// packet reader for a directory of packets.
StoredMessage readStored(const std::string& areaId, const TempDir& dir) {
    StoredMessage m;
    if (areaId.front() == 'P') {
        const std::vector<std::string> packets = dir.list("packets");
        EXPECT_EQ(packets.size(), 1u);
        if (packets.empty()) return m;
        pkt::PacketReader reader;
        EXPECT_EQ(reader.open(dir.file("packets/" + packets.front())), ErrorCode::none);
        pkt::PackedMessage packed;
        EXPECT_TRUE(reader.next(packed));
        m = {packed.toName, packed.fromName, packed.subject, {}};
        std::string line;
        for (char c : packed.text) {
            if (c != '\r') {
                line += c;
                continue;
            }
            m.lines.push_back(line);
            line.clear();
        }
        // Before its INTL line a packet's text has an empty line of its own.
        if (!m.lines.empty() && m.lines.front().empty()) m.lines.erase(m.lines.begin());
        return m;
    }
    FormatRegistry registry;
    EXPECT_EQ(registerAllFormats(registry), ErrorCode::none);
    AreaHandle handle;
    EXPECT_TRUE(openArea(handle, registry, areaId));
    if (handle.isEmpty()) return m;
    MessageBase& base = handle.get();
    base.seekFirst(1);
    EXPECT_TRUE(base.seekFound());
    base.readHeader();
    m = {base.getToName(), base.getFromName(), base.getSubject(), {}};
    while (!base.atTextEnd()) {
        std::string line = base.readLine(255);
        if (line.empty() && base.atTextEnd()) break;
        m.lines.push_back(std::move(line));
    }
    (void)closeArea(handle);
    return m;
}

bool isUtf8(const std::string& bytes) { return !firstInvalidUtf8(bytes).has_value(); }

TEST(StoredTextTest, Utf8FieldsAndLinesAreCutBetweenCharacters) {
    // "€" is three bytes (E2 82 AC): 16 of them make a name of 48 bytes, 33 a subject of 99,
    // and "a" and 100 of them a line of 301 bytes. None of the widths (34 and 35 for names,
    // 71 and 72 for subjects, 255 for lines) falls between two of its characters there.
    const std::string euro = "\xE2\x82\xAC";
    const auto euros = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += euro;
        return s;
    };
    const std::string name = euros(16);
    const std::string subject = euros(33);
    const std::string line = "a" + euros(100);
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        const std::string id = makeArea(f, dir);
        const std::string text = dir.writeFile("t.txt", line + "\n");
        const std::string config =
            dir.writeFile("q.cfg", "TO " + name + "\nFROM " + name + "\nSUBJECT " + subject + "\n");
        const ProgramRun posted = post(id, text, {"/C" + config, "/XUTF-8"});
        ASSERT_EQ(posted.exitCode, 0) << posted.output;

        const StoredMessage m = readStored(id, dir);
        EXPECT_THAT(m.lines, ::testing::Contains("\x01"
                                                 "CHRS: UTF-8 4"));
        for (const std::string* field : {&m.toName, &m.fromName, &m.subject}) {
            EXPECT_TRUE(isUtf8(*field)) << ::testing::PrintToString(*field);
            // Cut at the last character that fits whole: at most two bytes short of the width.
            EXPECT_EQ(field->size() % 3, 0u);
        }
        EXPECT_TRUE(name.starts_with(m.toName) && m.toName.size() >= 33) << m.toName.size();
        EXPECT_EQ(m.fromName, m.toName);
        EXPECT_TRUE(subject.starts_with(m.subject) && m.subject.size() >= 69) << m.subject.size();
        std::vector<std::string> textLines;
        for (const std::string& l : m.lines) {
            if (!l.starts_with('\x01')) textLines.push_back(l);
        }
        // The line is split before the character that did not fit: 1 + 84 * 3 bytes, then 16.
        EXPECT_THAT(textLines, ElementsAre("a" + euros(84), euros(16)));
    }
}

// The text lines a base is handed, for the line rules around dropped bytes and UTF-8 cuts.
TEST(StoredTextTest, DroppedBytesAndCharactersChangeNoLineEnd) {
    const std::string a253(253, 'a'), a254(254, 'a'), a255(255, 'a');
    struct Case {
        const char* name;
        const char* charset;
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // A byte that is dropped between a full line and its line end leaves no empty line.
        {"NulAfterFullLine", "/XCP437", a255 + "\0\r\nb\r\n"s, {a255, "b"}},
        {"CtrlZAfterFullLine", "/XCP437", a255 + "\x1A\r\nb\r\n", {a255, "b"}},
        {"OnlyNuls", "/XCP437", "\0\0"s, {}},
        {"NulInUtf8", "/XUTF-8", "\xC3\xA9\0\xE2\x82\xAC\r\n"s, {"\xC3\xA9\xE2\x82\xAC"}},
        // In UTF-8 a character that would straddle the 255th byte starts the next line.
        {"TwoBytesAcross", "/XUTF-8", a254 + "\xC3\xA9\r\n", {a254, "\xC3\xA9"}},
        {"FourBytesAcross", "/XUTF-8", a253 + "\xF0\x9F\x98\x80x\r\n", {a253, "\xF0\x9F\x98\x80x"}},
        {"EndsAtTheLastByte", "/XUTF-8", a253 + "\xC3\xA9\r\nb\r\n", {a253 + "\xC3\xA9", "b"}},
        // Bytes in code page 437 are split where they fall.
        {"Cp437Bytes", "/XCP437", a254 + "\xC3\xA9\r\n", {a254 + "\xC3", "\xA9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testing::Recording recording;
        FormatRegistry registry;
        testing::registerRecording(registry, 'X', recording);
        const auto run = testing::runInProcess(
            {"/AXbase", c.charset, "/R" + dir.writeFile("t.txt", c.text)}, registry);
        ASSERT_EQ(run.exitCode, 0);
        std::vector<std::string> lines;
        for (const std::string& call : recording.calls) {
            if (call.starts_with("appendLine(")) lines.push_back(call.substr(11, call.size() - 12));
        }
        EXPECT_THAT(lines, ElementsAreArray(c.lines));
    }
}

}  // namespace
}  // namespace quillon
