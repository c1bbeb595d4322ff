// The area identifier read once: the format its letter names, the board and the path, and
// the registry's letter order that the program's lists follow.
#include "msgbase/area_id.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "msgbase/format_registry.h"
#include "tests/msgbase/text_only_base.h"

namespace quillon {
namespace {

using testing::TextOnlyBase;

// H takes three board digits after its letter. J leaves boardDigits at its default, so everything
// after the letter is path.
FormatRegistry boardAndPlainFormats() {
    FormatRegistry registry;
    auto make = [] { return std::make_unique<TextOnlyBase>(); };
    EXPECT_EQ(registry.add({.letter = 'H', .name = "Boards", .create = make, .boardDigits = 3}),
              ErrorCode::none);
    EXPECT_EQ(registry.add({.letter = 'J', .name = "Plain", .create = make}), ErrorCode::none);
    return registry;
}

TEST(AreaIdTest, SplitsLetterBoardAndPath) {
    const FormatRegistry registry = boardAndPlainFormats();
    struct Case {
        std::string_view text;
        std::string_view format;
        std::string_view afterLetter, board, path;
    };
    // In the first case the three characters after H become the board 001 and the rest the path.
    // In h12 only two characters are left, so the board is 12 and the path is empty. For J the
    // text /srv/Base is all path and the board stays empty.
    const Case cases[] = {
        {"H001D:\\BBS\\MSGBASE", "Boards", "001D:\\BBS\\MSGBASE", "001", "D:\\BBS\\MSGBASE"},
        {"h12", "Boards", "12", "12", ""},  // short identifiers are never read past
        {"H", "Boards", "", "", ""},
        {"j/srv/Base", "Plain", "/srv/Base", "", "/srv/Base"},
        {"J", "Plain", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const std::optional<AreaId> id = AreaId::parse(registry, c.text);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(id->format().name, c.format);
        // The identifier comes back as typed: a lower-case letter finds its format but is not
        // rewritten.
        EXPECT_EQ(id->text(), c.text);
        EXPECT_EQ(id->afterLetter(), c.afterLetter);
        EXPECT_EQ(id->board(), c.board);
        EXPECT_EQ(id->path(), c.path);
    }
    // An empty text has no letter to look up and X is not registered; both give no value instead
    // of an identifier without a format.
    EXPECT_FALSE(AreaId::parse(registry, "").has_value());
    EXPECT_FALSE(AreaId::parse(registry, "X/srv/base").has_value());
}

// A copy has to stand on its own: the identifier it came from and the text that was parsed are
// both gone when its parts are read.
TEST(AreaIdTest, CopiesKeepTheirParts) {
    const FormatRegistry registry = boardAndPlainFormats();
    std::optional<AreaId> copy;
    {
        std::string text = "H042/srv/hudson";
        const std::optional<AreaId> id = AreaId::parse(registry, text);
        ASSERT_TRUE(id.has_value());
        copy = *id;
        // The new content has the old length, so it lands in the same buffer. A part still viewing
        // the caller's text would now read as x characters.
        text.assign(text.size(), 'x');
    }
    EXPECT_EQ(copy->board(), "042");
    EXPECT_EQ(copy->path(), "/srv/hudson");
}

TEST(FormatRegistryTest, EntriesAreInLetterOrder) {
    FormatRegistry registry;
    auto make = [] { return std::make_unique<TextOnlyBase>(); };
    // Registered out of order on purpose: S, E, J, A must come back as A, E, J, S, whatever order
    // the formats were added in.
    for (char letter : {'S', 'E', 'J', 'A'}) {
        ASSERT_EQ(registry.add({.letter = letter, .name = "F", .create = make}), ErrorCode::none);
    }
    std::string letters;
    for (const FormatEntry& entry : registry.entries()) letters += entry.letter;
    EXPECT_EQ(letters, "AEJS");
}

}  // namespace
}  // namespace quillon
