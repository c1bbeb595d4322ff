// Text from standard input: /R- and IMPORT_FILE - read the message text from standard input
// with the lines the text reader makes; /E erases nothing then; the command line overrides
// the configuration file either way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/driver/msg_area_reader.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::ProgramRun;
using testing::TempDir;

// The input is piped in for every case, also where a file should win, so a text taken from the
// wrong source shows up in the message body.
TEST(StandardInputTest, TextComesFromStandardInputByOptionOrKeyword) {
    struct Case {
        const char* name;
        std::string config;  // "" for none
        std::vector<std::string> options;
        std::string input;
        std::vector<std::string> body;
    };
    // CR LF, LF and a lone CR each end a line, and a last line without an end still counts. A 0x1A
    // byte is dropped without ending the text, empty lines are kept, and 300 characters without a
    // break become lines of 255 and 45.
    const Case cases[] = {
        {"Option", "", {"/R-"}, "one\r\ntwo\nthree\rfour", {"one", "two", "three", "four"}},
        {"Keyword", "IMPORT_FILE -\r\n", {}, "a\x1a line\n\nb\n", {"a line", "", "b"}},
        {"LongLineContinues",
         "",
         {"/R-"},
         std::string(300, 'x'),
         {std::string(255, 'x'), std::string(45, 'x')}},
        {"Empty", "", {"/R-"}, "", {}},
        // The command line overrides the file's IMPORT_FILE, in both directions.
        {"OptionOverridesKeywordFile", "IMPORT_FILE @\r\n", {"/R-"}, "piped\n", {"piped"}},
        {"OptionFileOverridesKeyword", "IMPORT_FILE -\r\n", {"/R@"}, "piped\n", {"from file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string area = dir.makeDir("area");
        const std::string textFile = dir.writeFile("text.txt", "from file\r\n");
        std::vector<std::string> args = {"/AF" + area, "/O2:250/10"};
        if (!c.config.empty()) {
            std::string config = c.config;
            // The @ in the table stands for the path of the text file, which is not known until
            // the case has its own temporary directory. Entries without it are used as they are.
            if (const std::size_t at = config.find('@'); at != std::string::npos) {
                config.replace(at, 1, textFile);
            }
            args.push_back("/C" + dir.writeFile("q.cfg", config));
        }
        // Taken by value because the table is const and the placeholder is replaced in the copy.
        for (std::string option : c.options) {
            if (const std::size_t at = option.find('@'); at != std::string::npos) {
                option.replace(at, 1, textFile);
            }
            args.push_back(option);
        }
        const ProgramRun run = testing::runQuillonWithInput(dir, args, c.input);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::vector<testing::MsgFile> messages = testing::readMsgArea(area);
        // Empty input must also give one message, with no body lines. The assertion comes before
        // messages[0] is used.
        ASSERT_EQ(messages.size(), 1u) << run.output;
        EXPECT_THAT(testing::bodyLines(messages[0]), ElementsAreArray(c.body));
        // The expected source follows from the expected body: anything but "from file" was piped.
        // The empty() test comes first, so that body[0] is not read in the Empty case.
        const bool piped = c.body.empty() || c.body[0] != "from file";
        EXPECT_EQ(run.output.find("■ Posting: standard input") != std::string::npos, piped)
            << run.output;
    }
}

// With /R- the dash means the stream, so /E must not take it for the name of a file to erase, even
// when a file called - exists.
TEST(StandardInputTest, EraseLeavesAFileNamedLikeStandardInputAlone) {
    TempDir dir;
    const std::string work = dir.makeDir("work");
    dir.writeFile("work/-", "a file called -\n");
    const std::string area = dir.makeDir("area");
    const ProgramRun run =
        testing::runQuillonWithInput(dir, {"/AF" + area, "/R-", "/E"}, "text\n", work);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Both signs are checked: no erase is reported in the output, and the file is still on disk.
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr("Erasing")));
    EXPECT_TRUE(std::filesystem::exists(work + "/-"));
    const std::vector<testing::MsgFile> messages = testing::readMsgArea(area);
    ASSERT_EQ(messages.size(), 1u);
    // The body is the piped text and not the content of the file called -, so that file was not
    // read either.
    EXPECT_THAT(testing::bodyLines(messages[0]), ElementsAre("text"));
}

TEST(StandardInputTest, MessageNotSavedEndsWithCodeFive) {
    TempDir dir;
    // The area directory is never created, so the message cannot be stored. The run must report
    // this with exit code 5 even though there is no text file to keep.
    const ProgramRun run =
        testing::runQuillonWithInput(dir, {"/AF" + dir.file("no/such/area"), "/R-"}, "text\n");
    EXPECT_EQ(run.exitCode, 5) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Error saving message"));
}

}  // namespace
}  // namespace quillon
