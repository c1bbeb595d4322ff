// The quillon binary posting into *.MSG areas, and quillon-dump reading them back.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "formats/fido/fido_msg_base.h"
#include "tests/formats/fido/fido_fixture.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::ProgramRun;
using testing::TempDir;

// Posts text files by running the quillon binary and judges the result from outside: by the names
// in the area, by reading it through FidoMsgBase and by the output of the dump program. The tests
// share postFiles, which fixes addresses and names, so that area, file pattern and subject are
// what varies. Each test creates the area directory before it posts.
ProgramRun postFiles(const std::string& area, const std::string& pattern,
                     const std::string& subject = "Posted") {
    return testing::runProgram(testing::quillonBinary(),
                               {"/AF" + area, "/R" + pattern, "/O2:250/10.1", "/D2:250/20",
                                "/FSysop", "/TAll", "/S" + subject});
}

TEST(FidoPostingTest, WildcardPostGivesOneMessageFileEach) {
    TempDir dir;
    dir.makeDir("area");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        dir.writeFile(std::string("texts/") + name, std::string("Text of ") + name + "\r\n");
    }
    const ProgramRun run = postFiles(dir.file("area"), dir.file("texts") + "/*.txt");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Numbering in an empty area starts at 2, so three files become 2, 3 and 4.
    EXPECT_EQ(dir.list("area"), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}))
        << run.output;
}

TEST(FidoPostingTest, ParallelQuillonRunsLoseNoMessage) {
    constexpr int runs = 4;
    constexpr int filesEach = 8;
    TempDir dir;
    dir.makeDir("area");
    for (int r = 0; r < runs; ++r) {
        for (int f = 0; f < filesEach; ++f) {
            dir.writeFile("texts" + std::to_string(r) + "/" + std::to_string(f) + ".txt",
                          "Run " + std::to_string(r) + " file " + std::to_string(f) + "\r\n");
        }
    }
    std::vector<std::future<ProgramRun>> posters;
    for (int r = 0; r < runs; ++r) {
        // The async policy gives each run its own thread; the default policy may defer a call
        // until get(), and the runs would then follow one another. r is captured by value because
        // the loop goes on changing it.
        posters.push_back(std::async(std::launch::async, [&dir, r] {
            return postFiles(dir.file("area"), dir.file("texts" + std::to_string(r)) + "/*.txt");
        }));
    }
    for (auto& p : posters) {
        const ProgramRun run = p.get();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("Error saving"), std::string::npos) << run.output;
    }
    EXPECT_EQ(dir.list("area").size(), static_cast<std::size_t>(runs * filesEach));

    std::set<std::string> texts;
    FidoMsgBase base;
    base.setBasePath(dir.file("area"));
    for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
        base.readHeader();
        std::string line;
        while (!base.atTextEnd()) {
            line = base.readLine(80);
            // Control lines and other text are passed over. A line such as "Run 2 file 5" occurs
            // in one input file only, so the set reaches 32 only when every text has arrived.
            if (line.rfind("Run ", 0) == 0) texts.insert(line);
        }
    }
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(runs * filesEach));
}

TEST(FidoPostingTest, QuillonDumpReadsWhatQuillonWroteInEitherCase) {
    for (const bool upperArea : {false, true}) {
        SCOPED_TRACE(upperArea ? "upper-case area" : "lower-case area");
        TempDir dir;
        if (upperArea) {
            // The old message makes the area upper case and takes number 2, so the new post must
            // become 3.MSG, following both the number and the case of what is there.
            testing::MsgFileImage old;
            old.from = "Old Writer";
            old.text = "Old text\r";
            dir.writeFile("area/2.MSG", testing::buildMsgFile(old));
        } else {
            dir.makeDir("area");
        }
        dir.writeFile("hello.txt", "Hello from the test.\r\n");
        const ProgramRun post = postFiles(dir.file("area"), dir.file("hello.txt"), "Dump_me");
        ASSERT_EQ(post.exitCode, 0) << post.output;
        const std::vector<std::string> expected = upperArea
                                                      ? std::vector<std::string>{"2.MSG", "3.MSG"}
                                                      : std::vector<std::string>{"2.msg"};
        EXPECT_EQ(dir.list("area"), expected);

        const ProgramRun dump =
            testing::runProgram(testing::quillonDumpBinary(), {"F" + dir.file("area")});
        ASSERT_EQ(dump.exitCode, 0) << dump.output;
        const std::string& out = dump.output;
        // The subject was passed as Dump_me; the underscore comes out as a blank.
        EXPECT_NE(out.find("Subject: Dump me"), std::string::npos) << out;
        EXPECT_NE(out.find("Orig: 2:250/10.1"), std::string::npos) << out;
        EXPECT_NE(out.find("Dest: 2:250/20"), std::string::npos) << out;
        EXPECT_NE(out.find("Hello from the test."), std::string::npos) << out;
        if (upperArea) {
            EXPECT_NE(out.find("From: Old Writer"), std::string::npos) << out;
        }
    }
}

}  // namespace
}  // namespace quillon
