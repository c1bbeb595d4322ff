// The area descriptions of the success line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "driver/message_composition.h"
#include "formats/register_all.h"
#include "msgbase/area_id.h"

namespace quillon {
namespace {

// A letter no format has is never described: it is not read into an AreaId at all.
std::string described(std::string_view areaId, std::string_view areaTag) {
    FormatRegistry registry;
    EXPECT_EQ(registerAllFormats(registry), ErrorCode::none);
    const std::optional<AreaId> id = AreaId::parse(registry, areaId);
    return id ? describeArea(*id, areaTag) : std::string();
}

TEST(DescribeAreaTest, NamesEveryLetter) {
    struct Case {
        std::string areaId;
        std::string areaTag;
        std::string description;
    };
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
        EXPECT_EQ(described(c.areaId, c.areaTag), c.description);
    }
}

}  // namespace
}  // namespace quillon
