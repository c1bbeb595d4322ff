// The area factory: letters, the part handed to setBasePath, and who destroys what.
#include "msgbase/area_handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "msgbase/format_registry.h"
#include "tests/msgbase/text_only_base.h"

namespace quillon {
namespace {

using testing::TextOnlyBase;

// Hands out TextOnlyBase objects and keeps a view of the last one for the checks (the
// handle owns it; the view is only read while the test knows it is alive or counts).
struct Factory {
    FormatRegistry registry;
    TextOnlyBase* last = nullptr;
    int created = 0;
    int destroyed = 0;
    ErrorCode openResult = ErrorCode::none;
    ErrorCode closeResult = ErrorCode::none;
    bool failCreation = false;

    // The creator captures this, and each Counted keeps a reference to the factory, so a Factory
    // must stay where it was built and outlive the handles. The tests therefore declare it before
    // any AreaHandle.
    Factory() {
        EXPECT_EQ(registry.add({.letter = 'J',
                                .name = "Test",
                                .create = [this]() -> std::unique_ptr<MessageBase> {
                                    // Read at every call, so a test can let creation fail after
                                    // the format is registered; created then stays as it was.
                                    if (failCreation) return nullptr;
                                    auto base = std::make_unique<Counted>(*this);
                                    // The results are copied into the object here. A test has to
                                    // set openResult or closeResult before it opens the area; a
                                    // later change does not reach a base already made.
                                    base->openResult = openResult;
                                    base->closeResult = closeResult;
                                    last = base.get();
                                    ++created;
                                    return base;
                                }}),
                  ErrorCode::none);
    }

    // Counts destroy() calls in the factory, not in the object, because the checks run after the
    // handle has let the object go.
    struct Counted final : TextOnlyBase {
        explicit Counted(Factory& f) : factory(f) {}
        void destroy() override { ++factory.destroyed; }
        Factory& factory;
    };
};

TEST(AreaHandleTest, LetterIsCaseInsensitiveAndRestKeepsItsCase) {
    Factory f;
    AreaHandle handle;
    ASSERT_TRUE(openArea(handle, f.registry, "jD:\\BBS\\Msg\\Area"));
    EXPECT_EQ(f.last->basePath, "D:\\BBS\\Msg\\Area");
    EXPECT_TRUE(closeArea(handle));
    EXPECT_TRUE(handle.isEmpty());
    EXPECT_EQ(f.destroyed, 1);

    // The same handle is used again after its close. A letter with nothing behind it is a valid
    // identifier and gives an empty path.
    ASSERT_TRUE(openArea(handle, f.registry, "J"));
    EXPECT_EQ(f.last->basePath, "");
    EXPECT_TRUE(closeArea(handle));
}

TEST(AreaHandleTest, UnknownLettersCreateNothing) {
    Factory f;
    // Only J is registered here, so R and G fail just as the digit and the empty text do.
    for (const char* id : {"X:\\BASE", "1abc", "", "R1", "GGECHO_HELP"}) {
        SCOPED_TRACE(id);
        AreaHandle handle;
        EXPECT_FALSE(openArea(handle, f.registry, id));
        EXPECT_TRUE(handle.isEmpty());
    }
    EXPECT_EQ(f.created, 0);
    // A known letter whose creator returns null must end like an unknown one: false and an empty
    // handle.
    f.failCreation = true;
    AreaHandle handle;
    EXPECT_FALSE(openArea(handle, f.registry, "J/base"));
    EXPECT_TRUE(handle.isEmpty());
}

TEST(AreaHandleTest, FailedOpenDestroysAtOnce) {
    Factory f;
    f.openResult = ErrorCode::fileNotFound;
    AreaHandle handle;
    EXPECT_FALSE(openArea(handle, f.registry, "J/srv/none"));
    EXPECT_TRUE(handle.isEmpty());
    EXPECT_EQ(f.destroyed, 1);
    // Closing an empty handle reports failure and must not destroy the base a second time.
    EXPECT_FALSE(closeArea(handle));
    EXPECT_EQ(f.destroyed, 1);
}

TEST(AreaHandleTest, FailedCloseStillDestroys) {
    Factory f;
    // Set before the open, since the creator copies it into the new base.
    f.closeResult = ErrorCode::diskFull;
    AreaHandle handle;
    ASSERT_TRUE(openArea(handle, f.registry, "J/srv/base"));
    EXPECT_FALSE(closeArea(handle));
    EXPECT_TRUE(handle.isEmpty());
    EXPECT_EQ(f.destroyed, 1);
}

TEST(AreaHandleTest, BasePathIsAtMost127Characters) {
    Factory f;
    AreaHandle handle;
    // The letter counts towards maxAreaIdLength: of the 200 characters after J the first 127 are
    // kept. The overlong identifier is cut, not refused.
    const std::string id = "J" + std::string(200, 'a');
    ASSERT_TRUE(createArea(handle, f.registry, id));
    EXPECT_EQ(f.last->basePath, std::string(maxAreaIdLength - 1, 'a'));
}

TEST(AreaHandleTest, HandleDestroysWhatItHolds) {
    Factory f;
    {
        AreaHandle handle;
        ASSERT_TRUE(createArea(handle, f.registry, "J1"));
        ASSERT_TRUE(createArea(handle, f.registry, "J2"));  // the first is not leaked
        EXPECT_EQ(f.destroyed, 1);
        AreaHandle other;
        // The move hands J2 over without destroying it. At the end of the scope only other still
        // holds a base, so the total becomes 2 and not 3.
        other = std::move(handle);
        EXPECT_EQ(f.destroyed, 1);
    }
    EXPECT_EQ(f.destroyed, 2);
}

TEST(FormatRegistryTest, RefusesBadAndTakenLetters) {
    FormatRegistry registry;
    auto make = [] { return std::make_unique<TextOnlyBase>(); };
    EXPECT_EQ(registry.add({.letter = 'J', .name = "A", .create = make}), ErrorCode::none);
    EXPECT_EQ(registry.add({.letter = 'J', .name = "B", .create = make}), ErrorCode::fileExists);
    // Registration takes upper-case letters only, although find accepts either case.
    EXPECT_EQ(registry.add({.letter = 'j', .name = "C", .create = make}),
              ErrorCode::invalidParameter);
    EXPECT_EQ(registry.add({.letter = '1', .name = "D", .create = make}),
              ErrorCode::invalidParameter);
    EXPECT_EQ(registry.add({.letter = 'K', .name = "E", .create = nullptr}),
              ErrorCode::invalidParameter);
    ASSERT_NE(registry.find('j'), nullptr);
    EXPECT_EQ(registry.find('j')->name, "A");
    EXPECT_EQ(registry.find('K'), nullptr);
    // The four refused entries left nothing behind, and the B entry did not replace A.
    EXPECT_EQ(registry.entries().size(), 1u);
}

}  // namespace
}  // namespace quillon
