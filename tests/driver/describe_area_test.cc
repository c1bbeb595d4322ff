// The area descriptions of the success line.
#include <gtest/gtest.h>

#include <string>

#include "driver/post.h"

namespace quillon {
namespace {

// Compares the text that describeArea gives for a table of area identifiers and tags. The first
// letter selects the wording, and an unknown letter or an empty identifier gives an empty text.
TEST(DescribeAreaTest, NamesEveryLetter) {
    struct Case {
        std::string areaId;
        std::string areaTag;
        std::string description;
    };
    // "H1" is shorter than the three board digits of Hudson, so it gives board "1" and an empty
    // path. "jd:\x" shows that the letter may be in lower case while the path keeps its own.
    const Case cases[] = {
        {"JD:\\BBS\\MSGBASE\\GEHELP", "", "JAM Area: D:\\BBS\\MSGBASE\\GEHELP"},
        {"jd:\\x", "", "JAM Area: d:\\x"},
        {"H001D:\\BBS\\MSGBASE", "", "Hudson Board: 001 in D:\\BBS\\MSGBASE"},
        {"E0001D:\\BBS\\MSGBASE", "", "Ezycom Board: 0001 in D:\\BBS\\MSGBASE"},
        {"H1", "", "Hudson Board: 1 in "},  // short identifiers are never read past
        {"E", "", "Ezycom Board:  in "},
        {"F/srv/fido", "", "Fido Area: /srv/fido"},
        {"S/srv/squish/news", "", "Squish Area: /srv/squish/news"},
        {"P/srv/out", "", "PKT File: /srv/out"},
        {"P/srv/out", "NEWS", "PKT File (Area: NEWS): /srv/out"},
        {"X/base", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.areaId);
        EXPECT_EQ(describeArea(c.areaId, c.areaTag), c.description);
    }
}

}  // namespace
}  // namespace quillon
