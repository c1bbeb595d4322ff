// Export markers through the real quillon binary: ECHOTOSS <file> and /L<file> add the area
// tag of every saved echomail post (upper case, once per file), ECHOMAIL_JAM <file> the base
// path and number of every JAM echomail post; both only append, under a lock, also when many
// processes post at the same moment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/register_all.h"
#include "msgbase/area_handle.h"
#include "msgbase/format_registry.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;
using testing::ProgramRun;
using testing::TempDir;

// Posts through the built program and then compares the marker files byte for byte or line by
// line. Most tests write a configuration file that names the marker files and run their posts
// through one helper, which supplies the addressing options. JAM bases are created beforehand in
// the test process. The last test runs several posting processes at once and checks that no line
// is lost or doubled.
ProgramRun post(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"/O2:250/10", "/TAll"};
    all.insert(all.end(), args.begin(), args.end());
    return testing::runProgram(testing::quillonBinary(), all);
}

// A failed ASSERT leaves only this function, not the test that called it; the test's own checks
// then fail on the missing base.
void createJam(const std::string& areaId) {
    FormatRegistry registry;
    ASSERT_EQ(registerAllFormats(registry), ErrorCode::none);
    AreaHandle handle;
    ASSERT_TRUE(quillon::createArea(handle, registry, areaId));
    ASSERT_EQ(handle.get().createBase(0, 0), ErrorCode::none);
}

std::vector<std::string> linesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    // getline also delivers a last line without a line end, and empty input gives no lines. A CR
    // would stay part of its line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ExportMarkersTest, EchotossGetsEachTagOnceAndOnlyForSavedEchomail) {
    TempDir dir;
    const std::string echo = dir.makeDir("echo"), net = dir.makeDir("net");
    // Someone else's lines stay as they are; the last has no line end yet.
    const std::string tossFile = dir.writeFile("echotoss.log", "FIDO.SOFTWARE\r\nlocal.chat");
    const std::string config = dir.writeFile("q.cfg", "ECHOTOSS " + tossFile + "\r\n");
    // Of these eight posts only two add a line, TEST.ECHO and SECOND.NEW; the others repeat a tag,
    // are not echomail or can't be saved.
    const std::vector<std::vector<std::string>> posts = {
        {"/AF" + echo, "/YE", "/Nlocal.chat"},     // already there, in another case
        {"/AF" + echo, "/YE", "/Ntest.echo"},      // new: upper-cased
        {"/AF" + echo, "/YE", "/NTEST.ECHO"},      // now there
        {"/AF" + net, "/YN", "/NNET.ONLY"},        // netmail: no tag
        {"/AF" + echo, "/YL", "/NLOCAL.ONLY"},     // local: no tag
        {"/AF" + echo, "/YE", "/NFIDO.SOFTWARE"},  // there with a CR LF end
        {"/AF" + dir.file("missing/x"), "/YE", "/NNOT.SAVED"},
        {"/AF" + echo, "/YE", "/NSECOND.NEW"},
    };
    for (const std::vector<std::string>& args : posts) {
        std::vector<std::string> withConfig = args;
        withConfig.push_back("/C" + config);
        (void)post(withConfig);
    }
    // The unfinished last line is ended before the first new tag, so the two don't run together.
    // The existing CR LF and the lower-case tag stay untouched, while new lines are in upper case
    // and end in LF.
    EXPECT_EQ(dir.readFile("echotoss.log"), "FIDO.SOFTWARE\r\nlocal.chat\nTEST.ECHO\nSECOND.NEW\n");
}

TEST(ExportMarkersTest, OptionOverridesTheKeywordAndAMissingTagIsReported) {
    TempDir dir;
    const std::string area = dir.makeDir("area");
    const std::string config = dir.writeFile("q.cfg", "ECHOTOSS " + dir.file("cfg.log") + "\r\n");
    const ProgramRun run =
        post({"/AF" + area, "/YE", "/NTAG", "/C" + config, "/L" + dir.file("option.log")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(dir.readFile("option.log"), "TAG\n");
    // The option replaces the file of the keyword rather than adding a second one, so the
    // keyword's file is not even created.
    EXPECT_FALSE(std::filesystem::exists(dir.file("cfg.log")));

    // Without /N the post itself still succeeds; the missing tag costs only the marker line and
    // brings a warning.
    const ProgramRun untagged = post({"/AF" + area, "/YE", "/L" + dir.file("option.log")});
    EXPECT_EQ(untagged.exitCode, 0) << untagged.output;
    EXPECT_THAT(untagged.output, HasSubstr("Warning: no area tag"));
    EXPECT_EQ(dir.readFile("option.log"), "TAG\n");
}

TEST(ExportMarkersTest, EchomailJamGetsPathAndNumberOfJamEchomail) {
    TempDir dir;
    const std::string base = dir.file("jam/news");
    dir.makeDir("jam");
    createJam("J" + base);
    const std::string markers = dir.file("echomail.jam");
    const std::string config = dir.writeFile("q.cfg", "ECHOMAIL_JAM " + markers + "\r\n");
    // The four posts become messages 1 to 4. The third is netmail, so it uses up number 3 without
    // leaving a marker, and the file lists 1, 2 and 4.
    for (const char* type : {"/YE", "/YE", "/YN", "/YE"}) {
        ASSERT_EQ(post({"/AJ" + base, type, "/NNEWS", "/C" + config}).exitCode, 0);
    }
    // Other formats add nothing, JAM netmail neither.
    ASSERT_EQ(post({"/AF" + dir.makeDir("fido"), "/YE", "/NNEWS", "/C" + config}).exitCode, 0);
    EXPECT_EQ(dir.readFile("echomail.jam"), base + " 1\n" + base + " 2\n" + base + " 4\n");
}

TEST(ExportMarkersTest, EchomailJamNamesARelativeBaseByItsFullPath) {
    TempDir dir;
    dir.makeDir("jam");
    createJam("J" + dir.file("jam/news"));
    const std::string config =
        dir.writeFile("q.cfg", "ECHOMAIL_JAM " + dir.file("echomail.jam") + "\r\n");
    const std::vector<std::string> args = {"/O2:250/10", "/TAll",  "/AJjam/news",
                                           "/YE",        "/NNEWS", "/C" + config};
    // Runs the program directly instead of through post(), because the relative base jam/news has
    // to be resolved against the test's directory.
    ASSERT_EQ(testing::runProgram(testing::quillonBinary(), args, dir.path()).exitCode, 0);
    // A tosser started elsewhere must find the base: the line carries the full path.
    EXPECT_EQ(dir.readFile("echomail.jam"), dir.file("jam/news") + " 1\n");
}

TEST(ExportMarkersTest, ConcurrentWritersAppendEveryLineAndEachTagOnce) {
    constexpr int writers = 6;
    constexpr int postsEach = 25;
    TempDir dir;
    const std::string base = dir.file("jam/news");
    dir.makeDir("jam");
    createJam("J" + base);
    const std::string config =
        dir.writeFile("q.cfg", "ECHOTOSS " + dir.file("echotoss.log") + "\r\nECHOMAIL_JAM " +
                                   dir.file("echomail.jam") + "\r\n");
    // Each writer gets a directory of its own, t0 to t5, with 25 texts, so no two processes post
    // the same file.
    for (int w = 0; w < writers; ++w) {
        for (int n = 0; n < postsEach; ++n) {
            dir.writeFile("t" + std::to_string(w) + "/" + std::to_string(n) + ".txt", "x\r\n");
        }
    }
    // Given its full size before the threads start: each thread then writes only its own element,
    // and no element moves.
    std::vector<ProgramRun> runs(writers);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        // w is captured by value because the loop goes on changing it; the references stay valid
        // since all threads are joined below.
        threads.emplace_back([&, w] {
            // Two tags shared by all, one of each writer's own.
            const std::string tag = w % 2 == 0 ? "EVEN" : "ODD";
            // The pattern matches all 25 texts of the writer, so one process makes 25 posts in a
            // row while the others do the same.
            runs[w] = post({"/AJ" + base, "/YE", "/N" + tag, "/C" + config,
                            "/R" + dir.file("t" + std::to_string(w)) + "/*.txt"});
        });
    }
    for (std::thread& t : threads) t.join();
    for (const ProgramRun& r : runs) EXPECT_EQ(r.exitCode, 0) << r.output;

    const std::vector<std::string> tags = linesOf(dir.readFile("echotoss.log"));
    // A multiset keeps duplicates, so a tag written twice by racing processes would show. The
    // order is left open, as either tag may come first.
    EXPECT_EQ(std::multiset<std::string>(tags.begin(), tags.end()),
              (std::multiset<std::string>{"EVEN", "ODD"}));
    const std::vector<std::string> jamLines = linesOf(dir.readFile("echomail.jam"));
    // The count and the set below work together: 150 lines that form a set of 150 different
    // numbers mean that each message was recorded exactly once.
    ASSERT_EQ(jamLines.size(), std::size_t{writers * postsEach});
    std::set<std::string> expected;
    for (int n = 1; n <= writers * postsEach; ++n) expected.insert(base + " " + std::to_string(n));
    EXPECT_EQ(std::set<std::string>(jamLines.begin(), jamLines.end()), expected);
}

}  // namespace
}  // namespace quillon
