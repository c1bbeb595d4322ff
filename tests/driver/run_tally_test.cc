// The line that ends a run of more than one text: "■ N of M messages saved", then a line for
// each text not saved; a run of one text ends as it always did. Through the real binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::ElementsAre;
using testing::ProgramRun;
using testing::TempDir;

const std::string banner =
    "Quillon v1.11 - Message Base Posting Tool for JAM/HUDSON/FIDO/EZYCOM/SQUISH/PKT";

// Five texts t1.txt to t5.txt in dir/in; returns their paths.
std::vector<std::string> writeTexts(const TempDir& dir, int count) {
    std::vector<std::string> names;
    for (int n = 1; n <= count; ++n) {
        names.push_back(dir.writeFile("in/t" + std::to_string(n) + ".txt",
                                      "text " + std::to_string(n) + "\r\n"));
    }
    return names;
}

// The last n lines of the output.
std::vector<std::string> lastLines(const std::string& output, std::size_t n) {
    const std::vector<std::string> lines = testing::splitLines(output);
    return {lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end()};
}

int countLines(const std::string& output, const std::string& text) {
    int n = 0;
    for (const std::string& line : testing::splitLines(output)) {
        n += line.find(text) != std::string::npos;
    }
    return n;
}

// The area of each kind of base: Fido commits every message on its own, JAM in batches.
struct AreaCase {
    const char* name;
    char letter;
};
const AreaCase areaCases[] = {{"Fido", 'F'}, {"Jam", 'J'}};

// The area identifier of the case in dir, its base created.
std::string makeArea(const TempDir& dir, const AreaCase& c) {
    if (c.letter == 'F') return "F" + dir.makeDir("fido");
    const std::string id = "J" + dir.makeDir("jam") + "/news";
    const ProgramRun created = testing::runProgram(testing::quillonBaseBinary(), {"create", id});
    EXPECT_EQ(created.exitCode, 0) << created.output;
    return id;
}

TEST(RunTallyTest, FiveTextsWithOneUnreadableEndFourOfFive) {
    for (const AreaCase& c : areaCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string area = makeArea(dir, c);
        const std::vector<std::string> texts = writeTexts(dir, 5);
        // Mode 000 refuses anyone without the power to override permissions; root loses that
        // power for the run (runProgramBoundByPermissions).
        ASSERT_EQ(::chmod(texts[2].c_str(), 0), 0);
        const std::string log = dir.file("run.log");
        const ProgramRun run = testing::runProgramBoundByPermissions(
            testing::quillonBinary(), {"/A" + area, "/R" + dir.file("in/*.txt"), "/K" + log});
        if (run.exitCode == -2) GTEST_SKIP() << "cannot drop the file-permission capabilities";

        EXPECT_EQ(run.exitCode, 5) << run.output;
        EXPECT_EQ(countLines(run.output, "Unable to open msg text file: " + texts[2]), 1)
            << run.output;
        EXPECT_EQ(countLines(run.output, "Message Saved to"), 4) << run.output;
        EXPECT_THAT(lastLines(run.output, 2),
                    ElementsAre("■ 4 of 5 messages saved", "■ Not saved: " + texts[2]));
        // The log has them too, after its date, time and process number.
        const std::vector<std::string> logged = lastLines(dir.readFile("run.log"), 2);
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_TRUE(logged[0].ends_with("] 4 of 5 messages saved")) << logged[0];
        EXPECT_TRUE(logged[1].ends_with("] Not saved: " + texts[2])) << logged[1];
        // The text not saved is kept; the others were not asked to go.
        EXPECT_EQ(::chmod(texts[2].c_str(), 0600), 0);
        EXPECT_EQ(testing::readWholeFile(texts[2]), "text 3\r\n");
    }
}

TEST(RunTallyTest, OneTextEndsAsBeforeAndEveryTextOfAWildcardRunCountsOnce) {
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    const std::vector<std::string> texts = writeTexts(dir, 2);
    // A text larger than the split size is posted as parts; it is still one text.
    dir.writeFile("in/t3.txt", std::string(3000, 'x') + "\r\n");
    const std::string saved = "■ Message Saved to Fido Area: " + area;

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // every line after the banner
    };
    const Case cases[] = {
        {"a text by its name", {"/R" + texts[0]}, {"■ Posting: " + texts[0], saved}},
        {"a wildcard that matches one text",
         {"/R" + dir.file("in/t1*.txt")},
         {"■ Posting: " + texts[0], saved}},
        {"no text", {}, {saved}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"/AF" + area};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = testing::runProgram(testing::quillonBinary(), args);
        EXPECT_EQ(run.exitCode, 0);
        std::vector<std::string> expected = {"", banner};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(testing::splitLines(run.output), expected);
    }

    const ProgramRun parts = testing::runProgram(
        testing::quillonBinary(), {"/AF" + area, "/W1", "/R" + dir.file("in/*.txt")});
    EXPECT_EQ(parts.exitCode, 0) << parts.output;
    EXPECT_EQ(countLines(parts.output, "Message Saved to"), 5) << parts.output;  // 1 + 1 + 3
    EXPECT_THAT(lastLines(parts.output, 2), ElementsAre(saved, "■ 3 of 3 messages saved"));
}

TEST(RunTallyTest, QuietRunShowsTheTallyOnlyWhenATextWasNotSaved) {
    TempDir dir;
    const std::string area = dir.makeDir("fido");
    const std::vector<std::string> texts = writeTexts(dir, 3);
    const auto quietRun = [&] {
        return testing::runProgramBoundByPermissions(
            "/bin/sh",
            {"-c", "\"$0\" \"$@\" 2>quillon.err", testing::quillonBinary(), "/AF" + area,
             "/R" + dir.file("in/*.txt"), "/Q"},
            dir.path());
    };

    const ProgramRun allSaved = quietRun();
    if (allSaved.exitCode == -2) GTEST_SKIP() << "cannot drop the file-permission capabilities";
    EXPECT_EQ(allSaved.exitCode, 0);
    EXPECT_EQ(allSaved.output, "");
    EXPECT_EQ(dir.readFile("quillon.err"), "");

    ASSERT_EQ(::chmod(texts[1].c_str(), 0), 0);
    const ProgramRun oneLost = quietRun();
    EXPECT_EQ(oneLost.exitCode, 5);
    EXPECT_EQ(oneLost.output, "");
    EXPECT_THAT(lastLines(dir.readFile("quillon.err"), 2),
                ElementsAre("■ 2 of 3 messages saved", "■ Not saved: " + texts[1]));
}

}  // namespace
}  // namespace quillon
