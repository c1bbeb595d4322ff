// A read failure in the middle of a walk ends the walk and stays where the caller sees it.
#include <quillon/quillon.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "library/area_state.h"
#include "tests/msgbase/text_only_base.h"
#include "tests/util/temp_dir.h"

namespace quillon {
namespace {

// Five messages; reading the header of message 3 fails with a read fault on its file.
class BaseFailingAtThree final : public testing::TextOnlyBase {
  public:
    // Message numbers run from 1 without gaps, so a start of 0 or below is raised to 1; a walk
    // from 4 begins at 4.
    void seekFirst(std::int32_t n) override { current = std::max(n, 1); }
    void seekNext() override { ++current; }
    bool seekFound() override { return current >= 1 && current <= 5; }
    std::int32_t getMsgNum() override { return current; }
    std::int32_t getHighMsgNum() override { return 5; }
    void readHeader() override {
        // The failure is set here and never cleared, so lastFailure() still returns it while
        // messages 4 and 5 are read. The text is filled in even for message 3, so a walk that
        // ignored the failure would show up as "text of 3" in the results.
        if (current == 3) failure = {ErrorCode::readFault, "base.dat"};
        text = "text of " + std::to_string(current) + "\r";
        setTextPos(0);
    }
    std::string getSubject() override { return "subject " + std::to_string(current); }
    BaseFailure lastFailure() const override { return failure; }

    // 0 lies before the first message: seekFound() is false until a seek has moved it into 1 to 5.
    std::int32_t current = 0;
    BaseFailure failure;
};

// Builds an Area around a base object held in memory, with no file opened; readable is therefore
// set by hand before the state is adopted.
Area areaOver(std::unique_ptr<MessageBase> base) {
    auto state = std::make_unique<Area::State>();
    state->handle.hold(std::move(base));
    state->readable = true;
    return adoptArea(std::move(state));
}

TEST(WalkError, EndsTheWalkAndIsKeptByTheAreaAndTheRange) {
    Area area = areaOver(std::make_unique<BaseFailingAtThree>());
    std::vector<std::string> seen;
    for (const Message& m : area.messages()) seen.push_back(m.text);
    EXPECT_EQ(seen, (std::vector<std::string>{"text of 1\r", "text of 2\r"}));
    EXPECT_EQ(area.walkError().code(), ErrorCode::readFault);
    EXPECT_EQ(area.walkError().file(), "base.dat");
    EXPECT_EQ(area.walkError().message(), "read fault: base.dat (DOS error 30)");

    // Starts past the failing message while the base still holds the old read fault. The walk has
    // to tell that from a new failure, and must reach message 5.
    auto range = area.messages(4);
    for (const Message& m : range) seen.push_back(m.text);
    EXPECT_FALSE(range.error().isFailure()) << "a failure reported once is not news again";
    EXPECT_FALSE(area.walkError().isFailure()) << "a new walk starts without error";
    EXPECT_EQ(seen.back(), "text of 5\r");
}

TEST(WalkError, ReadOfTheFailingMessageGivesTheError) {
    Area area = areaOver(std::make_unique<BaseFailingAtThree>());
    EXPECT_TRUE(area.read(2));
    const auto failed = area.read(3);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), ErrorCode::readFault);
    EXPECT_EQ(failed.error().file(), "base.dat");
}

// A real one: a *.MSG file another program removes while the walk is under way.
TEST(WalkError, AMessageFileGoneMidWalkEndsItWithTheFile) {
    testing::TempDir dir;
    auto area = Area::open(Format::fido, dir.file("net"), Area::createIfMissing);
    ASSERT_TRUE(area);
    Message m;
    m.text = "x\r";
    std::vector<std::int32_t> numbers;
    for (int i = 0; i < 4; ++i) numbers.push_back(area->append(m).valueOr(0));
    std::vector<std::int32_t> seen;
    for (const Message& message : area->messages()) {
        seen.push_back(message.number);
        // Runs once, after the first message is handed out and before the loop asks for the
        // second.
        if (seen.size() == 1) {
            // Both spellings are tried because file names may be case-sensitive; remove() just
            // returns false for a name that does not exist.
            for (const char* suffix : {".msg", ".MSG"}) {
                std::filesystem::remove(dir.file("net/" + std::to_string(numbers[1]) + suffix));
            }
        }
    }
    // The third and fourth messages still exist, but the walk stops at the gap instead of skipping
    // it.
    EXPECT_EQ(seen, std::vector<std::int32_t>{numbers[0]});
    EXPECT_EQ(area->walkError().code(), ErrorCode::fileNotFound);
    EXPECT_NE(area->walkError().file().find(std::to_string(numbers[1]) + ".msg"),
              std::string::npos)
        << area->walkError().file();
}

}  // namespace
}  // namespace quillon
