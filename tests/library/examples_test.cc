// The example programs, run against bases the library makes: post and list, and the copy of
// 1 000 messages JAM -> Squish -> Hudson -> JAM, which must come back whole.
#include <quillon/quillon.h>

#include <gtest/gtest.h>

#include "tests/library/sample_messages.h"
#include "tests/util/run_program.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

using testing::runProgram;
using testing::TempDir;

// Runs the built example programs as separate processes and checks what they print and what they
// leave on disk. Areas are named by a format letter and a path, and each program opens the area
// afresh, so a step sees only what the one before it stored. The copy test fills a JAM area
// through the library, passes it along a chain of formats and compares the two ends message by
// message.
std::string example(const std::string& name) {
    return std::string(QUILLON_BUILD_DIR) + "/examples/example_" + name;
}

TEST(Examples, PostThenList) {
    TempDir dir;
    const std::string id = "J" + dir.file("echo");
    for (const char* subject : {"First", "Second"}) {
        // The text holds the single bytes 0x82 and 0xE9. Code page 437 reads them as é and Θ,
        // which the listing below must show in UTF-8 as C3 A9 and CE 98.
        const auto run = runProgram(example("post_message"),
                                    {id, "Joe Sysop", "All", subject, "Hello \x82t\xe9"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    const auto list = runProgram(example("list_area"), {id});
    ASSERT_EQ(list.exitCode, 0) << list.output;
    EXPECT_EQ(list.output,
              "1 Joe Sysop -> All: First | Hello \xc3\xa9t\xce\x98\n"
              "2 Joe Sysop -> All: Second | Hello \xc3\xa9t\xce\x98\n");
    // An area that does not exist must be an error, not an empty listing with exit code 0.
    const auto missing = runProgram(example("list_area"), {"J" + dir.file("none")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("No such file or directory: "), std::string::npos) << missing.output;
}

TEST(Examples, CopyThroughSquishAndHudsonKeepsEveryMessage) {
    constexpr int count = 1000;
    TempDir dir;
    const std::string first = "J" + dir.file("first");
    {
        // Lives only in this block, so the area is closed before the first copy program opens it.
        auto area = Area::open(first, Area::createIfMissing);
        ASSERT_TRUE(area) << area.error().message();
        ASSERT_TRUE(area->beginBatch());
        for (int i = 1; i <= count; ++i) {
            ASSERT_TRUE(area->append(testing::sampleMessage(i)));
            // Commits after 100, 200 and so on; && begins the next batch only if the commit
            // worked. The batch begun after message 1000 stays empty and is ended by the commit
            // below the loop.
            if (i % 100 == 0) {
                ASSERT_TRUE(area->commitBatch() && area->beginBatch());
            }
        }
        ASSERT_TRUE(area->commitBatch());
    }
    const std::string chain[] = {first, "S" + dir.file("second"),
                                 "H001" + dir.makeDir("hudson") + "/", "J" + dir.file("last")};
    // Four areas make three copies, each reading the area the previous one wrote.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        const auto run = runProgram(example("copy_area"), {chain[i], chain[i + 1]});
        ASSERT_EQ(run.exitCode, 0) << chain[i + 1] << ": " << run.output;
        EXPECT_EQ(run.output, "1000 messages copied\n");
    }

    auto original = Area::open(first, Area::readOnly);
    auto last = Area::open(chain[3], Area::readOnly);
    ASSERT_TRUE(original && last);
    int compared = 0;
    for (const Message& m : original->messages()) {
        // Looked up by the original's number, so the copies must keep the numbering as well as the
        // content.
        const auto copy = last->read(m.number);
        ASSERT_TRUE(copy) << m.number << ": " << copy.error().message();
        EXPECT_EQ(copy->text, m.text) << "message " << m.number;
        EXPECT_EQ(copy->from, m.from);
        EXPECT_EQ(copy->to, m.to);
        EXPECT_EQ(copy->subject, m.subject);
        EXPECT_EQ(copy->orig, m.orig);
        EXPECT_EQ(copy->dest, m.dest);
        EXPECT_EQ(copy->attributes, m.attributes) << "message " << m.number;
        EXPECT_EQ(copy->written, m.written);
        EXPECT_EQ(copy->controlLines, m.controlLines) << "message " << m.number;
        // EXPECT does not end the loop, so this stops at the first message that differs instead of
        // reporting up to 1000 of them.
        if (::testing::Test::HasFailure()) break;
        ++compared;
    }
    // A walk that fails simply ends, so the error and the count together show that the whole area
    // was compared.
    EXPECT_FALSE(original->walkError().isFailure());
    EXPECT_EQ(compared, count);
}

}  // namespace
}  // namespace quillon
